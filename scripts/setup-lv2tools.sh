#!/usr/bin/env bash
# Debian's LV2 command-line hosts for the ARM builds' tests: lv2apply
# (lilv-utils) and lv2file for arm64 and armhf, downloaded and unpacked (not
# installed) into $KELVO_LV2TOOLS_ROOT/ARCH (default ~/.cache/kelvo-lv2tools),
# with libargtable2, which lv2file needs and no multiarch package provides.
# The libraries they share with our own lilv test host (liblilv, libsndfile)
# are the ARM packages scripts/setup.sh installs. The tests run them under
# qemu-user. Idempotent: a folder with both tools is only checked.
# Usage: scripts/setup-lv2tools.sh [arm64|armhf]...   (default: both)
set -euo pipefail

root="${KELVO_LV2TOOLS_ROOT:-$HOME/.cache/kelvo-lv2tools}"
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(arm64 armhf)

for arch in "${arches[@]}"; do
  tools="$root/$arch"
  if [ -x "$tools/usr/bin/lv2apply" ] && [ -x "$tools/usr/bin/lv2file" ]; then
    echo "setup-lv2tools: lv2apply and lv2file for $arch present in $tools"
    continue
  fi
  work="$root/$arch.download"
  rm -rf "$work" "$tools.new"
  mkdir -p "$work" "$tools.new"
  (cd "$work" && apt-get download -q "lilv-utils:$arch" "lv2file:$arch" "libargtable2-0:$arch" >apt.log 2>&1) ||
    { cat "$work/apt.log" >&2; exit 1; }
  for deb in "$work"/*.deb; do dpkg -x "$deb" "$tools.new"; done
  rm -rf "$tools" "$work"
  mv "$tools.new" "$tools"
  echo "setup-lv2tools: lv2apply and lv2file for $arch unpacked into $tools"
done
