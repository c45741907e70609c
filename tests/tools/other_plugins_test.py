#!/usr/bin/env python3
"""vst2-render against VST 2.x plug-ins that are not ours (Debian's
dpf-plugins-vst): `info` must describe each the way its own record says, and
`render` must run a file through it and write as many frames as it read.

Usage: other_plugins_test.py VST2_RENDER PLUGIN_DIR
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import wave

# file, name, vendor, inputs, outputs, parameter count
PLUGINS = [
    ("3BandEQ-vst.so", "3 Band EQ", "DISTRHO", 2, 2, 6),
    ("MVerb-vst.so", "MVerb", "Martin Eastwood, falkTX", 2, 2, 9),
    ("PingPongPan-vst.so", "Ping Pong Pan", "DISTRHO", 2, 2, 2),
    ("AmplitudeImposer-vst.so", "Amplitude Imposer", "ndc Plugs", 4, 2, 2),
]

FRAMES = 44100 + 123  # not a whole number of blocks


def write_input(path, channels):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(44100)
        frames = bytearray()
        for i in range(FRAMES):
            value = int(8000 * ((i * 37) % 200 - 100) / 100)
            frames += struct.pack("<h", value) * channels
        w.writeframes(bytes(frames))


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        stereo = os.path.join(scratch, "in.wav")
        write_input(stereo, 2)
        for file, name, vendor, ins, outs, count in PLUGINS:
            plugin = os.path.join(folder, file)
            info = subprocess.run([tool, "info", "--json", plugin], capture_output=True, text=True)
            if info.returncode != 0:
                failures.append(f"{file}: info failed: {info.stderr.strip()}")
                continue
            d = json.loads(info.stdout)
            got = (d["name"], d["vendor"], d["inputs"], d["outputs"], len(d["parameters"]))
            if got != (name, vendor, ins, outs, count):
                failures.append(f"{file}: info gave {got}, expected {(name, vendor, ins, outs, count)}")
            if [p["index"] for p in d["parameters"]] != list(range(count)) or any(
                    not p["name"] or not 0.0 <= p["normalized"] <= 1.0 for p in d["parameters"]):
                failures.append(f"{file}: parameters listed wrongly: {d['parameters']}")

            out = os.path.join(scratch, file + ".wav")
            render = subprocess.run([tool, "render", plugin, stereo, out, "--block", "300"],
                                    capture_output=True, text=True)
            if render.returncode != 0:
                failures.append(f"{file}: render failed: {render.stderr.strip()}")
                continue
            with wave.open(out, "rb") as w:
                if (w.getnframes(), w.getnchannels(), w.getframerate()) != (FRAMES, 2, 44100):
                    failures.append(f"{file}: wrote {w.getnframes()} frames, {w.getnchannels()} channels")
            print(f"ok {file}: {name} by {vendor}, {count} parameters, rendered {FRAMES} frames")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
