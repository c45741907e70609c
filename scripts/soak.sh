#!/usr/bin/env bash
# The full soak: ten minutes of 48 kHz audio per setting (every factory program
# and the extremes), natively. Pass a number of seconds per setting for a
# shorter or longer run; the test suite runs a short form on every architecture.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset x86_64 >/dev/null
cmake --build --preset x86_64 -j"$(nproc)" --target kelvophaser_soak >/dev/null
build/x86_64/tests/soak/kelvophaser_soak "${1:-600}"
