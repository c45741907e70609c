#!/usr/bin/env bash
# Runs a program with Debian 13's libraries from the tree that
# scripts/setup-debian13.sh unpacks: through the tree's own dynamic loader,
# with the tree's library folders as its library path (ARM under qemu-user).
# The program may be any executable of that architecture (the project's
# own builds too) or the name of one of the tree's programs
# (qtractor_plugin_scan).
#
# Usage: scripts/deb13-run.sh [--arch ARCH] [--preload LIB] PROGRAM [ARGS...]
#        scripts/deb13-run.sh [--arch ARCH] --root    prints the tree's folder
#        scripts/deb13-run.sh [--arch ARCH] --list FILE
#                                 the loader's list of FILE's libraries
# ARCH: amd64/x86_64 (default: this machine's), arm64/aarch64, armhf.
# LIB: a library the loader loads first (LD_PRELOAD is dropped: it would
# reach the machine's own programs too).
# Plug-ins: ROOT/usr/lib/clap/*.clap, ROOT/usr/lib/vst3/*.vst3. Qt's and
# JACK's own plug-ins (platforms, drivers) come from the tree as well.
set -euo pipefail
source "$(dirname "$0")/deb13-env.sh"
usage() { echo "usage: $0 [--arch ARCH] [--preload LIB] PROGRAM [ARGS...] | --root | --list FILE" >&2; exit 2; }

arch="$(deb13_native_arch)"
if [ "${1:-}" = --arch ]; then
  [ $# -ge 2 ] || usage
  arch="$(deb13_arch "$2")"
  shift 2
fi
preload=()
if [ "${1:-}" = --preload ]; then
  [ $# -ge 2 ] || usage
  preload=(--preload "$2")
  shift 2
fi
[ $# -ge 1 ] || usage
deb13_layout "$arch"
[ -x "$loader" ] || {
  echo "deb13-run: no Debian 13 tree for $arch in $tree (run scripts/setup-debian13.sh $arch)" >&2
  exit 1
}

case "$1" in
  --root) echo "$tree"; exit 0 ;;
  --list)
    [ $# -eq 2 ] || { echo "usage: $0 [--arch ARCH] --list FILE" >&2; exit 2; }
    exec "${emulator[@]}" "$loader" --library-path "$libpath" --list "$2" ;;
esac

program="$1"
shift
if [[ "$program" != */* ]]; then
  found="$(find "$tree/usr/bin" "$tree/usr/lib/$triplet" -maxdepth 2 -name "$program" -type f 2>/dev/null | head -n1)"
  [ -n "$found" ] || { echo "deb13-run: no program '$program' in $tree" >&2; exit 1; }
  program="$found"
fi
# A preload meant for the caller's own libraries (a sanitizer's, say) would
# be loaded from the machine's Debian 12 instead.
unset LD_PRELOAD
# Qt and JACK look for their plug-ins in the machine's /usr/lib otherwise.
[ ! -d "$tree/usr/lib/$triplet/qt6/plugins" ] || export QT_PLUGIN_PATH="$tree/usr/lib/$triplet/qt6/plugins"
[ ! -d "$tree/usr/lib/$triplet/jack" ] || export JACK_DRIVER_DIR="$tree/usr/lib/$triplet/jack"
exec "${emulator[@]}" "$loader" --library-path "$libpath" "${preload[@]}" "$program" "$@"
