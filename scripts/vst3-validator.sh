#!/usr/bin/env bash
# Steinberg's VST3 validator on each architecture's VST3 bundle:
# moduleinfotool -validate (moduleinfo.json against the module), then the
# validator plain, extensive (-e) and with a new instance per test (-l).
# Prints tests run, passed and failed per architecture and mode; fails on any
# failure. The tools are built from tests/third_party/vst3sdk once per
# version of that folder and architecture, cached in
# ${KELVO_VST3_VALIDATOR_CACHE:-~/.cache/kelvo-vst3-validator}. ARM runs
# through Debian 13's loader and C library (scripts/deb13-run.sh): with
# Debian 12's under qemu-user on this kernel, the validator's processing
# thread hangs (aarch64) or crashes (armhf).
#
# Usage: scripts/vst3-validator.sh [ARCH...]   (x86_64 aarch64 armhf by
#        default; each needs build/ARCH/kelvophaser.vst3)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
sdk="$root/tests/third_party/vst3sdk"
cache="${KELVO_VST3_VALIDATOR_CACHE:-$HOME/.cache/kelvo-vst3-validator}"
key="$(cd "$sdk" && find . -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16)"
jobs="${JOBS:-$(nproc)}"
[ $# -gt 0 ] || set -- x86_64 aarch64 armhf

tools() {  # arch -> the folder holding validator and moduleinfotool, built if missing
  local arch="$1" dir="$cache/$key/$1"
  if [ ! -x "$dir/validator" ] || [ ! -x "$dir/moduleinfotool" ]; then
    local toolchain=()
    case "$arch" in
      aarch64) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/aarch64-linux-gnu.cmake") ;;
      armhf) toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/arm-linux-gnueabihf.cmake") ;;
    esac
    local work="$cache/$key/$arch.build"
    rm -rf "$work"
    echo "building Steinberg's VST3 validator for $arch (once; cached in $dir)" >&2
    mkdir -p "$work"
    if ! { cmake -S "$sdk" -B "$work" -DCMAKE_BUILD_TYPE=Release "${toolchain[@]}" &&
      cmake --build "$work" -j"$jobs"; } >"$work.log" 2>&1; then
      tail -n 30 "$work.log" >&2
      echo "vst3-validator: the $arch build failed (log: $work.log)" >&2
      exit 1
    fi
    mkdir -p "$dir.new"
    cp "$work/validator" "$work/moduleinfotool" "$dir.new/"
    rm -rf "$dir" "$work" "$work.log"
    mv "$dir.new" "$dir"
  fi
  echo "$dir"
}

run() {  # arch program args...
  local arch="$1"
  shift
  if [ "$arch" = x86_64 ]; then "$@"; else scripts/deb13-run.sh --arch "$arch" "$@"; fi
}

failed=0
for arch in "$@"; do
  bundle="$root/build/$arch/kelvophaser.vst3"
  [ -d "$bundle" ] || { echo "vst3-validator: no $bundle (build the $arch preset first)" >&2; exit 1; }
  dir="$(tools "$arch")"
  logs="$root/build/$arch/vst3-validator"
  mkdir -p "$logs"
  if run "$arch" "$dir/moduleinfotool" -validate -path "$bundle" >"$logs/moduleinfo.log" 2>&1; then
    echo "vst3-validator $arch moduleinfotool -validate: passed"
  else
    echo "vst3-validator $arch moduleinfotool -validate: FAILED (see $logs/moduleinfo.log)"
    failed=1
  fi
  for mode in plain -e -l; do
    flags=()
    [ "$mode" = plain ] || flags=("$mode")
    log="$logs/validator${flags[*]:-}.log"
    run "$arch" "$dir/validator" "${flags[@]}" "$bundle" >"$log" 2>&1 || true
    result="$(grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -n1 || true)"
    if [ -z "$result" ]; then
      echo "vst3-validator $arch $mode: no result (see $log)"
      failed=1
      continue
    fi
    passed="$(echo "$result" | sed -E 's/^Result: ([0-9]+) tests passed, ([0-9]+) tests failed.*/\1/')"
    fails="$(echo "$result" | sed -E 's/^Result: ([0-9]+) tests passed, ([0-9]+) tests failed.*/\2/')"
    echo "vst3-validator $arch $mode: $((passed + fails)) run, $passed passed, $fails failed"
    if [ "$fails" -ne 0 ] || [ "$passed" -eq 0 ]; then
      grep -E 'ERROR|\[Failed\]' "$log" | head -n 20 || true
      failed=1
    fi
  done
done
exit $failed
