#!/usr/bin/env python3
"""vst2-render as a separate process: a render stopped by SIGINT, SIGTERM or
SIGHUP leaves no temporary file and exits with 130, 143 or 129; Ctrl-C on a
batch says how far it got; what a run killed with -9 left, the next run
removes; sound passes through standard input and output as a whole file.

Usage: process_test.py SLOW_PLUGIN PLUGIN COMMAND...  (COMMAND runs vst2-render,
through an emulator when cross-built)
"""
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time


def float_wav(frames, channels, rate, sample):
    data = b"".join(struct.pack("<f", sample(i, c)) for i in range(frames) for c in range(channels))
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def wav_samples(data):
    pos = 12
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if chunk == b"data":
            return data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    return None


def wait_for(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not condition():
        time.sleep(0.01)


def interrupted_batch(slow, tool, scratch):
    """Ctrl-C (SIGINT to the whole process group) once two of three files are done."""
    folder = os.path.join(scratch, "batch-in")
    os.mkdir(folder)
    inputs = []
    for name, frames in (("short1.wav", 2000), ("short2.wav", 2000), ("long.wav", 80000)):
        inputs.append(os.path.join(folder, name))
        with open(inputs[-1], "wb") as f:
            f.write(float_wav(frames, 1, 8000, lambda i, c: ((i * 37) % 200 - 100) / 400.0))
    out = os.path.join(scratch, "batch-out")
    batch = subprocess.Popen(tool + ["render", slow] + inputs + ["-o", out, "-j", "3", "--block", "64"],
                             stderr=subprocess.PIPE, start_new_session=True)
    wait_for(lambda: all(os.path.exists(os.path.join(out, n)) for n in ("short1.wav", "short2.wav")))
    time.sleep(0.5)  # the batch hears that they are done just after they appear
    os.killpg(batch.pid, signal.SIGINT)
    _, err = batch.communicate(timeout=60)
    err = err.decode(errors="replace")
    left = sorted(os.listdir(out))
    print(f"batch SIGINT: exit {batch.returncode}, files: {left}")
    if batch.returncode != 130 or "vst2-render: interrupted: 2 of 3 done\n" not in err:
        return [f"batch SIGINT: exit {batch.returncode}, expected 130 and the count: {err!r}"]
    if left != ["short1.wav", "short2.wav"]:
        return [f"batch SIGINT: left {left}"]
    return []


def killed_run(slow, tool, scratch, long_input):
    """kill -9 leaves the temporary file; the next run to the same output removes it."""
    out = os.path.join(scratch, "killed.wav")
    render = subprocess.Popen(tool + ["render", slow, long_input, out, "--block", "64"],
                              stderr=subprocess.DEVNULL)
    temporaries = lambda: [n for n in os.listdir(scratch) if n.startswith(".killed.wav.vst2-render.")]
    wait_for(temporaries)
    render.kill()
    render.wait()
    left = temporaries()
    short_input = os.path.join(scratch, "short.wav")
    with open(short_input, "wb") as f:
        f.write(float_wav(800, 1, 8000, lambda i, c: 0.25))
    again = subprocess.run(tool + ["render", slow, short_input, out, "--tail", "0"],
                           capture_output=True, text=True)
    print(f"kill -9: left {left}; the next run: exit {again.returncode}, left {temporaries()}")
    if len(left) != 1 or temporaries() or again.returncode != 0 or \
            f"note: removed '{os.path.join(scratch, left[0])}', left by a run that was killed" not in again.stderr:
        return [f"kill -9: left {left}, then {temporaries()}: {again.stderr!r}"]
    return []


def main():
    slow, plugin, tool = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        long_input = os.path.join(scratch, "long.wav")
        with open(long_input, "wb") as f:  # 10 s at 8 kHz: 1250 blocks of 64, 2 ms each
            f.write(float_wav(80000, 1, 8000, lambda i, c: ((i * 37) % 200 - 100) / 400.0))
        for number, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
            out = os.path.join(scratch, "out.wav")
            render = subprocess.Popen(tool + ["render", slow, long_input, out, "--block", "64"],
                                      stderr=subprocess.PIPE)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and not any(
                    name.startswith(".out.wav.") for name in os.listdir(scratch)):
                time.sleep(0.01)
            time.sleep(0.2)  # well into the render, the temporary file growing
            render.send_signal(number)
            _, err = render.communicate(timeout=60)
            left = sorted(set(os.listdir(scratch)) - {"long.wav"})
            name = signal.Signals(number).name
            if render.returncode != status:
                failures.append(f"{name}: exit status {render.returncode}, expected {status}: {err!r}")
            if left:
                failures.append(f"{name}: left behind {left}")
            print(f"{name}: exit {render.returncode}, files left: {left}")

        failures += interrupted_batch(slow, tool, scratch)
        failures += killed_run(slow, tool, scratch, long_input)

        # Standard input to standard output, against the same render between files.
        short = float_wav(4000, 2, 48000, lambda i, c: ((i * (31 + c)) % 100 - 50) / 120.0)
        source = os.path.join(scratch, "in.wav")
        with open(source, "wb") as f:
            f.write(short)
        by_file = os.path.join(scratch, "by-file.wav")
        subprocess.run(tool + ["render", plugin, source, by_file, "--program", "5"], check=True,
                       capture_output=True)
        piped = subprocess.run(tool + ["render", plugin, "-", "-", "--program", "5"], input=short,
                               capture_output=True)
        with open(by_file, "rb") as f:
            expected = wav_samples(f.read())
        if piped.returncode != 0 or wav_samples(piped.stdout) != expected or not expected:
            failures.append(f"pipe: exit {piped.returncode}, {len(piped.stdout)} bytes: {piped.stderr!r}")
        else:
            print(f"pipe: {len(piped.stdout)} bytes, the same samples as a render between files")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
