#!/usr/bin/env python3
"""A WAV output past 4 GiB: vst2-render writes RF64 (the 64-bit sizes of its
ds64 chunk give every frame), and a header that would have wrapped is never
written. Renders 6 minutes of the fixture instrument at 768 kHz in 64-bit
floats (4.4 GB) from a one-note MIDI file, checks the header, and removes it.

Usage: large_wav_test.py VST2_RENDER FIXTURE_INSTRUMENT WORK_FOLDER
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from midi_phrase import TICKS, track  # noqa: E402

RATE = 768000
SECONDS = 360  # 120 BPM: two beats a second
FRAMES = RATE * SECONDS
FRAME_BYTES = 2 * 8


def main():
    tool, plugin, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    scratch = tempfile.mkdtemp(dir=work)
    try:
        midi = os.path.join(scratch, "long.mid")
        notes = [(0, b"\x90\x3c\x7f"), (2 * TICKS * SECONDS, b"\x80\x3c\x00")]
        with open(midi, "wb") as f:
            f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) + track(notes))
        out = os.path.join(scratch, "long.wav")
        result = subprocess.run([tool, "render", plugin, out, "--midi", midi, "--rate", str(RATE),
                                 "--sample-format", "double", "--tail", "0", "--block", "8192", "-q"],
                                capture_output=True, text=True)
        if result.returncode != 0:
            print(f"FAIL the render: {result.stderr.strip()}")
            return 1
        with open(out, "rb") as f:
            head = f.read(80)
            f.seek(-FRAME_BYTES, os.SEEK_END)
            tail = f.read(FRAME_BYTES)
        size = os.path.getsize(out)
        kind, ds64 = head[:4], head[12:16]
        data_bytes = struct.unpack_from("<Q", head, 28)[0] if ds64 == b"ds64" else None
        ok = (kind == b"RF64" and data_bytes == FRAMES * FRAME_BYTES and size > 1 << 32 and
              tail == bytes(FRAME_BYTES))
        print(("ok   " if ok else "FAIL ") + f"a {size / 2**30:.2f} GiB WAV is RF64 with its true size "
              f"({kind}, {ds64}, {data_bytes} data bytes for {FRAMES} frames)")
        return 0 if ok else 1
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    sys.exit(main())
