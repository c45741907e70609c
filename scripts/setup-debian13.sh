#!/usr/bin/env bash
# Debian 13 tools on this Debian 12 machine, without installing them: Qtractor
# 1.5's plug-in scanner (and on this machine's architecture Qtractor itself
# with JACK), and DPF's and LSP's CLAP and VST3 plug-ins as other people's
# plug-ins, each with exactly the libraries it loads, unpacked with
# dpkg -x into one tree per architecture under $KELVO_DEB13_ROOT (default
# ~/.cache/kelvo-deb13): amd64, arm64, armhf. scripts/deb13-run.sh runs them.
#
# apt runs with a private configuration (its own sources list naming Debian
# 13, its own state and cache folders under $KELVO_DEB13_ROOT/apt), checking
# the archive's signature with Debian's own trixie keys; the machine's apt
# sources and dpkg state are not touched.
#
# Which libraries: starting from those packages, a dependency is unpacked
# only when it holds a library (by its ELF name) that the scanner, a plug-in
# or a library unpacked before needs and the tree lacks. The tree is done
# when the loader, asked with --list, finds every library of the programs and
# plug-ins inside the tree.
#
# Idempotent: a tree is only checked when its stamp files name the same
# packages: $KELVO_DEB13_ROOT/ARCH.version for the scanner and plug-ins (remove
# it to fetch the whole tree again), ARCH/.qtractor-app.version for Qtractor
# and JACK.
# Usage: scripts/setup-debian13.sh [amd64|arm64|armhf]...   (default: all three)
set -euo pipefail
shopt -s nullglob
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/deb13-env.sh"

suite=trixie
# libc6 brings the loader that the others are run through.
roots=(libc6 qtractor dpf-plugins-clap lsp-plugins-clap dpf-plugins-vst3 lsp-plugins-vst3)
# On this machine's own architecture a second layer in the same tree: Qtractor
# itself, headless, with Qt's offscreen platform, JACK 2 with its dummy
# backend, and JACK's transport and recording clients
# (tests/deb13/qtractor_session.py). Its stamp is inside the tree, so that a
# new first layer drops it too.
app_roots=(jackd2 jack-example-tools libqt6gui6 libqt6widgets6)
app_stamp=.qtractor-app.version
arches=()
for a in "$@"; do arches+=("$(deb13_arch "$a")"); done
[ ${#arches[@]} -gt 0 ] || arches=(amd64 arm64 armhf)

say() { echo "setup-debian13: $*"; }
die() { echo "setup-debian13: $*" >&2; exit 1; }

# The programs and plug-ins whose libraries the tree must hold.
elf_roots() {  # tree triplet
  find "$1/usr/lib/$2/qtractor" -name qtractor_plugin_scan -type f
  find "$1/usr/lib/clap" -name '*.clap' -type f
  find "$1/usr/lib/vst3" -path '*.vst3/Contents/*/*.so' -type f
  if [ -e "$1/usr/bin/jackd" ]; then
    printf "$1/usr/bin/%s\n" qtractor jackd jack_transport jack_rec jack_lsp
    echo "$1/usr/lib/$2/jack/jack_dummy.so"
    echo "$1/usr/lib/$2/qt6/plugins/platforms/libqoffscreen.so"
  fi
}

todo=()
for arch in "${arches[@]}"; do
  deb13_layout "$arch"
  if [ -x "$loader" ] && [ -s "$tree.version" ] && [ "$(head -n1 "$tree.version")" = "roots: ${roots[*]}" ] &&
     { [ "$arch" != "$(deb13_native_arch)" ] || [ -s "$tree/$app_stamp" ]; }; then
    say "$arch present in $tree ($(sed -n 's/^qtractor //p' "$tree.version"))"
  else
    todo+=("$arch")
  fi
done
[ ${#todo[@]} -gt 0 ] || exit 0

# --- the private apt configuration -------------------------------------------
keyrings=(/usr/share/keyrings/debian-archive-trixie-stable.gpg
          /usr/share/keyrings/debian-archive-trixie-automatic.gpg)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if ! [ -s "${keyrings[0]}" ] || ! [ -s "${keyrings[1]}" ]; then
  # Debian 12's keyring package carries the trixie keys since its update 2023.3+deb12u2.
  say "updating debian-archive-keyring for Debian 13's keys"
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 \
    install -y -qq debian-archive-keyring
  for k in "${keyrings[@]}"; do [ -s "$k" ] || die "$k missing: this keyring has no Debian 13 keys"; done
fi

# The same Debian mirror host the machine's own sources use.
source "$here/debian-mirror.sh"
mirror="$(debian_mirror)"

aptdir="$deb13_root/apt"
mkdir -p "$aptdir"/etc/{apt.conf.d,preferences.d,sources.list.d,trusted.gpg.d} \
  "$aptdir"/state/lists/partial "$aptdir"/cache/archives/partial
: > "$aptdir/state/status"
cat > "$aptdir/etc/sources.list.d/debian13.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $suite
Components: main
Signed-By: ${keyrings[*]}
EOF
# Dir::Etc points every other apt setting (apt.conf.d, preferences, trusted
# keys) at empty folders of our own.
cat > "$aptdir/apt.conf" <<EOF
Dir::Etc "$aptdir/etc/";
Dir::State "$aptdir/state/";
Dir::State::status "$aptdir/state/status";
Dir::Cache "$aptdir/cache/";
Dir::Cache::srcpkgcache "";
APT::Architecture "$(deb13_native_arch)";
APT::Architectures { "amd64"; "arm64"; "armhf"; };
Acquire::Languages "none";
Acquire::GzipIndexes "true";
Acquire::IndexTargets::deb::DEP-11::DefaultEnabled "false";
Acquire::IndexTargets::deb::DEP-11-icons::DefaultEnabled "false";
Acquire::IndexTargets::deb::DEP-11-icons-small::DefaultEnabled "false";
APT::Sandbox::User "$(id -un)";
Debug::NoLocking "true";
EOF
export APT_CONFIG="$aptdir/apt.conf"

say "Debian 13 package lists from $mirror"
apt-get update -q --error-on=any >"$aptdir/update.log" 2>&1 || { cat "$aptdir/update.log" >&2; die "apt-get update failed"; }
say "package lists: $(du -sm "$aptdir/state/lists" | cut -f1) MB"

# depends PKG... -> every choice of their Depends and Pre-Depends, a virtual
# package's providers included, first choices first, named as apt names them:
# NAME:ARCH for the tree's architecture when it is not this machine's, plain
# NAME for this machine's and for architecture-independent packages
depends() {
  apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances "$@" | awk '
      /^ *\|?(Pre)?Depends: / { virtual = ($2 ~ /^</); if (!virtual && !seen[$2]++) print $2; next }
      /^    [^ ]/ && virtual { if (!seen[$1]++) print $1; next }
      { virtual = 0 }'
}

# missing TREE TRIPLET -> the sonames, needed by the programs and plug-ins or
# by the libraries they load, that are not in the tree's library folders
missing() {
  local dirs=("$1/usr/lib/$2" "$1/usr/lib" "$1/lib/$2" "$1/lib") queue=() file so dir found
  local -A seen=()
  mapfile -t queue < <(elf_roots "$1" "$2")
  while [ ${#queue[@]} -gt 0 ]; do
    file="${queue[0]}"
    queue=("${queue[@]:1}")
    for so in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
      [ -z "${seen[$so]:-}" ] || continue
      seen[$so]=1
      found=
      for dir in "${dirs[@]}"; do
        if [ -e "$dir/$so" ]; then found="$dir/$so"; break; fi
      done
      if [ -n "$found" ]; then queue+=("$found"); else echo "$so"; fi
    done
  done
}

# --- one tree per architecture -----------------------------------------------
# layer ARCH TREE WORK STAMP ROOT... : unpacks the packages ROOT... into TREE
# (which may hold a first layer, listed in TREE.version), with the
# dependencies that hold a library missing from TREE, checks the result with
# the loader, and writes the packages taken to STAMP.
layer() {
  local arch="$1" into="$2" work="$3" stamp="$4" p size downloaded=0 kept_size=0 started=$SECONDS
  shift 4
  local -a wanted=("$@") need candidates fresh holds
  local -A fetched=() kept=()
  [ "$arch" = "$(deb13_native_arch)" ] || wanted=("${wanted[@]/%/:$arch}")
  rm -rf "$work"
  mkdir -p "$work" "$into"
  if [ -s "$into.version" ]; then  # the first layer's packages
    while read -r p _; do
      if [ "$arch" = "$(deb13_native_arch)" ]; then kept[$p]=1; else kept[$p:$arch]=1; fi
    done < <(tail -n +2 "$into.version")
  fi

  fetch() {  # PKG... into $work, each with its file list beside it
    local want=() p
    for p in "$@"; do [ -n "${fetched[$p]:-}" ] || want+=("$p"); done
    [ ${#want[@]} -gt 0 ] || return 0
    (cd "$work" && apt-get download -q "${want[@]}" >>"$work/apt.log" 2>&1) ||
      { cat "$work/apt.log" >&2; die "download failed for $arch"; }
    for p in "${want[@]}"; do
      local debs=("$work/${p%%:*}"_*_"$arch".deb "$work/${p%%:*}"_*_all.deb) deb
      deb="${debs[0]:-}"
      [ -n "$deb" ] || die "no .deb for $p"
      dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|.*/||' | sort -u >"$deb.files"
      fetched[$p]="$deb"
    done
  }
  keep() {
    dpkg -x "${fetched[$1]}" "$into"
    kept[$1]=1
  }

  fetch "${wanted[@]}"
  for p in "${wanted[@]}"; do keep "$p"; done
  while :; do
    mapfile -t need < <(missing "$into" "$triplet")
    [ ${#need[@]} -gt 0 ] || break
    mapfile -t candidates < <(depends "${!kept[@]}")
    fresh=()
    for p in "${candidates[@]}"; do [ -n "${kept[$p]:-}" ] || fresh+=("$p"); done
    fetch "${fresh[@]}"
    local progress=no
    for p in "${fresh[@]}"; do
      [ ${#need[@]} -gt 0 ] || break
      mapfile -t holds < <(printf '%s\n' "${need[@]}" | grep -xFf "${fetched[$p]}.files" || true)
      [ ${#holds[@]} -gt 0 ] || continue
      # Only the first choice that holds a library: JACK 1 and JACK 2 both hold libjack.so.0.
      keep "$p"
      progress=yes
      mapfile -t need < <(printf '%s\n' "${need[@]}" | grep -vxFf <(printf '%s\n' "${holds[@]}") || true)
    done
    [ $progress = yes ] || die "$arch: no dependency holds ${need[*]}"
  done

  # Every library of every program and plug-in from inside the tree, found
  # by the loader, which also proves the tree's loader runs here.
  deb13_layout "$arch" "$into"
  local file out outside
  while IFS= read -r file; do
    out="$("${emulator[@]}" "$loader" --library-path "$libpath" --list "$file" 2>&1)" ||
      { echo "$out" >&2; die "$arch: the loader cannot list $file"; }
    outside="$(awk -v tree="$into/" '$2 == "=>" && index($3, tree) != 1' <<<"$out")"
    [ -z "$outside" ] || { echo "$outside" >&2; die "$arch: $file loads libraries from outside the tree"; }
  done < <(elf_roots "$into" "$triplet")

  for p in "${!fetched[@]}"; do
    size=$(stat -c %s "${fetched[$p]}")
    downloaded=$((downloaded + size))
    [ -z "${kept[$p]:-}" ] || kept_size=$((kept_size + size))
  done
  {
    echo "roots: $*"
    for p in "${!fetched[@]}"; do
      [ -z "${kept[$p]:-}" ] || dpkg-deb -W --showformat='${Package} ${Version}\n' "${fetched[$p]}"
    done | sort
  } >"$stamp"
  rm -rf "$work"
  say "$arch: $# packages and $(($(wc -l <"$stamp") - 1 - $#)) of their libraries in $((SECONDS - started)) s," \
    "$((downloaded / 1000000)) MB downloaded ($((kept_size / 1000000)) MB kept)"
}

for arch in "${todo[@]}"; do
  deb13_layout "$arch"
  dest="$tree"
  if ! { [ -x "$loader" ] && [ -s "$dest.version" ] && [ "$(head -n1 "$dest.version")" = "roots: ${roots[*]}" ]; }; then
    say "fetching Debian 13's Qtractor scanner and CLAP/VST3 plug-ins for $arch into $dest"
    rm -rf "$dest.new"
    layer "$arch" "$dest.new" "$dest.download" "$dest.download.version" "${roots[@]}"
    rm -rf "$dest"
    mv "$dest.new" "$dest"
    mv "$dest.download.version" "$dest.version"
  fi
  if [ "$arch" = "$(deb13_native_arch)" ] && ! [ -s "$dest/$app_stamp" ]; then
    say "adding Debian 13's Qtractor with JACK 2 for $arch to $dest"
    layer "$arch" "$dest" "$dest.download" "$dest/$app_stamp.new" "${app_roots[@]}"
    mv "$dest/$app_stamp.new" "$dest/$app_stamp"
  fi
  say "$arch ready in $dest: $(du -sm "$dest" | cut -f1) MB unpacked"
done
# The package lists and apt's cache of them are fetched anew for the next tree.
rm -rf "$aptdir/state/lists" "$aptdir/cache"
