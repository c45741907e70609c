#!/usr/bin/env bash
# Builds the libFuzzer targets (clang++, AddressSanitizer and
# UndefinedBehaviorSanitizer) against the framework and the real effect, then
# runs each for a bounded time. A crashing input is kept in the target's corpus
# as a regression case and the script fails.
#
# Usage: tests/fuzz/run.sh [seconds per target, default 60]
#        tests/fuzz/run.sh --write-seeds     (regenerates the seed corpora)
# Environment: FUZZ_BUILD_DIR (default build/fuzz), FUZZ_CXX (default clang++),
#              FUZZ_JOBS (parallel compiles, default 4).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
cxx=${FUZZ_CXX:-clang++}
jobs=${FUZZ_JOBS:-4}
targets=(chunk text lv2state vst3 clap midi)
# The LV2 state, VST3 and CLAP targets take the same bytes as the chunk target.
declare -A dictionary=([chunk]=chunk [text]=text [lv2state]=chunk [vst3]=chunk [clap]=chunk [midi]=midi)
# The MIDI reader is small: a third of the time finds what there is to find.
declare -A divisor=([midi]=3)

mode=fuzz
seconds=60
case "${1:-}" in
  --write-seeds) mode=seeds ;;
  "") ;;
  *[!0-9]* | 0) echo "usage: $0 [seconds per target, at least 1] | --write-seeds" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac

common=(-std=c++17 -g -O1 -ffp-contract=off -fno-omit-frame-pointer -I"$root"
        -fsanitize=address,undefined -fno-sanitize-recover=all)

# The code under test gets coverage instrumentation; only targets get libFuzzer's main.
rm -rf "$build/obj"
mkdir -p "$build/obj"
pending=()
for f in "$root"/framework/*.cpp "$root"/framework/*/*.cpp "$root"/effect/*.cpp \
         "$root"/tests/vst3/vst3_host.cpp "$root"/tools/vst2-render/midi_file.cpp; do
  # Entry files and the generators have entry points of their own; of the
  # editor, only the plug-ins' loader is the plug-ins' code.
  [[ $(basename "$f") =~ ^(main|ttlgen|moduleinfo)\.cpp$ ]] && continue
  [[ $f == */framework/editor/* && $(basename "$f") != loader.cpp ]] && continue
  obj="$build/obj/$(basename "$(dirname "$f")")-$(basename "$f" .cpp).o"
  "$cxx" "${common[@]}" -fsanitize=fuzzer-no-link -c "$f" -o "$obj" &
  pending+=($!)
  if (( ${#pending[@]} >= jobs )); then
    wait "${pending[0]}"
    pending=("${pending[@]:1}")
  fi
done
for pid in "${pending[@]}"; do wait "$pid"; done
objects=("$build"/obj/*.o)
# -latomic: clang calls the library for the effect's 8-byte atomic of two floats.

if [[ $mode == seeds ]]; then
  "$cxx" "${common[@]}" "$here/make_seeds.cpp" "${objects[@]}" -latomic -o "$build/make_seeds"
  for t in "${targets[@]}"; do mkdir -p "$here/corpus/$t"; done
  "$build/make_seeds" "$here/corpus"
  echo "seeds written to $here/corpus"
  exit 0
fi

for t in "${targets[@]}"; do
  "$cxx" "${common[@]}" -fsanitize=fuzzer "$here/${t}_fuzz.cpp" "${objects[@]}" -latomic -o "$build/${t}_fuzz"
done

# One target per core at a time: each is single-threaded, and the fuzzing time
# is wall time.
fuzz_target() {  # target
  local t=$1 corpus="$here/corpus/$1" work="$build/corpus-$1" artifacts="$build/artifacts-$1"
  mkdir -p "$corpus" "$work" "$artifacts"
  rm -f "$artifacts"/*
  local own=$(( seconds / ${divisor[$t]:-1} ))
  (( own >= 1 )) || own=1
  echo "== fuzzing $t for ${own}s"
  if "$build/${t}_fuzz" -max_total_time="$own" -timeout=10 -rss_limit_mb=2048 \
       -dict="$here/${dictionary[$t]}.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
       "$work" "$corpus"; then
    echo "== $t: no crash"
    return 0
  fi
  for found in "$artifacts"/*; do
    [[ -e $found ]] || continue
    kept="$corpus/regression-$(basename "$found")"
    cp "$found" "$kept"
    echo "== $t: crashing input kept as $kept"
  done
  return 1
}

parallel=${FUZZ_PARALLEL:-$(nproc)}
status=0
running=()
finish() {  # waits for the oldest target, prints its log
  local pid=${running[0]%%:*} t=${running[0]#*:}
  wait "$pid" || status=1
  cat "$build/fuzz-$t.log"
  running=("${running[@]:1}")
}
for t in "${targets[@]}"; do
  fuzz_target "$t" >"$build/fuzz-$t.log" 2>&1 &
  running+=("$!:$t")
  (( ${#running[@]} < parallel )) || finish
done
while (( ${#running[@]} > 0 )); do finish; done
exit $status
