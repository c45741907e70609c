#!/usr/bin/env python3
"""Our VST3 host drives other people's VST3 plug-ins: DPF's MVerb and
PingPongPan from Debian 13's tree (scripts/setup-debian13.sh), run with that
tree's libraries through scripts/deb13-run.sh (ARM under qemu-user). Each
render must have the input's length, finite samples, and differ from the
input (both effects change every stereo signal).

Exit status 0 when every check passed; the last line counts them.
"""

import argparse
import math
import os
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from identity import Checks, samples, write_signal  # noqa: E402

PLUGINS = ["MVerb", "PingPongPan"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--arch", required=True)
    parser.add_argument("--runner", required=True, help="scripts/deb13-run.sh")
    parser.add_argument("--vst3-render", required=True)
    parser.add_argument("--work", required=True, help="scratch folder, emptied first")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    signal = os.path.join(args.work, "input.wav")
    write_signal(signal)
    dry = samples(signal)
    run = ["bash", args.runner, "--arch", args.arch]
    tree = subprocess.run(run + ["--root"], check=True, capture_output=True, text=True).stdout.strip()
    checks = Checks()
    for name in PLUGINS:
        out = os.path.join(args.work, f"{name}.wav")
        result = subprocess.run(run + [args.vst3_render, os.path.join(tree, "usr/lib/vst3", f"{name}.vst3"),
                                       signal, out], capture_output=True, text=True, timeout=300)
        if not checks.check(result.returncode == 0, f"{name}: rendered", result.stderr[-500:].strip()):
            continue
        wet = samples(out)
        values = struct.unpack(f"<{len(wet) // 4}f", wet)
        checks.check(len(wet) == len(dry) and all(math.isfinite(v) for v in values) and wet != dry,
                     f"{name}: the input's length, finite, changed")
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
