#!/usr/bin/env python3
"""The CLAP build and the project's CLAP test host among Debian 13's tools,
run through Debian 13's own loader and libraries (scripts/deb13-run.sh; ARM
under qemu-user):

- Qtractor 1.5's plug-in scanner lists kelvophaser.clap as "Kelvo Phaser" with
  stereo audio in and out and its eleven parameters;
- clap-render hosts Debian 13's DPF and LSP CLAP plug-ins and gets the sound
  each is made for, checked by levels, differences and balance; a state saved
  through its streams renders the same when loaded back.

Usage: deb13_test.py --arch ARCH --runner scripts/deb13-run.sh --clap-render BIN --clap kelvophaser.clap
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "vst2-render"))
from other_plugins_test import RATE, db, noise, read_wav, rms, tone, write_wav  # noqa: E402


class Run:
    def __init__(self, args, scratch):
        self.args, self.scratch = args, scratch
        self.tree = self.deb13(["--root"]).strip()
        self.failures = []
        self.count = 0

    def deb13(self, command, stdin=None):
        result = subprocess.run(["bash", self.args.runner, "--arch", self.args.arch] + command, input=stdin,
                                capture_output=True, text=True, timeout=300)
        if result.returncode != 0:
            raise RuntimeError(f"{' '.join(command)}: {result.stderr.strip()}")
        return result.stdout

    def check(self, condition, what, detail=""):
        print(("ok   " if condition else "FAIL ") + what + (f" ({detail})" if detail else ""), flush=True)
        if not condition:
            self.failures.append(what)

    def plugin(self, name):
        return os.path.join(self.tree, "usr/lib/clap", name)

    def render(self, plugin, channels, *options):
        """Renders `channels` through a CLAP file of the tree; returns the output channels."""
        self.count += 1
        source = os.path.join(self.scratch, f"in{self.count}.wav")
        out = os.path.join(self.scratch, f"out{self.count}.wav")
        write_wav(source, channels)
        self.deb13([self.args.clap_render, self.plugin(plugin), source, out, *options])
        return read_wav(out)


def check_scanner(run):
    line = run.deb13(["qtractor_plugin_scan"], stdin=f"CLAP:{run.args.clap}\n")
    fields = [f.split("|") for f in line.splitlines() if f.startswith("CLAP|")]
    run.check(len(fields) == 1 and fields[0][1:5] == ["Kelvo Phaser", "2:2", "0:0", "11:0"],
              "Qtractor's scanner lists Kelvo Phaser, stereo in and out, eleven parameters", line.strip())


def check_dpf(run):
    # 3 Band EQ: transparent at its defaults; its low band down cuts a low tone, not a high one.
    source = [noise(0.5, 1), noise(0.5, 2)]
    out = run.render("3BandEQ.clap", source)
    worst = max(abs(a - b) for ch in range(2) for a, b in zip(out[ch], source[ch]))
    run.check(len(out[0]) == len(source[0]) and worst <= 1e-4,
              "3 Band EQ at its defaults gives back the input within -80 dBFS", f"{db(worst):.1f} dBFS")

    def level(channels):
        half = len(channels[0]) // 2  # past the filters' settling
        return db(rms(channels[0][half:]))
    for hertz, options, change in ((60, [], (-13.0, -10.0)),
                                   (60, ["--set", "4=1000"], (-23.0, -20.0)),
                                   (5000, [], (-0.5, 0.5))):
        dry = [tone(hertz, 0.5), tone(hertz, 0.5)]
        moved = level(run.render("3BandEQ.clap", dry, "--set", "0=-24", *options)) - level(dry)
        run.check(change[0] <= moved <= change[1],
                  f"3 Band EQ, Low -24 dB {' '.join(options)}: {hertz} Hz tone changes by {change[0]} to {change[1]} dB",
                  f"{moved:+.1f} dB")

    # Ping Pong Pan moves a centred sound from side to side.
    centred = noise(2.0, 3)
    out = run.render("PingPongPan.clap", [centred, centred], "--set", "1=100")
    window = RATE // 20
    balance = [db(rms(out[0][i:i + window])) - db(rms(out[1][i:i + window]))
               for i in range(0, len(out[0]) - window, window)]
    run.check(max(balance) > 10 and min(balance) < -10, "Ping Pong Pan moves the energy between the channels",
              f"left minus right from {min(balance):+.1f} to {max(balance):+.1f} dB")

    # MVerb rings on after a burst; its state, saved and loaded through the
    # host's streams, renders the same.
    burst = noise(0.25, 4) + [0.0] * (RATE // 2)
    state = os.path.join(run.scratch, "mverb.state")
    first = run.render("MVerb.clap", [burst, burst], "--set", "7=100", "--set", "3=90", "--state-out", state)
    tail = first[0][RATE // 4:]
    run.check(db(rms(tail[:RATE // 4])) > -60, "MVerb rings on after the burst",
              f"first quarter second after it at {db(rms(tail[:RATE // 4])):.1f} dBFS")
    again = run.render("MVerb.clap", [burst, burst], "--state-in", state)
    run.check(again == first, "MVerb's state saved and loaded through the host's streams renders the same")


def check_lsp(run):
    # LSP's Delay Compensator with its left channel inverted: left is the input
    # negated, right the input, to the sample.
    source = [noise(0.25, 5), noise(0.25, 6)]
    options = ["--id", "in.lsp-plug.comp_delay_stereo"]
    invert_left = "2186699772=1"
    out = run.render("lsp-plugins.clap", source, *options, "--set", invert_left)
    left = max(abs(a + b) for a, b in zip(out[0], source[0]))
    right = max(abs(a - b) for a, b in zip(out[1], source[1]))
    run.check(len(out[0]) == len(source[0]) and left <= 1e-6 and right <= 1e-6,
              "LSP Delay Compensator inverts the left channel only",
              f"left {db(left):.1f} dBFS from -input, right {db(right):.1f} dBFS from input")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", required=True)
    parser.add_argument("--runner", required=True)
    parser.add_argument("--clap-render", required=True)
    parser.add_argument("--clap", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        run = Run(args, scratch)
        for group in (check_scanner, check_dpf, check_lsp):
            try:
                group(run)
            except (RuntimeError, subprocess.TimeoutExpired) as error:
                run.check(False, group.__name__, str(error))
    print(f"{len(run.failures)} failed")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
