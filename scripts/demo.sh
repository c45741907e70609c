#!/usr/bin/env bash
# The main job: set up, build the plug-in and vst2-render for all three
# architectures, render a test signal through every factory program with each
# architecture's plug-in (ARM under qemu-user), check that the three agree bit
# for bit, render it again through each architecture's LV2 build (the lilv test
# host, lv2-render), VST3 build (our VST3 host, vst3-render, after checking
# the bundle's identity) and CLAP build (our CLAP test host, clap-render, after
# checking its descriptor) and check that they agree too, and leave one WAV
# and one spectrogram per program in out/demo/.
#   DEMO_SECONDS  length of the test signal (default 8, at least 0.5)
#   DEMO_OUT      where the results go (default out/demo)
#   DEMO_PROGRAMS how many programs, from the first (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

jobs=${JOBS:-$(nproc)}
out=${DEMO_OUT:-$root/out/demo}
seconds=${DEMO_SECONDS:-8}
rm -rf "$out"
mkdir -p "$out/aarch64" "$out/armhf" "$out/x86_64"

# The presets' own build trees, configured as they are: a cache option set here
# (say MPC_BUILD_TESTS=OFF) would stick and leave scripts/test.sh with no tests.
# Only the plug-ins and their hosts are built. Output goes to a log, shown when a step fails.
log=$out/build.log
for preset in x86_64 aarch64 armhf; do
  echo "=== building ${preset}"
  if ! { cmake --preset "$preset" &&
         cmake --build --preset "$preset" -j"$jobs" --target kelvophaser vst2-render kelvophaser_lv2 lv2-render \
                                                       kelvophaser_vst3 vst3-render kelvophaser_clap clap-render; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "demo: building ${preset} failed (whole log: $log)" >&2
    exit 1
  fi
done
rm -f "$log"

# Eight seconds (or DEMO_SECONDS): an A minor chord with a little pink noise, 48 kHz stereo, 24 bit;
# -R: the same noise on every run.
# Peak at -12 dBFS: the feedback programs resonate up to about 10 dB above it.
signal=$out/input.wav
sox -R -n -r 48000 -c 2 -b 24 "$signal" synth "$seconds" sine 220 sine 261.63 sine 329.63 pinknoise \
  remix 1,2,3,4 1,2,3,4 gain -n -12 fade 0.05 "$seconds" 0.3

run_program() {  # arch, program path inside the arch's build tree, args...
  local arch=$1 program=$2; shift 2
  case $arch in
    x86_64)  "$root/build/x86_64/$program" "$@" ;;
    aarch64) qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib "$root/build/aarch64/$program" "$@" ;;
    armhf)   qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib "$root/build/armhf/$program" "$@" ;;
  esac
}
run_tool() { local arch=$1; shift; run_program "$arch" tools/vst2-render "$@"; }

# The plug-in's own 32-bit float samples: a 24-bit file would round away the
# differences the comparison is there to catch.
render() {  # arch, program, output
  run_tool "$1" render "$root/build/$1/kelvophaser-$1.so" "$signal" "$3" \
    --program "$2" --sample-format float
}

# The LV2 build of the same architecture through the lilv test host: the
# program as its LV2 preset, by name. 32-bit float WAV of the input's length.
render_lv2() {  # arch, program name, output
  run_program "$1" tests/lv2/lv2-render "$root/build/$1/kelvophaser.lv2" "$signal" "$3" --preset "$2"
}

# The CLAP build of the same architecture through the project's CLAP test
# host: the program as the preset its discovery factory lists, by load key.
render_clap() {  # arch, program number, output
  run_program "$1" tests/clap/clap-render "$root/build/$1/kelvophaser.clap" "$signal" "$3" --preset "$2"
}

# The VST3 build of the same architecture through our VST3 host: the program
# by its number. 32-bit float WAV of the input's length.
render_vst3() {  # arch, program number, output
  run_program "$1" tests/vst3/vst3-render "$root/build/$1/kelvophaser.vst3" "$signal" "$3" --program "$2"
}

# The VST3 bundle says who it is: moduleinfo.json's class and the folder of
# each architecture's library.
for arch in x86_64 aarch64 armhf; do
  folder=$(case $arch in x86_64) echo x86_64-linux ;; aarch64) echo aarch64-linux ;; armhf) echo armv7l-linux ;; esac)
  bundle=$root/build/$arch/kelvophaser.vst3
  if [ ! -f "$bundle/Contents/$folder/kelvophaser.so" ] || ! python3 - "$bundle" <<'PY'
import json, sys
info = json.load(open(sys.argv[1] + "/Contents/Resources/moduleinfo.json"))
cls = info["Classes"][0]
sys.exit(0 if (info["Name"], cls["Name"], cls["Vendor"], cls["Sub Categories"]) ==
         ("Kelvo Phaser", "Kelvo Phaser", "Tandrel", ["Fx", "Modulation"]) else 1)
PY
  then
    echo "demo: the $arch VST3 bundle does not say it is Kelvo Phaser by Tandrel in $folder" >&2
    exit 1
  fi
done

# Compares the sample data only: float WAV files also carry a PEAK chunk with
# the time of writing. With --start, the later files must equal the start of
# the first (a VST 2.x render may carry a tail past the input's length).
same_samples() {  # [--start] file...
  python3 - "$@" <<'PY'
import struct, sys
def samples(path):
    data = open(path, "rb").read()
    pos = 12
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if chunk == b"data":
            return data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    sys.exit(f"{path}: no data chunk")
paths = sys.argv[1:]
start = paths[0] == "--start"
if start:
    paths = paths[1:]
first = samples(paths[0])
same = lambda other: (first[:len(other)] == other and len(other) > 0) if start else other == first
sys.exit(0 if first and all(same(samples(p)) for p in paths[1:]) else 1)
PY
}

# Renders the current program through one format's build on every
# architecture; each must equal the x86_64 VST 2.x render ($file.wav).
agrees() {  # format name, render function, its program argument, file suffix
  local arch
  for arch in x86_64 aarch64 armhf; do
    "$2" "$arch" "$3" "$out/$arch/$file.$4.wav"
  done
  if ! same_samples --start "$out/x86_64/$file.wav" "$out"/{x86_64,aarch64,armhf}/"$file.$4.wav"; then
    echo "demo: the $1 build disagrees with the VST 2.x build on program $i ($name)" >&2
    exit 1
  fi
}

mapfile -t programs < <(run_tool x86_64 info "$root/build/x86_64/kelvophaser-x86_64.so" --json |
  python3 -c 'import json,sys; [print(p["name"]) for p in json.load(sys.stdin)["programs"]]')
if [ ${#programs[@]} -eq 0 ]; then
  echo "demo: could not read the program names from the x86_64 plug-in" >&2
  exit 1
fi

# Each CLAP build declares the same plug-in, and lists the same presets.
for arch in x86_64 aarch64 armhf; do
  described=$(run_program "$arch" tests/clap/clap-render --info "$root/build/$arch/kelvophaser.clap")
  if ! grep -q '^plugin com.tandrel.kelvo-phaser|Kelvo Phaser|Tandrel|' <<<"$described" ||
     [ "$(grep -c '^preset ' <<<"$described")" -ne ${#programs[@]} ]; then
    echo "demo: the $arch CLAP build does not describe Kelvo Phaser and its programs:" >&2
    echo "$described" >&2
    exit 1
  fi
done

# A brief run renders only the first programs.
if [ -n "${DEMO_PROGRAMS:-}" ]; then programs=("${programs[@]:0:$DEMO_PROGRAMS}"); fi

for i in "${!programs[@]}"; do
  name=${programs[$i]}
  file=$(printf '%02d-%s' "$i" "$(tr -c 'A-Za-z0-9\n-' '_' <<<"$name")")
  for arch in x86_64 aarch64 armhf; do
    render "$arch" "$i" "$out/$arch/$file.wav"
  done
  if ! same_samples "$out"/{x86_64,aarch64,armhf}/"$file.wav"; then
    echo "demo: the architectures disagree on program $i ($name)" >&2
    exit 1
  fi
  agrees LV2 render_lv2 "$name" lv2
  agrees VST3 render_vst3 "$i" vst3
  agrees CLAP render_clap "$i" clap
  mv "$out/x86_64/$file.wav" "$out/$file.wav"
  sox -V1 "$out/$file.wav" -n spectrogram -t "Kelvo Phaser: $name" -o "$out/$file.png"
  echo "  program $i: $name"
done
rm -rf "$out/aarch64" "$out/armhf" "$out/x86_64"

cat <<SUMMARY

Kelvo Phaser demo done in ${SECONDS} s. ${#programs[@]} programs rendered with the
x86_64, aarch64 and armhf builds of all four formats (VST 2.x, LV2, VST3,
CLAP); all twelve gave identical samples.
  input:        $signal
  renders:      $out/NN-<program>.wav   (32-bit float)
  spectrograms: $out/NN-<program>.png
Listen with:  play $out/00-default.wav   (sox), or any audio player.
Render your own file:
  build/x86_64/tools/vst2-render render build/x86_64/kelvophaser-x86_64.so IN.wav OUT.wav --program Aliens
SUMMARY
