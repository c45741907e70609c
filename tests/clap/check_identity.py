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

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from identity import SYNC_BLOCKS, SYNC_TEMPO, SYNC_VST, Session, parse_arguments, run_main  # noqa: E402

SYNC_PROGRAM = 0
SYNC_CLAP = ["--set", "7=1", "--set", "10=14", "--set", "1=2000"]


def main():
    args = parse_arguments(__doc__.split("\n")[0], "clap-render", "clap", "kelvophaser.clap")
    session = Session(args)
    checks, run, same = session.checks, session.run, session.same

    def vst(name, extra):
        return session.vst2(f"vst-{name}.wav", extra)

    def clap(name, extra):
        return session.render([args.clap_render, args.clap], f"clap-{name}.wav", extra)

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

    return session.finish()


if __name__ == "__main__":
    run_main(main)
