#!/usr/bin/env python3
"""Debian 13's Qtractor, headless, as a CLAP host: a session with one audio
track whose clip (a short stereo burst, then silence) runs through the
plug-in, run twice.

  run 1: the session as written (with --state: the plug-in's state as given),
         transport rolled through the clip while jack_rec records Qtractor's
         master output, then saved (SIGUSR1) and quit (SIGTERM);
  run 2: the session saved by run 1, reloaded, rolled, saved and quit again.

Qtractor restores a CLAP plug-in from its state (clap.state), not from the
session's parameter list, so changed parameters reach it through --state.
What each run saved (the parameters Qtractor lists, the plug-in's state) and
recorded goes into WORK/report.json. Fails when Qtractor does not start or
quit cleanly, the plug-in is missing from a saved session, the output is
silent, the state does not come back unchanged from the reload, or an
--expect-param does not hold after both runs.

Needs the tree from scripts/setup-debian13.sh (this machine's architecture:
Qtractor, JACK 2) and the null sequencer (null_alsa_seq.so, built beside
this test): this machine's kernel has no ALSA sequencer, without which
Qtractor does not start a session. JACK runs with its dummy backend under a
server name of its own.

Example (the CLAP build of another plug-in, its state bytes in a file):
  qtractor_session.py --runner scripts/deb13-run.sh --seq-shim build/x86_64/tests/deb13/null_alsa_seq.so \\
      --plugin build/x86_64/kelvophaser.clap --state chunk.bin --expect-param "Depth=70" --work /tmp/q
"""
import argparse
import array
import base64
import json
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import wave
import xml.etree.ElementTree as ET
import zlib

RATE = 48000
CLIP_FRAMES = 2 * RATE          # the clip: 0.25 s burst, then silence
BURST_FRAMES = RATE // 4
RECORD_SECONDS = 5               # room for JACK's transport to start on a busy machine


class Failure(Exception):
    pass


def write_input(path):
    """A stereo burst of two sines, then silence, as 16-bit WAV."""
    frames = array.array("h")
    for n in range(CLIP_FRAMES):
        if n < BURST_FRAMES:
            frames.append(int(12000 * math.sin(2 * math.pi * 440 * n / RATE)))
            frames.append(int(12000 * math.sin(2 * math.pi * 660 * n / RATE)))
        else:
            frames.extend((0, 0))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames.tobytes())


def read_output(path):
    """Left and right of a 16-bit stereo WAV as floats."""
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 2 or w.getsampwidth() != 2:
            raise Failure(f"{path}: expected 16-bit stereo")
        data = array.array("h", w.readframes(w.getnframes()))
    return [x / 32768 for x in data[0::2]], [x / 32768 for x in data[1::2]]


def rms(xs):
    return math.sqrt(sum(x * x for x in xs) / len(xs)) if xs else 0.0


def encode_state(raw):
    """Qtractor keeps a CLAP state as base64 of Qt's qCompress: a big-endian
    length, then zlib."""
    return base64.b64encode(struct.pack(">I", len(raw)) + zlib.compress(raw)).decode()


def decode_state(text):
    packed = base64.b64decode("".join(text.split()))
    raw = zlib.decompress(packed[4:])
    if struct.unpack(">I", packed[:4])[0] != len(raw):
        raise Failure("saved state: length does not match")
    return raw


def write_session(path, work, plugin, index, state, plugin_type="CLAP"):
    configs = ""
    if state is not None:
        configs = f'<configs><config key="state">{encode_state(state)}</config></configs>'
    path_xml = plugin.replace("&", "&amp;").replace("<", "&lt;")
    with open(path, "w") as f:
        f.write(f"""<!DOCTYPE qtractorSession>
<session name="kelvo" version="Qtractor 1.5.4">
 <properties><directory>{work}</directory><sample-rate>{RATE}</sample-rate>
  <tempo>120</tempo><ticks-per-beat>960</ticks-per-beat><beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor></properties>
 <tracks>
  <track name="fx" type="audio">
   <properties><input-bus>Master</input-bus><output-bus>Master</output-bus></properties>
   <state><mute>0</mute><solo>0</solo><record>0</record><monitor>0</monitor>
    <gain>1</gain><panning>0</panning></state>
   <clips><clip name="in">
    <properties><name>in</name><start>0</start><offset>0</offset><length>{CLIP_FRAMES}</length>
     <gain>1</gain><panning>0</panning><mute>0</mute></properties>
    <audio-clip><filename>{work}/in.wav</filename></audio-clip>
   </clip></clips>
   <plugins><plugin type="{plugin_type}"><filename>{path_xml}</filename><index>{index}</index>
    <activated>1</activated>{configs}</plugin></plugins>
  </track>
 </tracks>
</session>
""")


def saved_plugin(path):
    """(label, {parameter name: value}, state bytes or None) of the session's plug-in."""
    root = ET.parse(path).getroot()
    plugins = root.findall("./tracks/track/plugins/plugin")
    if len(plugins) != 1:
        raise Failure(f"{path}: {len(plugins)} plug-ins saved, expected 1")
    p = plugins[0]
    params = {e.get("name"): float(e.text) for e in p.findall("./params/param")}
    state = p.find("./configs/config[@key='state']")
    return (p.findtext("label", ""), params,
            decode_state(state.text) if state is not None else None)


class Jack:
    """JACK 2 from the tree, dummy backend, a server name of its own."""

    def __init__(self, runner, env, log):
        self.runner, self.env = runner, env
        self.proc = subprocess.Popen(
            ["bash", runner, "jackd", "--no-realtime", "--timeout", "10000",
             "-d", "dummy", "-r", str(RATE), "-p", "1024"],
            env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.wait_for(lambda ports: "system:playback_1" in ports, 10, "jackd")

    def ports(self):
        r = subprocess.run(["bash", self.runner, "jack_lsp"], env=self.env,
                           capture_output=True, text=True)
        return r.stdout.split() if r.returncode == 0 else []

    def wait_for(self, ready, seconds, what):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise Failure(f"jackd exited with {self.proc.returncode}")
            if ready(self.ports()):
                return
            time.sleep(0.2)
        raise Failure(f"{what} did not come up within {seconds} s")

    def transport(self, *commands):
        subprocess.run(["bash", self.runner, "jack_transport"], env=self.env, check=True,
                       input="".join(c + "\n" for c in commands), capture_output=True, text=True)

    def stop(self):
        os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait(timeout=10)


def run_qtractor(args, jack, env, session, out_wav, log):
    """Loads session, records the master output over one roll, saves, quits.
    Returns the seconds from start to exit."""
    started = time.monotonic()
    qt = subprocess.Popen(["bash", args.runner, "--preload", args.seq_shim, "qtractor", session],
                          env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        # Qtractor starts in a few seconds alone, in tens on a loaded 2-core machine.
        jack.wait_for(lambda ports: "Qtractor:Master/out_2" in ports, 90, "Qtractor")
        time.sleep(2)  # the session loads its tracks and plug-ins after its buses
        rec = subprocess.Popen(["bash", args.runner, "jack_rec", "-f", out_wav, "-d",
                                str(RECORD_SECONDS), "-b", "16",
                                "Qtractor:Master/out_1", "Qtractor:Master/out_2"],
                               env=env, stdout=log, stderr=subprocess.STDOUT)
        time.sleep(0.3)
        jack.transport("locate 0", "play")
        if rec.wait(timeout=RECORD_SECONDS + 20) != 0:
            raise Failure(f"jack_rec exited with {rec.returncode}")
        jack.transport("stop")
        saved = os.path.getmtime(session)
        qt.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 10
        while os.path.getmtime(session) == saved and time.monotonic() < deadline:
            time.sleep(0.1)
        if os.path.getmtime(session) == saved:
            raise Failure("Qtractor did not save the session on SIGUSR1")
        time.sleep(0.5)
        qt.send_signal(signal.SIGTERM)
        code = qt.wait(timeout=20)
        if code != 0:
            raise Failure(f"Qtractor exited with {code}")
    finally:
        if qt.poll() is None:
            qt.kill()
            qt.wait()
    return time.monotonic() - started


def check_output(out_wav, expect_tail):
    left, right = read_output(out_wav)
    onset = next((i for i, x in enumerate(left) if abs(x) > 0.01), None)
    if onset is None:
        raise Failure(f"{out_wav}: silent for {RECORD_SECONDS} s after the transport started")
    burst = rms(left[onset:onset + BURST_FRAMES] + right[onset:onset + BURST_FRAMES])
    # From 0.1 s after the dry burst has ended: only what the plug-in adds.
    tail = left[onset + BURST_FRAMES + RATE // 10:onset + RATE]
    if onset + RATE > len(left):
        raise Failure(f"{out_wav}: the burst came {onset / RATE:.2f} s late")
    result = {"onset_frames": onset, "burst_rms": burst, "tail_rms": rms(tail)}
    if expect_tail and result["tail_rms"] < 1e-3:
        raise Failure(f"{out_wav}: no tail after the burst ({result['tail_rms']:.2e} RMS)")
    return result


def resolve(args):
    """Makes --runner and --seq-shim absolute; returns the tree's root."""
    args.runner = os.path.abspath(args.runner)
    args.seq_shim = os.path.abspath(args.seq_shim)
    return subprocess.run(["bash", args.runner, "--root"], check=True,
                          capture_output=True, text=True).stdout.strip()


def prepare_work(work, config=""):
    """WORK afresh: a home with Qtractor's settings (autosave off, then
    `config`), a runtime folder and the input clip. Returns its absolute path."""
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    conf = os.path.join(work, "home", ".config", "rncbc.org")
    os.makedirs(conf)
    os.makedirs(os.path.join(work, "run"), mode=0o700)
    with open(os.path.join(conf, "Qtractor.conf"), "w") as f:
        f.write("[AutoSave]\nEnabled=false\n" + config)
    write_input(os.path.join(work, "in.wav"))
    return work


def qtractor_env(tree, work, platform, **more):
    """The environment for the tree's Qtractor and JACK with WORK's home."""
    # The runner finds the tree by HOME, which moves here. Qtractor hands its
    # arguments to a running Qtractor of the same user name and host, and quits:
    # a user name of its own keeps tests that run side by side apart.
    return dict(os.environ, USER=f"kelvo-qtractor-{os.getpid()}",
                KELVO_DEB13_ROOT=os.path.dirname(tree), HOME=os.path.join(work, "home"),
                XDG_CONFIG_HOME=os.path.join(work, "home", ".config"),
                XDG_RUNTIME_DIR=os.path.join(work, "run"), QT_QPA_PLATFORM=platform,
                JACK_DEFAULT_SERVER=f"kelvo-qtractor-{os.getpid()}", JACK_NO_START_SERVER="1",
                **more)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runner", required=True, help="scripts/deb13-run.sh")
    parser.add_argument("--seq-shim", required=True, help="null_alsa_seq.so")
    plugin = parser.add_mutually_exclusive_group(required=True)
    plugin.add_argument("--plugin", help="the .clap file")
    plugin.add_argument("--plugin-in-tree", help="a .clap file of the tree, relative to its root")
    parser.add_argument("--index", type=int, default=0, help="plug-in index in the file")
    parser.add_argument("--state", help="file with the plug-in's state for run 1")
    parser.add_argument("--expect-param", action="append", default=[], metavar="NAME=VALUE",
                        help="a parameter Qtractor must list with this value after both runs")
    parser.add_argument("--expect-tail", action="store_true",
                        help="the plug-in must add sound after the dry burst (a reverb)")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    tree = resolve(args)
    if args.plugin_in_tree:
        args.plugin = os.path.join(tree, args.plugin_in_tree)
    work = prepare_work(args.work)
    state = open(args.state, "rb").read() if args.state else None
    session = os.path.join(work, "session.qtr")
    write_session(session, work, os.path.abspath(args.plugin), args.index, state)

    env = qtractor_env(tree, work, "offscreen")
    report = {"plugin": args.plugin, "index": args.index, "runs": []}
    log = open(os.path.join(work, "log.txt"), "w")
    jack = None
    try:
        for run in (1, 2):
            # A JACK of its own for each run: its transport starts where the last one stopped.
            jack = Jack(args.runner, env, log)
            out_wav = os.path.join(work, f"out{run}.wav")
            seconds = run_qtractor(args, jack, env, session, out_wav, log)
            jack.stop()
            jack = None
            shutil.copy(session, os.path.join(work, f"saved{run}.qtr"))
            label, params, saved_state = saved_plugin(session)
            report["runs"].append({
                "seconds": round(seconds, 2), "label": label, "params": params,
                "state": base64.b64encode(saved_state).decode() if saved_state else None,
                "output": out_wav, **check_output(out_wav, args.expect_tail)})
        first, second = report["runs"]
        if first["state"] is None or first["state"] != second["state"]:
            raise Failure("the state saved after the reload differs from the one loaded")
        if state is not None and base64.b64decode(first["state"]) != state:
            report["state_rewritten"] = True   # the plug-in may normalise it: reported only
        for expect in args.expect_param:
            name, value = expect.split("=", 1)
            for n, run in enumerate(report["runs"], 1):
                got = run["params"].get(name)
                if got is None or abs(got - float(value)) > 1e-4 * max(1.0, abs(float(value))):
                    raise Failure(f"run {n}: parameter {name} is {got}, expected {value}")
    except (Failure, subprocess.SubprocessError, OSError, ET.ParseError) as e:
        report["error"] = str(e)
    finally:
        if jack:
            jack.stop()
        log.close()
        with open(os.path.join(work, "report.json"), "w") as f:
            json.dump(report, f, indent=1)
    print(json.dumps(report, indent=1))
    if "error" in report:
        sys.exit(f"qtractor_session: {report['error']} (log: {work}/log.txt)")


if __name__ == "__main__":
    main()
