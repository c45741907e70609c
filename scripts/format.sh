#!/usr/bin/env bash
# Lays out the C++ sources as .clang-format says (clang-format from Debian,
# installed if missing).
#   scripts/format.sh [FILE...]          formats the files, or every source
#   scripts/format.sh --check [FILE...]  changes nothing; lists the files that
#                                        would change and fails if there are any
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = --check ]; then check=1; shift; fi

if ! command -v clang-format >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq clang-format >/dev/null
fi

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h' ':!tests/third_party')
fi

if [ $check -eq 0 ]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
status=0
for f in "${files[@]}"; do
  if ! clang-format --style=file "$f" | cmp -s - "$f"; then
    echo "$f"
    status=1
  fi
done
exit $status
