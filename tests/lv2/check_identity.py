#!/usr/bin/env python3
"""One effect, two formats: the LV2 build renders the same bits as the VST 2.x build.

Renders a test signal through the defaults of a fresh instance at five sample
rates and through every factory program with vst2-render (VST 2.x library) and
lv2-render (the lilv test host, LV2 bundle) of one architecture, and a
tempo-synced scene with a moving transport at several block lengths,
with the position reported before every block and only before the first.
Sample data must be equal bit for bit (ARM builds run under the emulator).

Exit status 0 when every check passed; the last line counts them.
"""

import argparse
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys

RATE = 48000
FRAMES = 72000  # 1.5 s
# The synced scene: LFO Sync on, one cycle a beat ("1/4"), Manual 2000 Hz, on
# top of a program, at a tempo whose beats fall between samples.
SYNC_PROGRAM = "Aliens"
SYNC_VST = ["--set", "LFO Sync=ON", "--set", "LFO Division=1/4", "--set", "Manual=2000"]
SYNC_LV2 = ["--set", "sync=1", "--set", "div=14", "--set", "frequency=2000"]
SYNC_TEMPO = "97.3"
SYNC_BLOCKS = [1200, 37, 512]
DEFAULT_RATES = [22050, 44100, 48000, 96000, 192000]


def write_signal(path, frames=FRAMES, rate=RATE):
    """Stereo 32-bit float WAV: two sines per channel and a fixed noise."""
    state = 0x2545F491
    data = bytearray()
    for n in range(frames):
        frame = []
        for ch in range(2):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            noise = (state / 0x7FFFFFFF - 0.5) * 0.1
            f = 220.0 if ch == 0 else 277.2
            frame.append(0.3 * math.sin(2 * math.pi * f * n / rate)
                         + 0.2 * math.sin(2 * math.pi * 3.01 * f * n / rate) + noise)
        data += struct.pack("<ff", *frame)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 3, 2, rate, rate * 8, 8, 32))
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def samples(path):
    """The bytes of a WAV file's data chunk (float WAVs may also carry a PEAK chunk)."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 12
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if chunk == b"data":
            return data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


def largest_difference(a, b):
    count = min(len(a), len(b)) // 4
    x = struct.unpack(f"<{count}f", a[:count * 4])
    y = struct.unpack(f"<{count}f", b[:count * 4])
    return max((abs(p - q) for p, q in zip(x, y)), default=0.0)


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def check(self, ok, what, detail=""):
        self.passed += ok
        self.failed += not ok
        print(("ok    " if ok else "FAIL  ") + what + (f": {detail}" if detail else ""), flush=True)
        return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vst2-render", required=True)
    parser.add_argument("--plugin", required=True, help="the VST 2.x library")
    parser.add_argument("--lv2-render", required=True)
    parser.add_argument("--bundle", required=True, help="the kelvophaser.lv2 folder")
    parser.add_argument("--emulator", default="", help="how to run the builds' programs (';'-separated)")
    parser.add_argument("--work", required=True, help="scratch folder, emptied first")
    args = parser.parse_args()
    emulator = [part for part in re.split(r"[; ]", args.emulator) if part]
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    signal = os.path.join(args.work, "input.wav")
    write_signal(signal)
    checks = Checks()

    def run(command):
        result = subprocess.run(emulator + command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} exited with {result.returncode}:\n{result.stdout}")
        return result.stdout

    def vst(name, extra, source=signal):
        out = os.path.join(args.work, f"vst-{name}.wav")
        run([args.vst2_render, "render", args.plugin, source, out, "--sample-format", "float",
             "--tail", "0"] + extra)
        return samples(out)

    def lv2(name, extra, source=signal):
        out = os.path.join(args.work, f"lv2-{name}.wav")
        run([args.lv2_render, args.bundle, source, out] + extra)
        return samples(out)

    def same(what, a, b, frames=FRAMES):
        ok = len(b) == frames * 8 and a == b
        detail = "bit-identical" if ok else \
            f"{len(a) // 8} vs {len(b) // 8} frames, largest difference {largest_difference(a, b):.3g}"
        return checks.check(ok, what, detail)

    # A fresh instance, no program selected, at the common rates: the LFO
    # step follows the rate in both builds.
    for rate in DEFAULT_RATES:
        at_rate = os.path.join(args.work, f"input-{rate}.wav")
        write_signal(at_rate, frames=rate // 2, rate=rate)
        a = vst(f"defaults-{rate}", [], source=at_rate)
        b = lv2(f"defaults-{rate}", [], source=at_rate)
        same(f"defaults, no program, at {rate} Hz", a, b, frames=rate // 2)

    programs = [p["name"] for p in json.loads(run([args.vst2_render, "info", "--json", args.plugin]))["programs"]]
    checks.check(len(programs) == 10, "the VST 2.x build has ten programs", str(programs))
    renders = {}
    for index, name in enumerate(programs):
        a = vst(f"program-{index}", ["--program", str(index)])
        b = lv2(f"program-{index}", ["--preset", name])
        same(f"program {index} '{name}'", a, b)
        renders[name] = b
    checks.check(len(set(renders.values())) == len(renders), "every program sounds different")

    for block in SYNC_BLOCKS:
        common = ["--tempo", SYNC_TEMPO, "--play", "--block", str(block)]
        a = vst(f"synced-{block}", ["--program", SYNC_PROGRAM] + SYNC_VST + common)
        for mode in ("every", "once"):
            b = lv2(f"synced-{block}-{mode}", ["--preset", SYNC_PROGRAM] + SYNC_LV2 + common + ["--position", mode])
            same(f"synced, transport rolling, blocks of {block}, position before {mode} block"
                 .replace("before once block", "only before the first block"), a, b)
    stopped = lv2("synced-stopped", ["--preset", SYNC_PROGRAM] + SYNC_LV2 + ["--tempo", SYNC_TEMPO])
    checks.check(stopped != b, "the rolling transport moves the synced LFO (a stopped one sounds different)")

    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, ValueError, OSError) as error:
        print(f"FAIL  {error}")
        print("0 passed, 1 failed")
        sys.exit(1)
