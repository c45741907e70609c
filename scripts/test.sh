#!/usr/bin/env bash
# The whole test suite: set-up, then build and test every architecture (ARM
# under qemu-user), the sanitizer builds, valgrind on the shipped x86_64
# library, and a short fuzzing run.
# Usage: scripts/test.sh [preset...]   (only those presets' build and ctest)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/setup-daw.sh   # Ardour and MusE as real hosts, Ardour's ARM builds for qemu
bash scripts/setup-lv2tools.sh   # Debian's ARM lv2apply and lv2file for qemu
bash scripts/setup-debian13.sh   # Debian 13's Qtractor scanner, CLAP and VST3 plug-ins, unpacked
bash scripts/setup-debian11.sh   # a Debian 11 chroot: the plug-ins on glibc 2.31
bash scripts/setup-rust.sh   # Debian's rustc and cargo 1.95 or newer, unpacked, for clap-validator

jobs=$(nproc)
step() { echo; echo "=== $* (at ${SECONDS}s)"; }

build_and_test() {  # preset
  step "$1: configure and build"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j"$jobs"
  step "$1: test"
  ctest --preset "$1" -j"$jobs"
}

if [ $# -gt 0 ]; then
  for preset in "$@"; do build_and_test "$preset"; done
  exit 0
fi

for preset in x86_64 aarch64 armhf sanitize; do build_and_test "$preset"; done

step "Steinberg's VST3 validator and moduleinfotool: every architecture"
bash scripts/vst3-validator.sh

step "clap-validator on the CLAP build of every architecture, and a short fuzzing run"
for arch in x86_64 aarch64 armhf; do
  fuzz=()
  [ "$arch" != x86_64 ] || fuzz=(--fuzz "${CLAPVAL_FUZZ:-10s}")
  bash tests/clap/validator/run.sh --arch "$arch" "${fuzz[@]}" "build/$arch/kelvophaser.clap"
done
# The framework's note ports and MIDI, through the validator's note tests.
bash tests/clap/validator/run.sh --arch x86_64 build/x86_64/tests/framework/clap/note-effect.clap

step "tsan: concurrent host threads"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs" --target blackbox_test kelvophaser lv2_adapter_test kelvophaser_lv2 \
  vst3_adapter_test kelvophaser_vst3 clap_adapter_test kelvophaser_clap
TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/blackbox/blackbox_test --gtest_filter='Concurrency*'
TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/lv2/lv2_adapter_test --gtest_filter='*Concurrent*'
TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/vst3/vst3_adapter_test --gtest_filter='*Concurrency*'
TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/clap/clap_adapter_test --gtest_filter='*Concurrent*'
# The editor (a stand-in module reading what the real one reads) open during
# processing, state loads and a thousand opens.
cmake --build --preset tsan -j"$jobs" --target vst3_editor_test clap_editor_test fake_editor_plugins
TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/vst3/vst3_editor_test --gtest_filter='*WhileProcessing*'
TSAN_OPTIONS="halt_on_error=1" build/tsan/tests/clap/clap_editor_test --gtest_filter='*WhileProcessing*'

step "valgrind: black-box suite against the shipped x86_64 library"
valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  build/x86_64/tests/blackbox/blackbox_test --gtest_filter='-Concurrency*' --gtest_brief=1

if [ -x tests/fuzz/run.sh ]; then
  step "fuzzing (short run)"
  tests/fuzz/run.sh "${FUZZ_SECONDS:-60}"
fi
step "every script the README lists, briefly"
bash tests/scripts/readme_scripts.sh

step "all tests passed"
