# apt with a configuration of its own, for downloading other Debian releases'
# packages to unpack (never install): its own sources, state and cache under
# one folder, so the machine's apt sources and dpkg state are not touched.
# Sourced by scripts/setup-rust.sh and tests/clap/validator/build.sh.

# debian_mirror: the Debian mirror this machine's own apt sources use.
debian_mirror() {
  local sources=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources) mirror
  mirror="$(cat "${sources[@]}" 2>/dev/null |
    grep -v '^[[:space:]]*#' | grep -oE 'https?://[^[:space:]]+/debian/?([[:space:]]|$)' | head -n1 | tr -d '[:space:]' || true)"
  mirror="${mirror%/}"
  echo "${mirror:-http://deb.debian.org/debian}"
}

# private_apt DIR ARCHES SUITE...: a fresh configuration in DIR for the
# architectures ARCHES (space-separated, the first one apt's own) and the
# suites' main components, exported as APT_CONFIG, and its package lists
# fetched. Checked with Debian's archive keys (the keyring package of Debian 12
# carries Debian 13's since 2023.3+deb12u2; scripts/setup-debian13.sh updates it).
private_apt() {
  local dir="$1" arches a list=""
  read -r -a arches <<<"$2"
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir"/etc/{apt.conf.d,preferences.d,sources.list.d,trusted.gpg.d} \
    "$dir"/state/lists/partial "$dir"/cache/archives/partial
  : >"$dir/state/status"
  cat >"$dir/etc/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $(debian_mirror)
Suites: $*
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  for a in "${arches[@]}"; do list+="\"$a\"; "; done
  cat >"$dir/apt.conf" <<EOF
Dir::Etc "$dir/etc/";
Dir::State "$dir/state/";
Dir::State::status "$dir/state/status";
Dir::Cache "$dir/cache/";
APT::Architecture "${arches[0]}";
APT::Architectures { $list};
Acquire::Languages "none";
Acquire::IndexTargets::deb::DEP-11::DefaultEnabled "false";
Acquire::IndexTargets::deb::DEP-11-icons::DefaultEnabled "false";
Acquire::IndexTargets::deb::DEP-11-icons-small::DefaultEnabled "false";
// unstable's Release file carries a Valid-Until; a skewed clock must not fail it.
Acquire::Check-Valid-Until "false";
APT::Sandbox::User "$(id -un)";
Debug::NoLocking "true";
EOF
  export APT_CONFIG="$dir/apt.conf"
  apt-get update -q --error-on=any >"$dir/update.log" 2>&1 || { cat "$dir/update.log" >&2; return 1; }
}

# closure OUT PACKAGE...: every package an install of PACKAGE... would bring,
# as NAME=VERSION lines in OUT, resolved against an empty package state
# (extra apt-get options may come first, e.g. -t SUITE).
closure() {
  local out="$1"
  shift
  apt-get install -s --no-install-recommends "$@" >"$out.sim" 2>&1 || { tail -20 "$out.sim" >&2; return 1; }
  sed -nE 's/^Inst ([^ ]+) \(([^ ]+) .*/\1=\2/p' "$out.sim" >"$out"
}
