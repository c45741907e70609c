#!/usr/bin/env python3
"""One effect, two formats: the VST3 build renders the same bits as the VST 2.x build.

Renders the LV2 identity test's signal through every factory program with
vst2-render (VST 2.x library) and vst3-render (our VST3 host, VST3 bundle) of
one architecture, a tempo-synced scene with a moving transport at several
block lengths, and renders after a state saved by one format is loaded into
the other, both ways. Sample data must be equal bit for bit (ARM builds run
under the emulator).

Exit status 0 when every check passed; the last line counts them.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lv2"))
from check_identity import FRAMES, SYNC_BLOCKS, SYNC_PROGRAM, SYNC_TEMPO, SYNC_VST, Checks, \
    largest_difference, samples, write_signal  # noqa: E402

# A scene for the state hand-over: settings no program has.
STATE_SETTINGS = ["--set", "Manual=3500", "--set", "Feedback=-40", "--set", "Stages=8",
                  "--set", "LFO Waveform=Triangle"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vst2-render", required=True)
    parser.add_argument("--plugin", required=True, help="the VST 2.x library")
    parser.add_argument("--vst3-render", required=True)
    parser.add_argument("--bundle", required=True, help="the kelvophaser.vst3 folder")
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

    def vst2(name, extra):
        out = os.path.join(args.work, f"vst2-{name}.wav")
        run([args.vst2_render, "render", args.plugin, signal, out, "--sample-format", "float",
             "--tail", "0"] + extra)
        return samples(out)

    def vst3(name, extra):
        out = os.path.join(args.work, f"vst3-{name}.wav")
        run([args.vst3_render, args.bundle, signal, out] + extra)
        return samples(out)

    def same(what, a, b):
        ok = len(b) == FRAMES * 8 and a == b
        detail = "bit-identical" if ok else \
            f"{len(a) // 8} vs {len(b) // 8} frames, largest difference {largest_difference(a, b):.3g}"
        return checks.check(ok, what, detail)

    programs = [p["name"] for p in json.loads(run([args.vst2_render, "info", "--json", args.plugin]))["programs"]]
    checks.check(len(programs) == 10, "the VST 2.x build has ten programs", str(programs))
    renders = {}
    for index, name in enumerate(programs):
        a = vst2(f"program-{index}", ["--program", str(index)])
        b = vst3(f"program-{index}", ["--program", str(index)])
        same(f"program {index} '{name}'", a, b)
        renders[name] = b
    checks.check(len(set(renders.values())) == len(renders), "every program sounds different")

    sync_program = str(programs.index(SYNC_PROGRAM))
    for block in SYNC_BLOCKS:
        common = ["--tempo", SYNC_TEMPO, "--play", "--block", str(block)]
        a = vst2(f"synced-{block}", ["--program", SYNC_PROGRAM] + SYNC_VST + common)
        b = vst3(f"synced-{block}", ["--program", sync_program] + SYNC_VST + common)
        same(f"synced, transport rolling, blocks of {block}", a, b)
    stopped = vst3("synced-stopped", ["--program", sync_program] + SYNC_VST + ["--tempo", SYNC_TEMPO])
    checks.check(stopped != b, "the rolling transport moves the synced LFO (a stopped one sounds different)")

    # State saved by one format, loaded by the other: the same chunk, the same sound.
    saved2 = os.path.join(args.work, "from-vst2.state")
    saved3 = os.path.join(args.work, "from-vst3.state")
    scene = vst2("state-scene", ["--program", "2"] + STATE_SETTINGS + ["--state-out", saved2])
    vst3("state-save", ["--program", "2"] + STATE_SETTINGS + ["--state-out", saved3])
    with open(saved2, "rb") as f2, open(saved3, "rb") as f3:
        checks.check(f2.read() == f3.read(), "both formats save the same state bytes for the same scene")
    same("a VST 2.x state loaded into the VST3 build", scene, vst3("state-from-vst2", ["--state-in", saved2]))
    same("a VST3 state loaded into the VST 2.x build", scene, vst2("state-from-vst3", ["--state-in", saved3]))

    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, ValueError, OSError) as error:
        print(f"FAIL  {error}")
        print("0 passed, 1 failed")
        sys.exit(1)
