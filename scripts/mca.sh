#!/usr/bin/env bash
# Estimated cycles per stereo frame of the sample loops on ARM cores, where
# qemu cannot time anything: GCC's assembly of effect/kelvophaser.cpp, made by
# the cross builds with their own flags, goes through llvm-mca (Debian's llvm
# package, installed if missing). Prints, per core and loop, the estimate, the
# latencies llvm-mca models, the bound from the loop-carried dependency chain
# and their ratio (benchmarks/mca/loop_estimate.py explains the bound).
#
#   scripts/mca.sh           print the table
#   scripts/mca.sh --check   also fail if a paired loop is over 1.2 times its bound
#
# Build directories: build/mca-aarch64 and build/mca-armhf (configured if
# missing); the cut loops and latency chains go to build/mca/.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 64 ;;
esac

mca=$(command -v llvm-mca-14 || command -v llvm-mca || true)
if [[ -z "$mca" ]]; then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get install -y llvm >/dev/null || { $sudo apt-get update >/dev/null && $sudo apt-get install -y llvm >/dev/null; }
  mca=$(command -v llvm-mca-14 || command -v llvm-mca)
fi

# llvm-mca 14 has a 32-bit model for none of the smaller cores, and it models
# Cortex-A72 and Cortex-A76 with its Cortex-A57 tables (the model column shows it).
declare -A cpus=([aarch64]=cortex-a53,cortex-a72,cortex-a76 [armhf]=cortex-a72)
declare -A toolchain=([aarch64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf)

status=0
printf '%s\n' "$("$mca" --version | grep -m1 -i 'llvm version')"
printf '%-8s %-11s %-6s %-7s %6s %6s %8s %8s %4s %4s %6s %6s\n' \
  arch core model loop stages insns cycles fma/add mul sub bound ratio
for arch in aarch64 armhf; do
  build=build/mca-$arch
  if [[ ! -f $build/Makefile ]]; then
    cmake -S . -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/${toolchain[$arch]}.cmake" >/dev/null
  fi
  # CMake's own assembly target: the object's compile command with -S.
  make -s -C "$build/effect" kelvophaser.cpp.s >/dev/null
  python3 benchmarks/mca/loop_estimate.py --mca "$mca" --arch "$arch" \
    --asm "$build/effect/CMakeFiles/kelvophaser_effect.dir/kelvophaser.cpp.s" \
    --cpus "${cpus[$arch]}" --work "build/mca/$arch" || status=$?
  if [[ $status -ne 0 && $status -ne 2 ]]; then exit "$status"; fi
done
cat <<EOF
cycles: llvm-mca's steady-state cycles per stereo frame: (cycles of 1100 iterations less
        those of 100) / 1000 / frames per iteration, from
        $mca -mtriple=<triple> -mcpu=<core> -iterations=<n> build/mca/<arch>/<loop><stages>.s
        insns: instructions per frame; fma/add: FMA latency through a product operand / into
        the addend of a following FMA; bound: the recurrence (N+4 FMAs, one multiplication,
        one subtraction) timed the same way as the straight chain build/mca/<arch>/bound-*.s.
EOF
if [[ $check -eq 1 && $status -eq 2 ]]; then
  echo "mca: a paired loop is over 1.2 times its bound" >&2
  exit 1
fi
