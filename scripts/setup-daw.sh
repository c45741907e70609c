#!/usr/bin/env bash
# What the real-host tests (tests/daw) need beyond scripts/setup.sh:
#  - Ardour 7 and MusE for this machine, installed from Debian;
#  - Ardour for arm64 and armhf, downloaded with its libraries and unpacked
#    (not installed) into one folder per architecture, which qemu-user uses as
#    its root: $KELVO_DAW_ROOT/arm64 and $KELVO_DAW_ROOT/armhf
#    (default KELVO_DAW_ROOT: ~/.cache/kelvo-daw).
# Idempotent: what is there is only checked (a sysroot is refetched when its
# stamp file $KELVO_DAW_ROOT/ARCH.version is removed).
# Usage: scripts/setup-daw.sh [arm64|armhf]...   (default: both)
set -euo pipefail

root="${KELVO_DAW_ROOT:-$HOME/.cache/kelvo-daw}"
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(arm64 armhf)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

installed() {
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -qx "install ok installed"
}

native=(ardour muse qemu-user python3)
missing=()
for pkg in "${native[@]}"; do installed "$pkg" || missing+=("$pkg"); done
updated=no
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-daw: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  updated=yes
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

candidate() {  # the version apt would fetch for package $1, empty if none
  apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p' | grep -v '(none)' || true
}

for arch in "${arches[@]}"; do
  sysroot="$root/$arch"
  if [ -x "$sysroot/usr/lib/ardour7/luasession" ] && [ -s "$sysroot.version" ]; then
    echo "setup-daw: Ardour $(cat "$sysroot.version") for $arch present in $sysroot"
    continue
  fi
  dpkg --print-foreign-architectures | grep -qx "$arch" || {
    "${sudo_cmd[@]}" dpkg --add-architecture "$arch"
    updated=no
  }
  version="$(candidate "ardour:$arch")"
  if [ -z "$version" ] && [ "$updated" = no ]; then
    "${sudo_cmd[@]}" apt-get update -qq
    updated=yes
    version="$(candidate "ardour:$arch")"
  fi
  [ -n "$version" ] || { echo "setup-daw: no ardour package for $arch" >&2; exit 1; }

  echo "setup-daw: fetching Ardour $version for $arch into $sysroot"
  started=$SECONDS
  work="$root/$arch.download"
  rm -rf "$work" "$sysroot.new"
  mkdir -p "$work/archives/partial" "$sysroot.new"
  : > "$work/status"
  # apt resolves Ardour's dependencies as for an empty $arch system and only
  # downloads; nothing is installed on this machine.
  apt-get -q -y --download-only --no-install-recommends \
    -o Dir::State::Status="$work/status" \
    -o Dir::Cache::Archives="$work/archives" \
    -o Dir::Cache::pkgcache="" -o Dir::Cache::srcpkgcache="" \
    -o APT::Architecture="$arch" -o Debug::NoLocking=1 \
    install ardour >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; exit 1; }
  find "$work/archives" -name '*.deb' -print0 | xargs -0 -P "$(nproc)" -I{} dpkg -x {} "$sysroot.new"
  rm -rf "$sysroot"
  mv "$sysroot.new" "$sysroot"
  echo "$version" > "$sysroot.version"
  rm -rf "$work"
  echo "setup-daw: $arch ready in $((SECONDS - started)) s"
done
