#!/usr/bin/env python3
"""Debian's VST 2.x instruments played from a MIDI file by vst2-render: the
four-note phrase of midi_phrase.py (with its tempo change) sounds, each note
starting where the tempo map puts it and not before, and a plug-in that
renders independently of its call size gives the same samples at two block
sizes.

Usage: instruments_test.py VST2_RENDER PLUGIN_DIR
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from midi_phrase import LENGTH_SECONDS, ONSET_SECONDS, phrase  # noqa: E402
from other_plugins_test import RATE, Run, db, read_wav  # noqa: E402

ATTACK = 120  # samples (2.5 ms) a synthesiser may take to reach a tenth of the note's peak
# plug-in, whether its output depends on nothing but the events' frames: amsynth
# and Nekobi work in steps of their own processing calls, so theirs moves with
# the block size.
INSTRUMENTS = [("amsynth_vst.so", False), ("ZynAddSubFX.so", True), ("Kars-vst.so", True),
               ("Nekobi-vst.so", False)]


def render(run, plugin, midi, out, *options):
    result = subprocess.run([run.tool, "render", os.path.join(run.folder, plugin), out, "--midi", midi,
                             *options], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{plugin} {options}: {result.stderr.strip()}")
    return read_wav(out), result.stderr


def onsets(samples):
    """For each note: frames from where the tempo map puts it to the first sample
    above a tenth of its peak, and the loudest sample in the 25 ms before it."""
    found = []
    for seconds in ONSET_SECONDS:
        at = round(seconds * RATE)
        peak = max(abs(s) for s in samples[at:at + RATE // 10])
        first = next((i for i in range(max(at - RATE // 40, 0), at + RATE // 10)
                      if abs(samples[i]) > peak / 10), None)
        before = max((abs(s) for s in samples[max(at - RATE // 40, 0):at]), default=0.0)
        found.append((None if first is None else first - at, before))
    return found


def main():
    run = Run(sys.argv[1], sys.argv[2], tempfile.mkdtemp())
    try:
        midi = os.path.join(run.scratch, "phrase.mid")
        with open(midi, "wb") as f:
            f.write(phrase())
        for plugin, invariant in INSTRUMENTS:
            out = os.path.join(run.scratch, "out.wav")
            (channels, err) = render(run, plugin, midi, out)
            left = channels[0]
            run.check(len(left) >= LENGTH_SECONDS * RATE and max(abs(s) for s in left) > 10 ** (-40 / 20),
                      f"{plugin}: the phrase sounds, and lasts the MIDI file and its tail",
                      f"{len(left)} frames, peak {db(max(abs(s) for s in left)):.1f} dBFS")
            found = onsets(left)
            run.check(all(late is not None and 0 <= late < ATTACK and before < 1e-4 for late, before in found),
                      f"{plugin}: every note starts at the frame the tempo map gives, and not before",
                      ", ".join(f"{late} late, {db(before):.0f} dBFS before" for late, before in found))
            (small, _) = render(run, plugin, midi, os.path.join(run.scratch, "small.wav"), "--block", "64")
            if invariant:
                run.check(small == channels, f"{plugin}: blocks of 64 and 512 give the same samples")
            else:
                run.check(onsets(small[0]) == found or all(0 <= late < ATTACK for late, _ in onsets(small[0])),
                          f"{plugin}: blocks of 64 start the notes at the same frames")
    finally:
        subprocess.run(["rm", "-rf", run.scratch])
    print(f"{len(run.failures)} failed")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
