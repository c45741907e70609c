#!/usr/bin/env bash
# Reads a built plug-in's ELF file: machine, exported symbols, NEEDED entries.
# Usage: check_elf.sh LIBRARY ARCH [EXPORTS]   (ARCH: x86_64, aarch64 or armhf;
#        EXPORTS: the symbols the library must export and no others, separated
#        by spaces; default VSTPluginMain)
set -euo pipefail
lib=$1 arch=$2 entry=${3:-VSTPluginMain}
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

# Defined global or weak dynamic symbols: exactly the entries.
exported=$(readelf --dyn-syms -W "$lib" |
  awk '$1 ~ /^[0-9]+:$/ && ($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" { print $8 }' |
  sed 's/@.*//' | sort -u)
[ "$exported" = "$(tr ' ' '\n' <<<"$entry" | sort -u)" ] || fail "exported symbols are: $(echo $exported)"

# Only the C library family and the loader; the C++ runtime is linked in.
needed=$(readelf -d -W "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "no NEEDED entries read"
for dependency in $needed; do
  case $dependency in
    libc.so.*|libm.so.*|libpthread.so.*|libdl.so.*|ld-linux*.so.*) ;;
    *) fail "unexpected dependency $dependency" ;;
  esac
done
echo "ok: $lib ($arch) exports only $entry, needs: $(echo $needed)"
