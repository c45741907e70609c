#!/usr/bin/env python3
"""One effect, two formats: the CLAP build renders the same bits as the VST 2.x build.

Renders the LV2 identity test's signal through every factory program with
vst2-render (VST 2.x library) and clap-render (the project's CLAP test host),
the program loaded as the CLAP preset its discovery factory lists, and a
tempo-synced scene with a moving transport at several block lengths. Sample
data must be equal bit for bit (ARM builds run under the emulator).

CLAP reports song positions in fixed point, 2^-31 of a beat: clap-render
rounds vst2-render's positions to that grid, at a tempo whose beats fall
between samples, and the render must still be the same.

Exit status 0 when every check passed; the last line counts them.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lv2"))
from check_identity import FRAMES, Checks, largest_difference, samples, write_signal  # noqa: E402

SYNC_PROGRAM = 0
SYNC_VST = ["--set", "LFO Sync=ON", "--set", "LFO Division=1/4", "--set", "Manual=2000"]
SYNC_CLAP = ["--set", "7=1", "--set", "10=14", "--set", "1=2000"]
SYNC_TEMPO = "97.3"
SYNC_BLOCKS = [1200, 37, 512]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vst2-render", required=True)
    parser.add_argument("--plugin", required=True, help="the VST 2.x library")
    parser.add_argument("--clap-render", required=True)
    parser.add_argument("--clap", required=True, help="kelvophaser.clap")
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

    def vst(name, extra):
        out = os.path.join(args.work, f"vst-{name}.wav")
        run([args.vst2_render, "render", args.plugin, signal, out, "--sample-format", "float", "--tail", "0"] + extra)
        return samples(out)

    def clap(name, extra):
        out = os.path.join(args.work, f"clap-{name}.wav")
        run([args.clap_render, args.clap, signal, out] + extra)
        return samples(out)

    def same(what, a, b):
        ok = len(b) == FRAMES * 8 and a == b
        detail = "bit-identical" if ok else \
            f"{len(a) // 8} vs {len(b) // 8} frames, largest difference {largest_difference(a, b):.3g}"
        return checks.check(ok, what, detail)

    listed = [line.split(" ", 1)[1].split("|") for line in run([args.clap_render, "--info", args.clap]).splitlines()
              if line.startswith("preset ")]
    checks.check(len(listed) == 10, "the CLAP build lists ten factory presets", str(listed))
    renders = set()
    for key, name, _ in listed:
        a = vst(f"program-{key}", ["--program", key])
        b = clap(f"program-{key}", ["--preset", key])
        same(f"program {key} '{name}'", a, b)
        renders.add(b)
    checks.check(len(renders) == len(listed), "every program sounds different")

    offline = clap("program-0-offline", ["--preset", "0", "--offline"])
    checks.check(offline == clap("program-0-again", ["--preset", "0"]), "offline render mode renders the same bits")

    for block in SYNC_BLOCKS:
        common = ["--tempo", SYNC_TEMPO, "--play", "--block", str(block)]
        a = vst(f"synced-{block}", ["--program", str(SYNC_PROGRAM)] + SYNC_VST + common)
        b = clap(f"synced-{block}", ["--preset", str(SYNC_PROGRAM)] + SYNC_CLAP + common)
        same(f"synced, transport rolling, blocks of {block}", a, b)
    stopped = clap("synced-stopped", ["--preset", str(SYNC_PROGRAM)] + SYNC_CLAP + ["--tempo", SYNC_TEMPO])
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
