#!/usr/bin/env python3
"""Debian 13's tools tree (scripts/setup-debian13.sh) works for one
architecture: Qtractor 1.5's plug-in scanner, run through the tree's own
loader (ARM under qemu-user), lists DPF's CLAP and VST3 plug-ins from the
tree with their ports, and lists nothing for files that are not plug-ins of
the format asked for."""
import argparse
import glob
import os
import subprocess
import sys

# (format, file inside the tree, the scanner's line up to its flags, or None
# when the scanner must list nothing for it)
CASES = [
    ("CLAP", "usr/lib/clap/MVerb.clap", "CLAP|MVerb|2:2|0:0|9:0|"),
    ("VST3", "usr/lib/vst3/MVerb.vst3/Contents/*/MVerb.so", "VST3|MVerb|2:2|0:0|10:2|"),
    # An instrument: MIDI in, one audio output, no audio input.
    ("CLAP", "usr/lib/clap/Kars.clap", "CLAP|Kars|0:1|1:0|3:0|"),
    # A CLAP file offered as VST3, and a library that is no plug-in at all.
    ("VST3", "usr/lib/clap/MVerb.clap", None),
    ("CLAP", "usr/lib/*-linux-*/libc.so.6", None),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", required=True)
    parser.add_argument("--runner", required=True, help="scripts/deb13-run.sh")
    args = parser.parse_args()

    run = ["bash", args.runner, "--arch", args.arch]
    tree = subprocess.run(run + ["--root"], check=True, capture_output=True,
                          text=True).stdout.strip()
    inputs = []
    for fmt, pattern, expected in CASES:
        found = glob.glob(os.path.join(tree, pattern))
        if len(found) != 1:
            sys.exit(f"{pattern}: {len(found)} files in {tree}, expected one")
        inputs.append((fmt, found[0], expected))

    # One scanner process for every file, as Qtractor runs it.
    scan = subprocess.run(run + ["qtractor_plugin_scan"], capture_output=True, text=True,
                          input="".join(f"{fmt}:{path}\n" for fmt, path, _ in inputs),
                          timeout=240)
    if scan.returncode != 0:
        sys.exit(f"qtractor_plugin_scan exited {scan.returncode}:\n{scan.stderr}")
    lines = [line.split("|") for line in scan.stdout.splitlines() if line.count("|") >= 8]

    failures = []
    for fmt, path, expected in inputs:
        listed = ["|".join(f) for f in lines if f[0] == fmt and f[6] == path]
        if expected is None:
            if listed:
                failures.append(f"{fmt}:{path}: expected nothing, listed {listed}")
        elif len(listed) != 1 or not listed[0].startswith(expected):
            failures.append(f"{fmt}:{path}: expected one line '{expected}...', listed {listed}")
    print(scan.stdout)
    if failures:
        sys.exit("\n".join(failures) + f"\nscanner's errors:\n{scan.stderr}")


if __name__ == "__main__":
    main()
