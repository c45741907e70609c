"""What the identity scripts share: the test signal, reading renders, the
check tally, and a session that runs the builds' renderers in a scratch folder.

Imported by path (tests/support on sys.path) from the LV2, VST3 and CLAP
identity scripts and the scripts that reuse their signal.
"""

import argparse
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
SYNC_TEMPO = "97.3"
SYNC_BLOCKS = [1200, 37, 512]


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


def parse_arguments(description, render, target, target_help):
    """vst2-render and the VST 2.x library, the other format's renderer
    (--RENDER) and build (--TARGET), the emulator and the scratch folder."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--vst2-render", required=True)
    parser.add_argument("--plugin", required=True, help="the VST 2.x library")
    parser.add_argument(f"--{render}", required=True)
    parser.add_argument(f"--{target}", required=True, help=target_help)
    parser.add_argument("--emulator", default="", help="how to run the builds' programs (';'-separated)")
    parser.add_argument("--work", required=True, help="scratch folder, emptied first")
    return parser.parse_args()


class Session:
    """The scratch folder, emptied, with the test signal in it, and the checks' tally."""

    def __init__(self, args):
        self.args = args
        self.emulator = [part for part in re.split(r"[; ]", args.emulator) if part]
        shutil.rmtree(args.work, ignore_errors=True)
        os.makedirs(args.work)
        self.signal = os.path.join(args.work, "input.wav")
        write_signal(self.signal)
        self.checks = Checks()

    def run(self, command):
        result = subprocess.run(self.emulator + command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"{' '.join(command)} exited with {result.returncode}:\n{result.stdout}")
        return result.stdout

    def render(self, program, file_name, extra, source=None):
        """The samples PROGRAM (a renderer and what it renders) writes from
        SOURCE (the signal) to FILE_NAME in the scratch folder, with EXTRA options."""
        out = os.path.join(self.args.work, file_name)
        self.run(program + [source or self.signal, out] + extra)
        return samples(out)

    def vst2(self, file_name, extra, source=None):
        return self.render([self.args.vst2_render, "render", self.args.plugin], file_name,
                           ["--sample-format", "float", "--tail", "0"] + extra, source)

    def same(self, what, a, b, frames=FRAMES):
        ok = len(b) == frames * 8 and a == b
        detail = "bit-identical" if ok else \
            f"{len(a) // 8} vs {len(b) // 8} frames, largest difference {largest_difference(a, b):.3g}"
        return self.checks.check(ok, what, detail)

    def finish(self):
        print(f"{self.checks.passed} passed, {self.checks.failed} failed")
        return 0 if self.checks.failed == 0 else 1


def run_main(main):
    """Exits with main's status; an error on the way counts as one failed check."""
    try:
        sys.exit(main())
    except (RuntimeError, ValueError, OSError) as error:
        print(f"FAIL  {error}")
        print("0 passed, 1 failed")
        sys.exit(1)
