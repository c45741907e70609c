#!/usr/bin/env python3
"""vst2-render between pipes, as a stream: the first output leaves before the
input ends, memory and temporary disk stay bounded however long the input,
and each container either streams or says that it cannot and names one that
can.

Usage: pipes_test.py SECONDS PLUGIN COMMAND...  (COMMAND runs vst2-render,
through an emulator when cross-built; SECONDS of audio go through the long run)
"""
import os
import select
import struct
import subprocess
import sys
import tempfile
import threading

RATE = 48000
CHANNELS = 2
FRAME = struct.pack("<ff", 0.25, -0.25)
OPEN_LENGTH = 0x7FFFF000  # what sox writes when it cannot seek back


def stream_header():
    """A float WAV header with the length left open, as sox writes to a pipe."""
    fmt = struct.pack("<HHIIHH", 3, CHANNELS, RATE, RATE * CHANNELS * 4, CHANNELS * 4, 32)
    return (b"RIFF" + struct.pack("<I", OPEN_LENGTH + 36) + b"WAVEfmt " + struct.pack("<I", 16) + fmt +
            b"data" + struct.pack("<I", OPEN_LENGTH))


def audio(frames):
    return FRAME * frames


class Checks:
    def __init__(self):
        self.failures = []

    def check(self, condition, what, detail=""):
        print(("ok   " if condition else "FAIL ") + what + (f" ({detail})" if detail else ""))
        if not condition:
            self.failures.append(what)


def first_bytes_before_the_end(checks, tool, plugin):
    render = subprocess.Popen(tool + ["render", plugin, "-", "-", "--tail", "0", "-q"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Less than a pipe holds, so that neither side waits for the other to read.
    render.stdin.write(stream_header() + audio(RATE // 10))
    render.stdin.flush()
    early = b""
    while len(early) < 44 + 4096 and select.select([render.stdout], [], [], 120)[0]:
        got = os.read(render.stdout.fileno(), 1 << 16)
        if not got:
            break
        early += got
    rest = []
    drain = threading.Thread(target=lambda: rest.append(render.stdout.read()))
    drain.start()  # the render writes while it reads: both pipes must flow
    render.stdin.write(audio(3 * RATE - RATE // 10))
    render.stdin.close()
    drain.join()
    rest = rest[0]
    render.wait()
    checks.check(early[:4] == b"RIFF" and len(early) >= 44 + 4096,
                 "samples come out while the input is still open", f"{len(early)} bytes before the input ended")
    samples = len(early) + len(rest) - 44
    checks.check(render.returncode == 0 and samples == 3 * RATE * CHANNELS * 4,
                 "all of a stream of unknown length comes out, frame for frame",
                 f"exit {render.returncode}, {samples} sample bytes")


def long_stream(checks, tool, plugin, seconds, scratch):
    """`seconds` of audio made on the fly through `-` to `-`."""
    tmp = os.path.join(scratch, "tmp")
    os.mkdir(tmp)
    render = subprocess.Popen(tool + ["render", plugin, "-", "-", "--tail", "0", "-q"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              env=dict(os.environ, TMPDIR=tmp))
    frames = seconds * RATE
    spare = []

    def feed():
        try:
            render.stdin.write(stream_header())
            chunk = audio(RATE // 10)
            for _ in range(seconds * 10):
                render.stdin.write(chunk)
                spare.append(len(os.listdir(tmp)))
            render.stdin.close()
        except BrokenPipeError:
            pass

    feeder = threading.Thread(target=feed)
    feeder.start()
    received = 0
    while True:
        block = render.stdout.read(1 << 16)
        if not block:
            break
        received += len(block)
    feeder.join()
    _, status, usage = os.wait4(render.pid, 0)
    render.returncode = os.waitstatus_to_exitcode(status)
    megabytes = usage.ru_maxrss / 1024
    checks.check(render.returncode == 0 and received == 44 + frames * CHANNELS * 4,
                 f"{seconds} s through standard input and output", f"{received} bytes out")
    # Tens of megabytes for the program and a plug-in; what a render holds must not grow with the input.
    limit = 96 if os.environ.get("QEMU_LD_PREFIX") or len(tool) > 1 else 48
    checks.check(megabytes < limit, f"memory stays under {limit} MB",
                 f"largest resident size {megabytes:.1f} MB for {frames * CHANNELS * 4 / 1e6:.0f} MB of input")
    checks.check(max(spare, default=0) == 0, "nothing is kept in TMPDIR")


def containers(checks, tool, plugin, scratch):
    source = stream_header() + audio(RATE // 4)
    for kind in ("wav", "au", "flac"):
        out = subprocess.run(tool + ["render", plugin, "-", "-", "--type", kind, "--tail", "0", "-q"],
                             input=source, capture_output=True)
        # libsndfile reads no FLAC from a pipe: that one comes back from a file.
        streamed = os.path.join(scratch, "streamed." + kind)
        with open(streamed, "wb") as f:
            f.write(out.stdout)
        back = subprocess.run(tool + ["render", plugin, streamed if kind == "flac" else "-",
                                      os.path.join(scratch, "back.wav"), "--tail", "0", "-q"],
                              input=out.stdout, capture_output=True)
        checks.check(out.returncode == 0 and back.returncode == 0 and b"warning" not in back.stderr,
                     f"{kind} streams out and reads back, with no warning",
                     (out.stderr + back.stderr).decode().strip())
    raw = subprocess.run(tool + ["render", plugin, "-", "-", "--type", "raw", "--tail", "0", "-q"],
                         input=source, capture_output=True)
    back = subprocess.run(tool + ["render", plugin, "-", "-", "--raw-input", "48000:2:float", "--tail", "0",
                                  "-q"], input=raw.stdout, capture_output=True)
    checks.check(raw.returncode == 0 and len(raw.stdout) == RATE // 4 * CHANNELS * 4 and
                 back.returncode == 0 and len(back.stdout) == 44 + len(raw.stdout),
                 "raw samples stream out and, with --raw-input, back in", back.stderr.decode().strip())
    # A CAF stream would leave its data size open (-1), which sox and libsndfile do not read.
    for kind, name in (("aiff", "AIFF (Apple/SGI)"), ("caf", "CAF (Apple Core Audio File)")):
        refused = subprocess.run(tool + ["render", plugin, "-", "-", "--type", kind], input=source,
                                 capture_output=True)
        message = refused.stderr.decode()
        checks.check(refused.returncode == 1 and not refused.stdout and
                     f"{name} cannot be written as a stream to standard output" in message and
                     "a stream takes WAV" in message,
                     f"{kind}: a container that cannot stream says so and names one that can",
                     message.strip())

def main():
    seconds, plugin, tool = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    checks = Checks()
    with tempfile.TemporaryDirectory() as scratch:
        first_bytes_before_the_end(checks, tool, plugin)
        long_stream(checks, tool, plugin, seconds, scratch)
        containers(checks, tool, plugin, scratch)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
