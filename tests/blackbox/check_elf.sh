#!/usr/bin/env bash
# Reads a built plug-in's ELF file: machine, exported symbols, NEEDED entries.
# Usage: check_elf.sh LIBRARY ARCH   (ARCH: x86_64, aarch64 or armhf)
set -euo pipefail
lib=$1 arch=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$lib" ] || fail "no such file: $lib"

header=$(readelf -h -W "$lib")
case $arch in
  x86_64)  machine="Advanced Micro Devices X86-64"; class=ELF64 ;;
  aarch64) machine="AArch64"; class=ELF64 ;;
  armhf)   machine="ARM"; class=ELF32
           grep -q "hard-float ABI" <<<"$header" || fail "$lib is not hard-float" ;;
  *) fail "unknown architecture $arch" ;;
esac
grep -Eq "Machine: +$machine\$" <<<"$header" || fail "$lib is not built for $machine"
grep -Eq "Class: +$class\$" <<<"$header" || fail "$lib is not $class"

# Defined global or weak dynamic symbols: exactly VSTPluginMain.
exported=$(readelf --dyn-syms -W "$lib" |
  awk '$1 ~ /^[0-9]+:$/ && ($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" { print $8 }' |
  sed 's/@.*//' | sort -u)
[ "$exported" = "VSTPluginMain" ] || fail "exported symbols are: $(echo $exported)"

# Only the C library family and the loader; the C++ runtime is linked in.
needed=$(readelf -d -W "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "no NEEDED entries read"
for entry in $needed; do
  case $entry in
    libc.so.*|libm.so.*|libpthread.so.*|libdl.so.*|ld-linux*.so.*) ;;
    *) fail "unexpected dependency $entry" ;;
  esac
done
echo "ok: $lib ($arch) exports only VSTPluginMain, needs: $(echo $needed)"
