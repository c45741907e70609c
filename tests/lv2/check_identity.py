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

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from identity import SYNC_BLOCKS, SYNC_PROGRAM, SYNC_TEMPO, SYNC_VST, Session, parse_arguments, \
    run_main, write_signal  # noqa: E402

# The synced scene (see identity.py) in the LV2 build's symbols.
SYNC_LV2 = ["--set", "sync=1", "--set", "div=14", "--set", "frequency=2000"]
DEFAULT_RATES = [22050, 44100, 48000, 96000, 192000]


def main():
    args = parse_arguments(__doc__.split("\n")[0], "lv2-render", "bundle", "the kelvophaser.lv2 folder")
    session = Session(args)
    checks, run, same = session.checks, session.run, session.same

    def vst(name, extra, source=None):
        return session.vst2(f"vst-{name}.wav", extra, source)

    def lv2(name, extra, source=None):
        return session.render([args.lv2_render, args.bundle], f"lv2-{name}.wav", extra, source)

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

    return session.finish()


if __name__ == "__main__":
    run_main(main)
