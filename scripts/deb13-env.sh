# Where the Debian 13 tools tree lives and how its programs are started;
# sourced by scripts/setup-debian13.sh and scripts/deb13-run.sh.
# The tree: $KELVO_DEB13_ROOT (default ~/.cache/kelvo-deb13), one unpacked
# root per Debian architecture: amd64, arm64, armhf.

deb13_root="${KELVO_DEB13_ROOT:-$HOME/.cache/kelvo-deb13}"

# deb13_arch NAME: the Debian name of an architecture given either way
# (x86_64/amd64, aarch64/arm64, armhf/armv7l).
deb13_arch() {
  case "$1" in
    amd64 | x86_64) echo amd64 ;;
    arm64 | aarch64) echo arm64 ;;
    armhf | armv7l | arm) echo armhf ;;
    *) echo "deb13: unknown architecture '$1' (amd64, arm64 or armhf)" >&2; return 1 ;;
  esac
}

deb13_native_arch() {
  deb13_arch "$(uname -m)"
}

# deb13_layout ARCH [TREE]: sets tree (default: ARCH's folder), triplet, loader (absolute, inside the tree),
# libpath (the loader's --library-path) and emulator (array, empty for the
# machine's own architecture).
deb13_layout() {
  local arch="$1" ldname
  tree="${2:-$deb13_root/$arch}"
  case "$arch" in
    amd64) triplet=x86_64-linux-gnu; ldname=ld-linux-x86-64.so.2; emulator=(qemu-x86_64) ;;
    arm64) triplet=aarch64-linux-gnu; ldname=ld-linux-aarch64.so.1; emulator=(qemu-aarch64) ;;
    armhf) triplet=arm-linux-gnueabihf; ldname=ld-linux-armhf.so.3; emulator=(qemu-arm) ;;
  esac
  [ "$arch" = "$(deb13_native_arch)" ] && emulator=()
  loader="$tree/usr/lib/$triplet/$ldname"
  libpath="$tree/usr/lib/$triplet:$tree/usr/lib:$tree/lib/$triplet:$tree/lib"
}
