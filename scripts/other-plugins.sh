#!/usr/bin/env bash
# What vst2-render makes of every VST 2.x plug-in in a folder (default
# /usr/lib/vst, where Debian's dpf-plugins-vst installs): each one renders two
# seconds of pink noise at -12 dBFS, 48 kHz (stereo, or mono for a plug-in with
# one input), at its defaults, with the default tail. Prints the output's length, peak and RMS against the input's,
# and the tool's warnings or error.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-/usr/lib/vst}
tool=${VST2_RENDER:-build/x86_64/tools/vst2-render}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -R -n -r 48000 -c 2 -e float -b 32 "$work/in.wav" synth 2 pinknoise gain -n -12
sox -R -n -r 48000 -c 1 -e float -b 32 "$work/mono.wav" synth 2 pinknoise gain -n -12

level() {  # file: "length s, peak dBFS, RMS dBFS"
  sox -V1 "$1" -n stats 2>&1 | awk -v len="$(soxi -V1 -D "$1")" '
    /^Pk lev dB/ {pk=$4} /^RMS lev dB/ {rms=$4}
    END {printf "%5.2f s  peak %6s  RMS %6s", len, pk, rms}'
}

printf '%-26s %s\n' "input" "$(level "$work/in.wav")"
printf '%-26s %s\n' "input (mono)" "$(level "$work/mono.wav")"
find "$folder" -name '*.so' | sort | while read -r plugin; do
  name=${plugin#"$folder"/}
  input=$work/in.wav
  if "$tool" info --json "$plugin" 2>/dev/null | grep -q '"inputs": 1,'; then input=$work/mono.wav; fi
  if "$tool" render "$plugin" "$input" "$work/out.wav" >"$work/log" 2>&1; then
    notes=$(grep -o 'warning: .*' "$work/log" | cut -c10-70 | tr '\n' ' ' || true)
    printf '%-26s %s  %s%s\n' "$name" "$(level "$work/out.wav")" \
      "$([ "$input" = "$work/mono.wav" ] && echo 'mono in  ')" "$notes"
  else
    printf '%-26s fails: %s\n' "$name" "$(sed 's/^vst2-render: //' "$work/log" | head -n 1)"
  fi
done
