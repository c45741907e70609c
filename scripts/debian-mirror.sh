# debian_mirror: the Debian mirror this machine's own apt sources use (no
# trailing slash), or deb.debian.org. Sourced by the scripts that fetch
# another Debian release (setup-debian13.sh, setup-debian11.sh).
debian_mirror() {
  local sources=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources) mirror
  mirror="$(cat "${sources[@]}" 2>/dev/null |
    grep -v '^[[:space:]]*#' | grep -oE 'https?://[^[:space:]]+/debian/?([[:space:]]|$)' | head -n1 |
    tr -d '[:space:]' || true)"
  mirror="${mirror%/}"
  echo "${mirror:-http://deb.debian.org/debian}"
}
