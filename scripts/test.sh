#!/usr/bin/env bash
# The whole test suite: set-up, then build and test every architecture
# (ARM under qemu-user), the sanitizer build, and a short fuzzing run.
# Usage: scripts/test.sh [preset...]   (default: x86_64 aarch64 armhf sanitize)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(x86_64 aarch64 armhf sanitize)

for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "=== ${preset}: test"
  ctest --preset "$preset" -j"$jobs"
done

if [ $# -eq 0 ] && [ -x tests/fuzz/run.sh ]; then
  echo "=== fuzzing (short run)"
  tests/fuzz/run.sh "${FUZZ_SECONDS:-60}"
fi
echo "=== all tests passed"
