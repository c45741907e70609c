#!/usr/bin/env bash
# A Rust toolchain for the third-party checkers written in Rust (clap-validator):
# Debian 13's backported rustc and cargo (trixie-backports; Debian 12's 1.63
# is too old, clap-validator needs 1.95 or newer), with the Debian 13
# libraries they load and the standard library for arm64 and armhf, unpacked
# with dpkg -x into $KELVO_RUST_ROOT (default ~/.cache/kelvo-rust), not
# installed (scripts/private-apt.sh: the machine's apt sources and dpkg state
# are not touched).
#
# $KELVO_RUST_ROOT/bin/cargo and bin/rustc start them through the tree's own
# loader. Programs they build link against this machine's C library (the
# linker is this machine's cc, or the cross gcc for ARM), so they run here
# without the tree.
# Idempotent: a tree whose cargo runs is kept (remove the folder to fetch
# the current backport again).
# Usage: scripts/setup-rust.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/deb13-env.sh"
source "$here/private-apt.sh"

root="${KELVO_RUST_ROOT:-$HOME/.cache/kelvo-rust}"
say() { echo "setup-rust: $*"; }
die() { echo "setup-rust: $*" >&2; exit 1; }

if [ -x "$root/bin/cargo" ] && version="$("$root/bin/cargo" --version 2>/dev/null)"; then
  say "$version present in $root"
  exit 0
fi

started=$SECONDS
work="$root.download"
[ "$(deb13_native_arch)" = amd64 ] || die "the toolchain tree is built for amd64 hosts only"

# fetch TARGET SUITE...: downloads into $work/debs what an install of TARGET's
# rustc and cargo would bring, less the compilers, binutils and headers (the
# C toolchain is this machine's own), and the arm64 and armhf standard
# libraries of the same version, alone (their own dependencies are ARM
# libraries that only an ARM rustc would load). Fails if one is missing.
fetch() {
  local target="$1"
  shift
  rm -rf "$work"
  mkdir -p "$work/debs"
  say "rustc and cargo from $target ($(debian_mirror))"
  private_apt "$work/apt" "amd64 arm64 armhf" "$@" || return 1
  closure "$work/all.txt" -t "$target" rustc cargo || return 1
  awk -F= '$1 == "libstd-rust-dev" || ($1 !~ /-dev$/ && $1 !~ /^(gcc|cpp|binutils)(-|$)|^libc-dev-bin$/)' \
    "$work/all.txt" >"$work/packages.txt"
  rust_version="$(sed -n 's/^rustc=//p' "$work/packages.txt")"
  [ -n "$rust_version" ] || return 1
  # The ARM ones first: an archive may lack them.
  (cd "$work/debs" && apt-get download -q "libstd-rust-dev:arm64=$rust_version" "libstd-rust-dev:armhf=$rust_version" \
    >"$work/download.log" 2>&1 && xargs -a "$work/packages.txt" apt-get download -q >>"$work/download.log" 2>&1) ||
    { grep -E '^(E|Err):' "$work/download.log" >&2; return 1; }
}

# The backport builds on Debian 13's stable libraries; unstable is the
# fallback for the days an architecture's build of it is missing from the
# archive (the armhf standard library of 1.99.1~bpo13+1 was, at first).
fetch trixie-backports trixie trixie-backports || fetch sid sid ||
  die "no rustc with arm64 and armhf standard libraries in trixie-backports or sid"
rm -rf "$root.new"
mkdir -p "$root.new"
for deb in "$work"/debs/*.deb; do dpkg -x "$deb" "$root.new"; done

# bin/rustc and bin/cargo: the tree's loader with the tree's libraries, rustc
# told its sysroot (it would guess it from the loader's path).
deb13_layout amd64 "$root.new"
mkdir -p "$root.new/bin"
for tool in rustc cargo; do
  out="$("$loader" --library-path "$libpath" --list "$root.new/usr/bin/$tool" 2>&1)" ||
    { echo "$out" >&2; die "the loader cannot list $tool"; }
  outside="$(awk -v tree="$root.new/" '$2 == "=>" && index($3, tree) != 1' <<<"$out")"
  [ -z "$outside" ] || { echo "$outside" >&2; die "$tool loads libraries from outside the tree"; }
done
cat >"$root.new/bin/rustc" <<'EOF'
#!/bin/sh
tree="$(cd "$(dirname "$0")/.." && pwd)"
exec "$tree/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2" \
  --library-path "$tree/usr/lib/x86_64-linux-gnu:$tree/usr/lib:$tree/lib/x86_64-linux-gnu:$tree/lib" \
  "$tree/usr/bin/rustc" --sysroot "$tree/usr" "$@"
EOF
cat >"$root.new/bin/cargo" <<'EOF'
#!/bin/sh
tree="$(cd "$(dirname "$0")/.." && pwd)"
export RUSTC="$tree/bin/rustc"
exec "$tree/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2" \
  --library-path "$tree/usr/lib/x86_64-linux-gnu:$tree/usr/lib:$tree/lib/x86_64-linux-gnu:$tree/lib" \
  "$tree/usr/bin/cargo" "$@"
EOF
chmod +x "$root.new/bin/rustc" "$root.new/bin/cargo"
"$root.new/bin/rustc" --version >/dev/null || die "the unpacked rustc does not run"
downloaded=$(du -sm "$work/debs" | cut -f1)
rm -rf "$root" "$work"
mv "$root.new" "$root"
# The wrappers find the tree from their own path, so the move keeps them working.
say "$("$root/bin/cargo" --version) and the arm64 and armhf standard libraries in $root:" \
  "$downloaded MB downloaded," \
  "$(du -sm "$root" | cut -f1) MB unpacked, $((SECONDS - started)) s"
