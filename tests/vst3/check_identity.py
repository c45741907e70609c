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

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from identity import SYNC_BLOCKS, SYNC_PROGRAM, SYNC_TEMPO, SYNC_VST, Session, parse_arguments, run_main  # noqa: E402

# A scene for the state hand-over: settings no program has.
STATE_SETTINGS = ["--set", "Manual=3500", "--set", "Feedback=-40", "--set", "Stages=8",
                  "--set", "LFO Waveform=Triangle"]


def main():
    args = parse_arguments(__doc__.split("\n")[0], "vst3-render", "bundle", "the kelvophaser.vst3 folder")
    session = Session(args)
    checks, run, same = session.checks, session.run, session.same

    def vst2(name, extra):
        return session.vst2(f"vst2-{name}.wav", extra)

    def vst3(name, extra):
        return session.render([args.vst3_render, args.bundle], f"vst3-{name}.wav", extra)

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
        checks.check(f3.read() == f2.read() + b"MPCV\0\0\0\0",
                     "the VST3 build saves the VST 2.x build's state bytes for the same scene, then its bypass (off)")
    same("a VST 2.x state loaded into the VST3 build", scene, vst3("state-from-vst2", ["--state-in", saved2]))
    same("a VST3 state loaded into the VST 2.x build", scene, vst2("state-from-vst3", ["--state-in", saved3]))

    return session.finish()


if __name__ == "__main__":
    run_main(main)
