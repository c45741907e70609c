#!/usr/bin/env python3
"""vst2-render against VST 2.x plug-ins that are not ours (Debian's
dpf-plugins-vst): `info` must describe each the way it describes itself once
opened, and `render` must give the sound each plug-in is made for, checked by
ear's proxies (levels, differences, balance, tail), not by frame counts.

Usage: other_plugins_test.py VST2_RENDER PLUGIN_DIR
"""
import json
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

RATE = 48000

# file, name, vendor, inputs, outputs, parameter count
PLUGINS = [
    ("3BandEQ-vst.so", "3 Band EQ", "DISTRHO", 2, 2, 6),
    ("MVerb-vst.so", "MVerb", "Martin Eastwood, falkTX", 2, 2, 9),
    ("PingPongPan-vst.so", "Ping Pong Pan", "DISTRHO", 2, 2, 2),
    ("AmplitudeImposer-vst.so", "Amplitude Imposer", "ndc Plugs", 4, 2, 2),
]


def write_wav(path, channels):
    """32-bit float WAV of equally long channels."""
    frames = len(channels[0])
    data = b"".join(struct.pack("<%df" % len(channels), *(ch[i] for ch in channels))
                    for i in range(frames))
    fmt = struct.pack("<HHIIHH", 3, len(channels), RATE, RATE * 4 * len(channels), 4 * len(channels), 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_wav(path):
    """Channels of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    pos, channels = 12, 0
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if chunk == b"fmt ":
            kind, channels = struct.unpack_from("<HH", data, pos + 8)
            assert kind == 3, f"{path}: not float samples"
        elif chunk == b"data":
            values = struct.unpack_from("<%df" % (size // 4), data, pos + 8)
            return [list(values[c::channels]) for c in range(channels)]
        pos += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / max(len(samples), 1))


def db(level):
    return 20 * math.log10(level) if level > 0 else -math.inf


def tone(hertz, seconds, level=0.5):
    return [level * math.sin(2 * math.pi * hertz * i / RATE) for i in range(int(seconds * RATE))]


def noise(seconds, seed, level=0.3):
    rng = random.Random(seed)
    return [level * (rng.random() * 2 - 1) for _ in range(int(seconds * RATE))]


class Run:
    def __init__(self, tool, folder, scratch):
        self.tool, self.folder, self.scratch = tool, folder, scratch
        self.failures = []
        self.count = 0

    def check(self, condition, what, detail=""):
        print(("ok   " if condition else "FAIL ") + what + (f" ({detail})" if detail else ""))
        if not condition:
            self.failures.append(what)

    def render(self, plugin, channels, *options):
        """Renders `channels` through `plugin` into float WAV; returns the output channels and stderr."""
        self.count += 1
        source = os.path.join(self.scratch, f"in{self.count}.wav")
        out = os.path.join(self.scratch, f"out{self.count}.wav")
        write_wav(source, channels)
        result = subprocess.run([self.tool, "render", os.path.join(self.folder, plugin), source, out,
                                 *options], capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"{plugin} {options}: {result.stderr.strip()}")
        return read_wav(out), result.stderr


def check_info(run):
    for file, name, vendor, ins, outs, count in PLUGINS:
        info = subprocess.run([run.tool, "info", "--json", os.path.join(run.folder, file)],
                              capture_output=True, text=True)
        if info.returncode != 0:
            run.check(False, f"{file}: info", info.stderr.strip())
            continue
        d = json.loads(info.stdout)
        got = (d["name"], d["vendor"], d["inputs"], d["outputs"], len(d["parameters"]))
        run.check(got == (name, vendor, ins, outs, count), f"{file}: identity and channels", str(got))
        # Before effOpen these plug-ins show empty texts and report 0 for everything.
        shown = [p for p in d["parameters"] if p["display"] and p["kind"] == "number" and
                 p["min"] < p["max"]]
        run.check(len(shown) == count and any(p["normalized"] != 0 for p in d["parameters"]),
                  f"{file}: every parameter shows a value and a range",
                  ", ".join(f"{p['name']}={p['display']} {p['unit']}" for p in d["parameters"]))


def check_sound(run):
    # 3 Band EQ at its defaults is transparent.
    source = [noise(1.0, 1), noise(1.0, 2)]
    (out, _) = run.render("3BandEQ-vst.so", source, "--tail", "0")
    worst = max(abs(a - b) for ch in range(2) for a, b in zip(out[ch], source[ch]))
    run.check(len(out[0]) == len(source[0]) and worst <= 1e-4,
              "3 Band EQ at its defaults gives back the input within -80 dBFS",
              f"largest difference {db(worst):.1f} dBFS")

    # Its low band fully down: the band's one-pole crossover lets 60 Hz through
    # partly as "mid", so the tone falls by the plug-in's own 11 dB at the default
    # crossover (220 Hz) and by 21 dB with the crossover at 1 kHz.
    def level(channels):
        half = len(channels[0]) // 2  # past the filters' settling
        return db(rms(channels[0][half:]))
    for hertz, options, change in ((60, [], (-13.0, -10.0)),
                                   (60, ["--set", "Low-Mid Freq=1 kHz"], (-23.0, -20.0)),
                                   (5000, [], (-0.5, 0.5))):
        dry = [tone(hertz, 1.0), tone(hertz, 1.0)]
        (wet, _) = run.render("3BandEQ-vst.so", dry, "--tail", "0", "--set", "Low=-24 dB", *options)
        moved = level(wet) - level(dry)
        run.check(change[0] <= moved <= change[1],
                  f"3 Band EQ, Low -24 dB {' '.join(options)}: {hertz} Hz tone changes by "
                  f"{change[0]} to {change[1]} dB", f"{moved:+.1f} dB")

    # Ping Pong Pan moves a centred sound from side to side.
    centred = noise(2.0, 3)
    (out, _) = run.render("PingPongPan-vst.so", [centred, centred], "--tail", "0", "--set", "Width=100")
    window = RATE // 20
    balance = [db(rms(out[0][i:i + window])) - db(rms(out[1][i:i + window]))
               for i in range(0, len(out[0]) - window, window)]
    run.check(max(balance) > 10 and min(balance) < -10,
              "Ping Pong Pan moves the energy between the channels",
              f"left minus right from {min(balance):+.1f} to {max(balance):+.1f} dB")

    # MVerb rings on after the input ends.
    burst = noise(0.5, 4)
    (out, err) = run.render("MVerb-vst.so", [burst, burst], "--set", "Mix=100")
    tail = out[0][len(burst):]
    run.check(len(tail) > RATE // 2 and db(rms(tail[:RATE // 4])) > -60,
              "MVerb leaves a tail after the input", f"{len(tail) / RATE:.2f} s, first quarter second at "
              f"{db(rms(tail[:RATE // 4])):.1f} dBFS")
    (cut, _) = run.render("MVerb-vst.so", [burst, burst], "--set", "Mix=100", "--tail", "0")
    run.check(len(cut[0]) == len(burst) and cut[0] == out[0][:len(burst)],
              "MVerb with --tail 0 keeps the input's length and samples")


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        run = Run(tool, folder, scratch)
        check_info(run)
        try:
            check_sound(run)
        except RuntimeError as error:
            run.check(False, "render", str(error))
    print(f"{len(run.failures)} failed")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
