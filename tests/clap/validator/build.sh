#!/usr/bin/env bash
# Builds clap-validator (the CLAP project's conformance checker, vendored
# here) for x86_64, aarch64 and armhf, offline, without the Rust crate
# registry: the crates it depends on are the sources Debian packages as
# librust-*-dev (Debian 13 and unstable carry the versions it asks for;
# Debian 12's are too old), downloaded with a private apt configuration and
# unpacked, not installed, and read by cargo as a "directory" source, the way
# Debian builds Rust programs. clap-sys, which Debian does not package, is
# vendored beside it. Cargo is the one scripts/setup-rust.sh unpacks.
#
# Result: $KELVO_CLAPVAL_ROOT/KEY/ARCH/clap-validator (default root
# ~/.cache/kelvo-clap-validator), KEY naming the sources, patches, this
# script and the compiler: a second run with the same ones builds nothing.
# Usage: tests/clap/validator/build.sh     prints the folder holding ARCH/clap-validator
# Environment: KELVO_RUST_ROOT (scripts/setup-rust.sh's tree), JOBS (cargo -j, default 3).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../../scripts/private-apt.sh"
root="${KELVO_CLAPVAL_ROOT:-$HOME/.cache/kelvo-clap-validator}"
cargo="${KELVO_RUST_ROOT:-$HOME/.cache/kelvo-rust}/bin/cargo"
jobs="${JOBS:-3}"
say() { echo "clap-validator build: $*" >&2; }
die() { echo "clap-validator build: $*" >&2; exit 1; }

[ -x "$cargo" ] || die "no cargo at $cargo (run scripts/setup-rust.sh)"
cargo_version="$("$cargo" --version)"
key="$({ echo "$cargo_version"; cd "$here" && find build.sh clap-validator clap-sys patches -type f -print0 | sort -z | xargs -0 sha256sum; } |
  sha256sum | cut -c1-16)"
out="$root/$key"
# Rust's names for the three architectures.
declare -A triple=([x86_64]=x86_64-unknown-linux-gnu [aarch64]=aarch64-unknown-linux-gnu
  [armhf]=armv7-unknown-linux-gnueabihf)
if [ -x "$out/x86_64/clap-validator" ] && [ -x "$out/aarch64/clap-validator" ] && [ -x "$out/armhf/clap-validator" ]; then
  say "$("$out/x86_64/clap-validator" --version) for x86_64, aarch64 and armhf present in $out"
  echo "$out"
  exit 0
fi
started=$SECONDS

# --- the crates, from Debian's archive ------------------------------------------------------
# The crates clap-validator depends on, with the features it enables. The
# closure apt resolves for them is what cargo may choose from.
crates=(
  librust-anyhow-dev librust-basic-toml-dev librust-either-dev
  librust-clap+derive-dev librust-clap+wrap-help-dev librust-clap+env-dev
  librust-crossbeam-utils-dev librust-libloading-dev librust-log-dev librust-rand+std-dev
  librust-regex-lite-dev librust-rustc-hash-dev librust-serde+derive-dev librust-serde-json-dev
  librust-strum-macros-dev librust-tempfile-dev librust-textwrap+terminal-size-dev
  librust-time+serde-dev librust-walkdir-dev librust-wait-timeout-dev librust-yansi-dev
)
# strum's package depends on phf (a feature clap-validator does not use), whose own
# dependencies were not installable in unstable: it is taken alone.
alone=(librust-strum-dev)
registry="$root/crates/usr/share/cargo/registry"
stamp="$root/crates.version"
if ! [ -d "$registry" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${crates[*]} ${alone[*]}" ]; then
  work="$root/crates.download"
  rm -rf "$work" "$root/crates"
  mkdir -p "$work/debs"
  say "crate sources from Debian 13 and unstable ($(debian_mirror))"
  private_apt "$work/apt" amd64 trixie sid || die "apt-get update failed"
  closure "$work/all.txt" "${crates[@]}" || die "apt could not resolve the crates"
  grep '^librust-' "$work/all.txt" >"$work/packages.txt"
  for p in "${alone[@]}"; do
    echo "$p=$(apt-cache policy "$p" | awk '/Candidate:/ {print $2}')" >>"$work/packages.txt"
  done
  (cd "$work/debs" && xargs -a "$work/packages.txt" apt-get download -q >"$work/download.log" 2>&1) ||
    { grep -E '^(E|Err):' "$work/download.log" >&2; die "download failed"; }
  for deb in "$work"/debs/*.deb; do dpkg -x "$deb" "$root/crates"; done
  [ -d "$registry" ] || die "no crates unpacked"
  say "$(wc -l <"$work/packages.txt") packages, $(du -sm "$work/debs" | cut -f1) MB"
  sort "$work/packages.txt" >"$root/crates.packages"
  echo "${crates[*]} ${alone[*]}" >"$stamp"
  rm -rf "$work"
fi

# --- the build ------------------------------------------------------------------------------
work="$root/build"
rm -rf "$work" "$out.new"
mkdir -p "$work/vendor" "$work/cargo-home" "$out.new"
cp -r "$here/clap-validator" "$work/src"
cp -r "$here/clap-sys" "$work/vendor/clap-sys"
for p in "$here"/patches/*.patch; do
  git -C "$work/src" apply "$p" || die "$(basename "$p") does not apply"
done
mkdir -p "$work/src/.cargo"
cat >"$work/src/.cargo/config.toml" <<EOF
[source.crates-io]
replace-with = "debian"

[source.debian]
directory = "$registry"

[net]
offline = true

# A checker, not a product: light optimisation, for a shorter first build.
[profile.release]
opt-level = 1

[target.aarch64-unknown-linux-gnu]
linker = "aarch64-linux-gnu-gcc"

[target.armv7-unknown-linux-gnueabihf]
linker = "arm-linux-gnueabihf-gcc"
EOF
export CARGO_HOME="$work/cargo-home"
say "$cargo_version, offline, -j$jobs"
(
  cd "$work/src"
  "$cargo" generate-lockfile --offline -q
  # One run for the three: the macros and build scripts are built once, for this machine.
  nice "$cargo" build --release --offline --locked -q -j"$jobs" \
    --target "${triple[x86_64]}" --target "${triple[aarch64]}" --target "${triple[armhf]}"
  for arch in x86_64 aarch64 armhf; do
    mkdir -p "$out.new/$arch"
    cp "target/${triple[$arch]}/release/clap-validator" "$out.new/$arch/"
  done
  cp Cargo.lock "$out.new/Cargo.lock"
) || die "cargo build failed"
rm -rf "$out" "$work"
mv "$out.new" "$out"
# Builds of other sources or compilers are not used again.
find "$root" -mindepth 1 -maxdepth 1 -type d -regextype egrep -regex '.*/[0-9a-f]{16}' ! -name "$key" -exec rm -rf {} +
say "$("$out/x86_64/clap-validator" --version) for x86_64, aarch64 and armhf in $out, $((SECONDS - started)) s"
echo "$out"
