#!/usr/bin/env bash
# Runs clap-validator (built by build.sh beside this script) on a CLAP
# plug-in and prints the details of every test that did not pass, why tests
# were skipped, and "N passed, N failed, N skipped"; with --fuzz, then a
# fuzzing run of that length. Exit 1 if a test failed or crashed or fuzzing found an
# error (warnings and skipped tests pass).
#
# ARM builds run under qemu-user through Debian 13's loader
# (scripts/deb13-run.sh): with Debian 12's ARM C library a thread started
# under qemu-user hangs or crashes, and the validator starts threads. Run so,
# /proc/self/exe names the loader, so the validator cannot start itself again
# for a test in a process of its own: the tests run in its own process.
#
# Usage: tests/clap/validator/run.sh [--arch ARCH] [--fuzz DURATION] PLUGIN.clap [validate options...]
#   ARCH: x86_64 (default), aarch64 or armhf; DURATION: clap-validator's, e.g. 10s.
# Environment: CLAPVAL_JOBS (parallel test processes on x86_64, default 3),
#   CLAPVAL_TIMEOUT (seconds for each command, default 600), CLAPVAL_OUT (where
#   the JSON and logs go, default a temporary folder, removed if all passed).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
usage() { echo "usage: $0 [--arch ARCH] [--fuzz DURATION] PLUGIN.clap [validate options...]" >&2; exit 2; }

arch=x86_64
fuzz=
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) [ $# -ge 2 ] || usage; arch="$2"; shift 2 ;;
    --fuzz) [ $# -ge 2 ] || usage; fuzz="$2"; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage
# Fuzzing runs its chunks in processes of their own, which the ARM runs cannot start.
[ -z "$fuzz" ] || [ "$arch" = x86_64 ] || { echo "run.sh: --fuzz runs on x86_64 only" >&2; exit 2; }
plugin="$(realpath "$1")" || usage
shift
[ -f "$plugin" ] || { echo "run.sh: no plug-in at $plugin" >&2; exit 2; }
folder="$(bash "$here/build.sh")" || exit 1
validator="$folder/$arch/clap-validator"
[ -x "$validator" ] || { echo "run.sh: no clap-validator for $arch in $folder" >&2; exit 2; }
jobs="${CLAPVAL_JOBS:-3}"
out="${CLAPVAL_OUT:-$(mktemp -d -t clapval.XXXXXX)}"
mkdir -p "$out"
start=()
mode=(-j "$jobs")
if [ "$arch" != x86_64 ]; then
  start=(bash "$here/../../../scripts/deb13-run.sh" --arch "$arch")
  mode=(--in-process)
fi

# A command in its own process group, under a time limit, and then whatever
# is left of that group killed: clap-validator does not kill a test process
# that outlived its own time limit, so a hung plug-in would leave it behind.
grouped() {  # LOG COMMAND...
  local log="$1" pid rc
  shift
  set -m
  NO_COLOR=1 timeout -k 10 "${CLAPVAL_TIMEOUT:-600}" nice "${start[@]}" "$validator" "$@" >"$log.json" 2>"$log.log" &
  pid=$!
  wait "$pid"
  rc=$?
  set +m
  kill -KILL -- "-$pid" 2>/dev/null || true
  sed -i -E 's/\x1b\[[0-9;]*m//g' "$log.log"
  return "$rc"
}

echo "clap-validator $("${start[@]}" "$validator" --version | awk '{print $2}') on $arch: $plugin"
grouped "$out/validate" validate "${mode[@]}" --json "$@" "$plugin"
rc=$?
if ! python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$out/validate.json" 2>/dev/null; then
  echo "run.sh: no result from clap-validator (exit status $rc); the end of $out/validate.log:" >&2
  tail -20 "$out/validate.log" >&2
  exit 1
fi
python3 "$here/summarize.py" --arch "$arch" "$out/validate.json"
status=$?
[ "$status" -eq 0 ] || echo "clap-validator's report and log: $out/validate.json, $out/validate.log"

if [ -n "$fuzz" ]; then
  grouped "$out/fuzz" -v debug fuzz -j "$jobs" -d "$fuzz" --json "$plugin"
  rc=$?
  chunks="$(grep -c " DEBUG OK '" "$out/fuzz.log")"
  if [ "$rc" -ne 0 ] || [ "$(tr -d ' \n' <"$out/fuzz.json")" != "[]" ]; then
    echo "clap-validator fuzz on $arch: FAILED after $chunks chunks (exit status $rc), see $out/fuzz.json"
    status=1
  else
    echo "clap-validator fuzz on $arch: $chunks chunks in $fuzz, no errors"
  fi
fi
[ "$status" -ne 0 ] || [ -n "${CLAPVAL_OUT:-}" ] || rm -rf "$out"
exit "$status"
