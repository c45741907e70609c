#!/usr/bin/env bash
# Speed of vst2-render on a 10-minute stereo 24-bit file at 48 kHz, through
# Kelvo Phaser at its default program, with the default output stage (TPDF
# dither to 24 bits, tail until quiet). The reference, timed in the same run,
# is sox copying the same file to the same format: reading and writing alone.
# Prints the best of RUNS runs (default 3) of each, the render's speed as a
# multiple of real time and its time as a multiple of the copy's.
# BENCH_SECONDS sets another length of the file (default 600).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${RUNS:-3}
cmake --preset x86_64 >/dev/null
cmake --build --preset x86_64 -j"${JOBS:-3}" --target kelvophaser vst2-render >/dev/null
tool=$root/build/x86_64/tools/vst2-render
plugin=$root/build/x86_64/kelvophaser-x86_64.so

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seconds=${BENCH_SECONDS:-600}
sox -R -n -r 48000 -c 2 -b 24 "$work/in.wav" synth "$seconds" pinknoise gain -n -3

best() {  # command...: prints the shortest wall time of $runs runs, in seconds
  local shortest=
  for _ in $(seq "$runs"); do
    local start end took
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [ -z "$shortest" ] || [ "$(echo "$took < $shortest" | bc -l)" = 1 ]; then shortest=$took; fi
  done
  echo "$shortest"
}

copy=$(best sox "$work/in.wav" -b 24 "$work/copy.wav")
render=$(best "$tool" render "$plugin" "$work/in.wav" "$work/out.wav")
"$tool" render "$plugin" "$work/in.wav" "$work/out.wav" 2>&1 | tail -n 1
printf 'sox copy (reference):   %6.3f s\n' "$copy"
printf 'vst2-render:            %6.3f s  = %4.0fx real time, %.2f x the copy'"'"'s time\n' \
  "$render" "$(echo "$seconds / $render" | bc -l)" "$(echo "$render / $copy" | bc -l)"
