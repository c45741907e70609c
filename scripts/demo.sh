#!/usr/bin/env bash
# The main job: set up, build the plug-in and vst2-render for all three
# architectures, render a test signal through every factory program with each
# architecture's plug-in (ARM under qemu-user), check that the three agree bit
# for bit, and leave one WAV and one spectrogram per program in out/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

jobs=$(nproc)
for preset in x86_64 aarch64 armhf; do
  echo "=== building ${preset}"
  cmake --preset "$preset" -DMPC_BUILD_TESTS=OFF >/dev/null
  cmake --build --preset "$preset" -j"$jobs" --target kelvophaser vst2-render >/dev/null
done

out=$root/out/demo
rm -rf "$out"
mkdir -p "$out/aarch64" "$out/armhf" "$out/x86_64"

# Eight seconds: an A minor chord with a little pink noise, 48 kHz stereo, 24 bit.
signal=$out/input.wav
sox -n -r 48000 -c 2 -b 24 "$signal" synth 8 sine 220 sine 261.63 sine 329.63 pinknoise \
  remix 1,2,3,4 1,2,3,4 gain -n -6 fade 0.05 8 0.3 2>/dev/null

run_tool() {  # arch, args...
  local arch=$1; shift
  case $arch in
    x86_64)  "$root/build/x86_64/tools/vst2-render" "$@" ;;
    aarch64) qemu-aarch64 -L /usr/aarch64-linux-gnu "$root/build/aarch64/tools/vst2-render" "$@" ;;
    armhf)   qemu-arm -L /usr/arm-linux-gnueabihf "$root/build/armhf/tools/vst2-render" "$@" ;;
  esac
}

mapfile -t programs < <(run_tool x86_64 info "$root/build/x86_64/kelvophaser-x86_64.so" --json |
  python3 -c 'import json,sys; [print(p["name"]) for p in json.load(sys.stdin)["programs"]]')

for i in "${!programs[@]}"; do
  name=${programs[$i]}
  file=$(printf '%02d-%s' "$i" "$(tr -c 'A-Za-z0-9\n-' '_' <<<"$name")")
  for arch in x86_64 aarch64 armhf; do
    run_tool "$arch" render "$root/build/$arch/kelvophaser-$arch.so" "$signal" \
      "$out/$arch/$file.wav" --program "$i"
  done
  if ! cmp -s "$out/x86_64/$file.wav" "$out/aarch64/$file.wav" ||
     ! cmp -s "$out/x86_64/$file.wav" "$out/armhf/$file.wav"; then
    echo "demo: the architectures disagree on program $i ($name)" >&2
    exit 1
  fi
  mv "$out/x86_64/$file.wav" "$out/$file.wav"
  sox "$out/$file.wav" -n spectrogram -t "Kelvo Phaser: $name" -o "$out/$file.png"
  echo "  program $i: $name"
done
rm -rf "$out/aarch64" "$out/armhf" "$out/x86_64"

cat <<SUMMARY

Kelvo Phaser demo done. ${#programs[@]} programs rendered with the x86_64, aarch64
and armhf builds; all three gave identical samples.
  input:        $signal
  renders:      $out/NN-<program>.wav
  spectrograms: $out/NN-<program>.png
Listen with:  play $out/00-default.wav   (sox), or any audio player.
Render your own file:
  build/x86_64/tools/vst2-render render build/x86_64/kelvophaser-x86_64.so IN.wav OUT.wav --program Aliens
SUMMARY
