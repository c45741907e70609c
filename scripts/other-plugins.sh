#!/usr/bin/env bash
# What vst2-render makes of every VST 2.x plug-in it finds: the folders given,
# else those `vst2-render list` searches (VST_PATH, ~/.vst, ~/.lxvst,
# /usr/lib/vst, /usr/local/lib/vst, /usr/lib/lxvst; Debian's lsp-plugins-vst,
# zam-plugins, dragonfly-reverb-vst, dpf-plugins-vst, iem-plugin-suite-vst,
# zynaddsubfx-vst and amsynth install there). Each one renders two seconds of
# stereo pink noise at -12 dBFS, 48 kHz, at its defaults, with the default
# tail, into 32-bit float WAV; an instrument (no inputs) plays instead the
# four-note phrase of tests/tools/vst2-render/midi_phrase.py (2.5 s) at 48 kHz. Prints a Markdown table: the output's length,
# peak and RMS against the input's, and the tool's notes, warnings or error;
# then the plug-ins that did not load, and the counts.
# Usage: scripts/other-plugins.sh [FOLDER...]   (VST2_RENDER= another build)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${VST2_RENDER:-build/x86_64/tools/vst2-render}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -R -n -r 48000 -c 2 -e float -b 32 "$work/in.wav" synth 2 pinknoise gain -n -12
python3 tests/tools/vst2-render/midi_phrase.py "$work/phrase.mid"

level() {  # file: "| length s | peak dBFS | RMS dBFS"
  sox -V1 "$1" -n stats 2>&1 | awk -v len="$(soxi -V1 -D "$1")" '
    /^Pk lev dB/ {pk=$4} /^RMS lev dB/ {rms=$4}
    END {printf "| %.2f s | %s | %s", len, pk, rms}'
}
notes() {  # log: the tool's notes and warnings, one cell, without the file names
  grep -oE '(note|warning): .*' "$1" | sed -E "s/'[^']*\\/[^']*'(: )?//g; s/  +/ /g" |
    cut -c1-110 | awk 'NR > 1 {printf "; "} {printf "%s", $0}' || true
}

"$tool" list --json "$@" >"$work/list.json"
python3 - "$work/list.json" >"$work/plugins.txt" <<'EOF'
import json, sys
for p in json.load(open(sys.argv[1])):
    fields = [p["path"], p.get("name", ""), str(p.get("inputs", "")), str(p.get("outputs", "")),
              p.get("category", ""), p.get("problem", "")]
    print("\x1f".join(f.replace("\x1f", " ").replace("\n", " ") for f in fields))
EOF

rendered=0 failed=0 unloaded=0
echo "| Plug-in | In/Out | Length | Peak dBFS | RMS dBFS | Notes |"
echo "|---|---|---|---|---|---|"
echo "| (input) | 2/2 $(level "$work/in.wav") | |"
while IFS=$'\x1f' read -r path name inputs outputs category problem; do
  [ -n "$problem" ] && { unloaded=$((unloaded + 1)); continue; }
  source=("$work/in.wav")
  [ "$inputs" = 0 ] && source=(--midi "$work/phrase.mid")
  if "$tool" render "$path" "${source[@]}" "$work/out.wav" >"$work/log" 2>&1; then
    rendered=$((rendered + 1))
    echo "| $name | $inputs/$outputs $(level "$work/out.wav") | $(notes "$work/log") |"
  else
    failed=$((failed + 1))
    echo "| $name | $inputs/$outputs | | | | fails: $(grep '^vst2-render: ' "$work/log" | tail -n 1 |
      sed -E 's/^vst2-render: //; s/'"'"'[^'"'"']*\/[^'"'"']*'"'"'(: )?//g' | cut -c1-110) |"
  fi
done <"$work/plugins.txt"
echo
if [ "$unloaded" -gt 0 ]; then
  echo "Not loaded:"
  awk -F'\x1f' '$6 != "" {print "- " $1 ": " $6}' "$work/plugins.txt"
  echo
fi
echo "$rendered rendered, $failed refused or failed, $unloaded not loaded"
