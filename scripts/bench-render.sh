#!/usr/bin/env bash
# Speed of vst2-render through Kelvo Phaser at its default program, with the
# default output stage (TPDF dither to 24 bits, tail until quiet), as ratios
# against references timed in the same run:
#   1. one 10-minute stereo 24-bit file at 48 kHz, against sox copying it to
#      the same format (reading and writing alone);
#   2. a batch of 16 one-minute files with -j 4 against -j 1, next to the same
#      16 files through sox's own phaser, 4 at a time against one at a time:
#      the scaling this machine gives to work of this shape (a busy or
#      throttled machine scales less, whatever the tool does);
#   3. a batch of 15 one-minute files and a 5-minute one named last, -j 4
#      against -j 1: the long file starts first, else it runs on alone at the
#      end (the best possible is 0.25 here too).
# Each time is the best of RUNS runs (default 3). Batch scaling is good when
# -j 4 takes at most 1/(0.85 x 4) = 0.294 of the -j 1 time on an idle machine
# with at least 4 cores; the script says when the machine is not idle.
# BENCH_SECONDS sets another length of the long file (default 600); the batch
# files then last a tenth of it each (at least 1 s), the long batch file five
# times that.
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
take=$(( seconds / 10 > 0 ? seconds / 10 : 1 ))
sox -R -n -r 48000 -c 2 -b 24 "$work/in.wav" synth "$seconds" pinknoise gain -n -3
mkdir -p "$work/batch"
for i in $(seq 16); do
  sox -R -n -r 48000 -c 2 -b 24 "$work/batch/take$i.wav" synth "$take" pinknoise gain -n -6
done
mkdir -p "$work/mixed"
cp "$work"/batch/take{1..15}.wav "$work/mixed/"
sox -R -n -r 48000 -c 2 -b 24 "$work/mixed/zz-long.wav" synth "$((take * 5))" pinknoise gain -n -6

best() {  # command...: prints the shortest wall time of $runs runs, in seconds
  local shortest=
  for _ in $(seq "$runs"); do
    local start end took
    rm -rf "$work/out" && mkdir -p "$work/out"
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [ -z "$shortest" ] || [ "$(echo "$took < $shortest" | bc -l)" = 1 ]; then shortest=$took; fi
  done
  echo "$shortest"
}
ratio() { echo "$1 / $2" | bc -l; }
sox_phasers() {  # at a time: the 16 files through sox's phaser
  find "$work/batch" -name '*.wav' -print0 |
    xargs -0 -P "$1" -I{} sh -c 'sox "$1" -b 24 "$2/out/$(basename "$1")" phaser 0.8 0.74 3 0.4 0.5 -t' _ {} "$work"
}

copy=$(best sox "$work/in.wav" -b 24 "$work/out/copy.wav")
render=$(best "$tool" render "$plugin" "$work/in.wav" "$work/out/out.wav")
one=$(best "$tool" render "$plugin" "$work"/batch/*.wav -o "$work/out" -j 1)
four=$(best "$tool" render "$plugin" "$work"/batch/*.wav -o "$work/out" -j 4)
mixedOne=$(best "$tool" render "$plugin" "$work"/mixed/*.wav -o "$work/out" -j 1)
mixedFour=$(best "$tool" render "$plugin" "$work"/mixed/*.wav -o "$work/out" -j 4)
soxOne=$(best sox_phasers 1)
soxFour=$(best sox_phasers 4)

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$(nproc)" -lt 4 ] || [ "$(echo "$(cut -d' ' -f1 /proc/loadavg) > 1" | bc -l)" = 1 ]; then
  echo "  (not an idle machine with 4 cores: the batch scaling below is the machine's as much as the tool's)"
fi
printf 'one 10-minute file:\n'
printf '  sox copy (reference):   %6.3f s\n' "$copy"
printf '  vst2-render:            %6.3f s  = %4.0fx real time, %.2f x the copy'"'"'s time\n' \
  "$render" "$(echo "$seconds / $render" | bc -l)" "$(ratio "$render" "$copy")"
printf 'batch of 16 one-minute files:\n'
printf '  vst2-render -j 1:       %6.3f s\n' "$one"
printf '  vst2-render -j 4:       %6.3f s  = %.3f of -j 1 (good: at most 0.294)\n' \
  "$four" "$(ratio "$four" "$one")"
printf '  sox phaser, 1 at a time: %5.3f s\n' "$soxOne"
printf '  sox phaser, 4 at a time: %5.3f s  = %.3f of 1 at a time (the machine'"'"'s scaling)\n' \
  "$soxFour" "$(ratio "$soxFour" "$soxOne")"
printf 'batch of 15 one-minute files and a 5-minute one:\n'
printf '  vst2-render -j 1:       %6.3f s\n' "$mixedOne"
printf '  vst2-render -j 4:       %6.3f s  = %.3f of -j 1 (at best 0.25)\n' \
  "$mixedFour" "$(ratio "$mixedFour" "$mixedOne")"
