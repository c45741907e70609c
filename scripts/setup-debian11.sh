#!/usr/bin/env bash
# Debian 11 (bullseye, glibc 2.31) as a chroot, to prove the plug-ins load on
# an older C library than the one they are built with: a minbase system made
# by debootstrap from Debian's archive into $KELVO_DEB11_ROOT/amd64 (default
# ~/.cache/kelvo-deb11), with Debian 11's own LV2 hosts (lv2file, lv2apply,
# jalv with JACK 2), its g++ with libsndfile and lilv to build the project's
# test renderers, and its arm64 and armhf cross compilers with those
# libraries for both ARM architectures (multiarch), whose programs run under
# qemu-user through the tree's own ARM loaders (tests/deb11/deb11_test.py).
# Nothing in the tree comes from this machine's Debian 12.
#
# Idempotent: a tree whose stamp ($KELVO_DEB11_ROOT/amd64.version) names the
# same packages is only checked; remove the stamp to make it anew.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/debian-mirror.sh"

root="${KELVO_DEB11_ROOT:-$HOME/.cache/kelvo-deb11}"
tree="$root/amd64"
stamp="$root/amd64.version"
packages=(g++ pkg-config libsndfile1-dev liblilv-dev lilv-utils lv2file jalv jackd2
          g++-aarch64-linux-gnu g++-arm-linux-gnueabihf
          libsndfile1-dev:arm64 libsndfile1-dev:armhf liblilv-dev:arm64 liblilv-dev:armhf)
wanted="packages: ${packages[*]}"
say() { echo "setup-debian11: $*"; }
die() { echo "setup-debian11: $*" >&2; exit 1; }

# One run at a time: a second waits, then finds the tree made.
mkdir -p "$root"
exec 9>"$root/.lock"
flock 9
if [ -s "$stamp" ] && [ "$(head -n1 "$stamp")" = "$wanted" ] && [ -x "$tree/usr/bin/g++" ]; then
  say "Debian 11 present in $tree (libc6 $(sed -n 's/^libc6:amd64 //p' "$stamp"))"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || die "debootstrap and chroot need root"
if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap"
  apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq debootstrap >/dev/null
fi
keyring=/usr/share/keyrings/debian-archive-bullseye-stable.gpg
[ -s "$keyring" ] || die "$keyring missing (debian-archive-keyring)"

started=$SECONDS
mirror="$(debian_mirror)"
new="$tree.new"
# A tree left half made by an interrupted run may still have file systems mounted.
for mounted in $(awk -v t="$new/" 'index($2, t) == 1 { print $2 }' /proc/mounts | sort -r); do umount "$mounted"; done
rm -rf "$new"
say "debootstrap bullseye (minbase) from $mirror into $new"
DEBIAN_FRONTEND=noninteractive debootstrap --variant=minbase --keyring="$keyring" \
  bullseye "$new" "$mirror" >"$root/debootstrap.log" 2>&1 ||
  { tail -n 30 "$root/debootstrap.log" >&2; die "debootstrap failed (log: $root/debootstrap.log)"; }

# The rest with the tree's own apt, which resolves what debootstrap does not
# (virtual packages), /proc mounted for the packages' scripts.
say "installing ${packages[*]} in the tree"
in_tree() { chroot "$new" env DEBIAN_FRONTEND=noninteractive LC_ALL=C PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
in_tree dpkg --add-architecture arm64
in_tree dpkg --add-architecture armhf
mount -t proc proc "$new/proc"
status=0
{
  in_tree apt-get update -q &&
  in_tree apt-get install -y -q --no-install-recommends "${packages[@]}" &&
  in_tree apt-get clean
} >"$root/apt.log" 2>&1 || status=$?
umount "$new/proc"
[ $status -eq 0 ] || { tail -n 30 "$root/apt.log" >&2; die "apt-get in the tree failed (log: $root/apt.log)"; }

rm -rf "$tree"
mv "$new" "$tree"
{
  echo "$wanted"
  chroot "$tree" dpkg-query -W -f '${Package}:${Architecture} ${Version}\n' libc6 g++ lv2file lilv-utils jalv
} >"$stamp"
say "Debian 11 ready in $tree in $((SECONDS - started)) s: $(du -sm "$tree" | cut -f1) MB"
