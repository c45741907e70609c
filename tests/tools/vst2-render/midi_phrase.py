#!/usr/bin/env python3
"""A four-note phrase as a Standard MIDI File (format 1): a conductor track
at 120 BPM that slows to 60 BPM at beat 2, and C4 E4 G4 C5 a beat apart,
each held half a beat, after a volume controller and centred pitch bend (no
program change: ZynAddSubFX loads programs on a thread of its own, so its
output would depend on that thread's timing). The notes start at 0, 0.5, 1 and 2 s; the file lasts 2.5 s.

Usage: midi_phrase.py OUT.mid
"""
import struct
import sys

TICKS = 480
ONSET_SECONDS = [0.0, 0.5, 1.0, 2.0]
LENGTH_SECONDS = 2.5


def quantity(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def track(events):
    """events: (absolute tick, bytes), in any order."""
    body, now = b"", 0
    for tick, data in sorted(events, key=lambda e: e[0]):
        body += quantity(tick - now) + data
        now = tick
    body += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def phrase():
    conductor = [(0, b"\xff\x58\x04\x04\x02\x18\x08"), (0, b"\xff\x51\x03" + (500000).to_bytes(3, "big")),
                 (2 * TICKS, b"\xff\x51\x03" + (1000000).to_bytes(3, "big"))]
    notes = [(0, b"\xb0\x07\x64"), (0, b"\xe0\x00\x40")]
    for i, key in enumerate((60, 64, 67, 72)):
        notes.append((i * TICKS, bytes([0x90, key, 100])))
        notes.append((i * TICKS + TICKS // 2, bytes([0x80, key, 0])))
    header = b"MThd" + struct.pack(">IHHH", 6, 1, 2, TICKS)
    return header + track(conductor) + track(notes)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(phrase())
