#!/usr/bin/env bash
# Builds the native release preset and runs every benchmark.
# Extra arguments go to Google Benchmark (e.g. --benchmark_repetitions=5).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset x86_64 >/dev/null
cmake --build --preset x86_64 -j"$(nproc)" --target all >/dev/null
for bench in build/x86_64/benchmarks/*_benchmark; do
  echo "=== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.2 "$@"
done
