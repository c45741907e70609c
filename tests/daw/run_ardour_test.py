#!/usr/bin/env python3
"""Ardour 7 as a real host for the built plug-in, headless.

Scans the plug-in with Ardour's VST scanner (and, on x86_64, MusE's), builds a
session with the phaser on a stereo track behind a test signal that restarts
with the transport, selects a factory program and sets three parameters, saves,
reloads the session in a new process, checks every parameter value, exports the
master bus and compares it with what vst2-render makes of the same signal,
program and parameters. Before that, each choice control is stepped through
its range in Ardour, which must select every choice in order, and two more
exports hear LFO Division 1/8 with 4 and then 8 stages chosen on those
controls. ARM builds run Ardour's own ARM binaries under qemu-user from the
sysroot that scripts/setup-daw.sh unpacks.

With --format lv2 the same scene runs with the LV2 bundle instead (Ardour
finds it through LV2_PATH, takes the program as an LV2 preset and sets the
parameters in their own units); the export is compared with the lilv test
host's render (lv2-render), which must itself equal vst2-render's.

With --format vst3 it runs with the VST3 bundle: Ardour's VST3 scanner
indexes it (and so shows which architecture folder it loads), Ardour lists
the factory programs as presets and sets the parameters in their own units;
the export is compared with our VST3 host's render (vst3-render), which must
itself equal vst2-render's.

Exit status 0 when every check passed; the last line counts them.
"""

import argparse
import array
import base64
import hashlib
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lv2"))
from jack_server import jack_server  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LUA = os.path.join(HERE, "ardour")

# The product's identity and parameter names, as a host must see them.
EFFECT_NAME = "Kelvo Phaser"
VENDOR = "Tandrel"
UNIQUE_ID = int.from_bytes(b"kvlo", "big")
PARAMETER_NAMES = ["Stages", "Manual", "Spread", "Feedback", "LFO Speed", "LFO Depth", "Mix",
                   "LFO Sync", "Stereo", "LFO Waveform", "LFO Division"]
CHOICE_RANGES = {"Stages": 1, "LFO Sync": 1, "LFO Waveform": 1, "LFO Division": 19}
BYPASS_INDEX = len(PARAMETER_NAMES)  # the VST3 build's Bypass, as Ardour numbers it

# The scene: a program, then three parameters on top (index -> normalised value).
PROGRAM = "Aliens"
SETTINGS = {7: 1.0,        # LFO Sync ON: the LFO restarts with the transport
            10: 14 / 19,   # LFO Division 1/4: one cycle a beat
            1: 0.125}      # Manual 2000 Hz
FREE_SETTINGS = {7: 0.0}   # LFO Sync OFF: free-running, phase depends on history
# The same scene for the LV2 build, whose ports take plain values:
# index -> (port symbol, plain value, vst2-render's --set for the same value).
LV2_SETTINGS = {7: ("sync", 1.0, "LFO Sync=ON"),
                10: ("div", 14.0, "LFO Division=1/4"),
                1: ("frequency", 2000.0, "Manual=2000")}
LV2_FREE_SETTINGS = {7: 0.0}
TEMPO = 125.0              # not Ardour's default 120, which the effect assumes without one
RATE = 48000
# Ardour's period, instead of its default 1024. The effect's coefficient
# updates fall every 48 samples counted from its last prepare, and Ardour runs
# blocks for however long the transport stands still before the export, so
# only a period that is a multiple of 48 puts an update on the transport start
# as in vst2-render's run from sample 0 (with 1024, exports of one session
# differ from run to run). 1200 is also a multiple of the 12 samples of
# Ardour's 1/1920-beat position step at 125 BPM, so every block start it
# reports is an exact musical position, and vst2-render --block 1200 sees the
# same block starts and positions.
PERIOD = 1200
EXPORT_FRAMES = 3 * RATE
MAX_LAG = 4096             # alignment searched within +-MAX_LAG samples
INPUT_FRAMES = EXPORT_FRAMES + MAX_LAG
EXPORT_PRESET = "0d6c7a5e-2b8f-4c1d-8e3a-7f9b1a2c4d50"  # ardour/export/kelvo-float.preset

# Bound on |Ardour export - vst2-render| after alignment. Both run the same
# library on the same processor with the same blocks, positions and update
# grid; the one state that differs at the transport start is the residue of
# the effect's +-1e-13 denormal guard that Ardour's silent blocks before the
# transport start leave in the all-pass states (vst2-render starts from 0). At
# most it flips the rounding of a sample by one unit in the last place
# (6e-8 near full scale), which the feedback loop (gain at most
# 1 / (1 - 0.99) = 100) can grow to 6e-6. The smallest real timing error, an
# update grid off by one sample, moves samples of this scene by 1.2e-2 or more.
SAMPLE_BOUND = 1e-4

DEB_ARCH = {"aarch64": "arm64", "armhf": "armhf"}
# A 32-bit program under qemu-user cannot list folders of a 64-bit ext4 file
# system (its directory offsets do not fit in 32 bits), so armhf Ardour's
# lilv would find no LV2 bundle there; a tmpfs folder lists fine.
SMALL_OFFSETS_DIR = "/dev/shm"
cleanups = []
QEMU = {"aarch64": "qemu-aarch64", "armhf": "qemu-arm"}
# What Ardour's scanner records as the machine (uname), qemu-arm's being an ARMv7.
SCANNER_ARCH = {"x86_64": "x86_64", "aarch64": "aarch64", "armhf": "armv7l"}
# The folder of a VST3 bundle that holds each architecture's library.
VST3_ARCH_FOLDER = {"x86_64": "x86_64-linux", "aarch64": "aarch64-linux", "armhf": "armv7l-linux"}
VERSION = "2.0.2"


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print(f"ok    {what}" + (f": {detail}" if detail else ""), flush=True)
        else:
            self.failed += 1
            print(f"FAIL  {what}" + (f": {detail}" if detail else ""), flush=True)
        return ok


class KilledBySignal(RuntimeError):
    pass


def run(command, env, what, timeout=600):
    started = time.monotonic()
    result = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, timeout=timeout)
    print(f"      {what}: {time.monotonic() - started:.1f} s", flush=True)
    if result.returncode != 0:
        print(result.stdout)
        failure = KilledBySignal if result.returncode < 0 else RuntimeError
        raise failure(f"{what} exited with {result.returncode}")
    return result.stdout


# Ardour 7.3's luasession now and then dies by a signal in its own code after
# the work is done: freeing an export channel (~PortExportChannel, "free():
# invalid pointer") and Lua's collector destroying a Route after the session
# has closed (seen under gdb and glibc's malloc checks, with the plug-in's
# calls logged as ordinary; valgrind finds no bad access by the plug-in). A step
# that dies so runs again from the same files. A plug-in crash that repeats
# still fails, and every check still runs on the step's one complete result.
ARDOUR_ATTEMPTS = 5


class Ardour:
    """Ardour's scanner and Lua session tool, native or under qemu-user."""

    def __init__(self, arch, sysroot, home, lv2_path="", vst3_path=""):
        self.arch = arch
        self.sysroot = sysroot
        self.env = dict(os.environ)
        self.env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "LXVST_PATH": os.path.join(home, "plugins"),
            # Nothing but our plug-in: no other LV2, no LADSPA, VST3 or Windows VST.
            "LV2_PATH": lv2_path, "LADSPA_PATH": "", "VST3_PATH": vst3_path, "VST_PATH": "",
        })
        self.guest_env = {
            "LD_LIBRARY_PATH": "/usr/lib/ardour7",
            "ARDOUR_DATA_PATH": "/usr/share/ardour7",
            "ARDOUR_CONFIG_PATH": "/etc/ardour7",
            "ARDOUR_DLL_PATH": "/usr/lib/ardour7",
            "VAMP_PATH": "/usr/lib/ardour7/vamp",
        }

    def command(self, program):
        if self.sysroot is None:
            return [os.path.join("/usr/lib/ardour7", program)]
        command = [QEMU[self.arch], "-L", self.sysroot]
        for key, value in self.guest_env.items():
            command += ["-E", f"{key}={value}"]
        return command + [os.path.join(self.sysroot, "usr/lib/ardour7", program)]

    def environment(self):
        if self.sysroot is not None:
            return self.env
        env = dict(self.env)
        env.update(self.guest_env)
        return env

    def scan(self, plugin):
        return run(self.command("ardour-vst-scanner") + ["-v", "-f", plugin],
                   self.environment(), "ardour-vst-scanner")

    def scan_vst3(self, bundle):
        return run(self.command("ardour-vst3-scanner") + ["-v", "-f", bundle],
                   self.environment(), "ardour-vst3-scanner")

    def lua(self, script, args, what, changes=()):
        """Runs a session script; `changes` are the folders it writes, put
        back as they were before each retry."""
        kept = []
        for folder in changes:
            copy = folder + ".before"
            shutil.rmtree(copy, ignore_errors=True)
            if os.path.isdir(folder):
                shutil.copytree(folder, copy, symlinks=True)
            kept.append((folder, copy))
        command = self.command("luasession") + [os.path.join(LUA, script)] + [str(a) for a in args]
        for attempt in range(1, ARDOUR_ATTEMPTS + 1):
            try:
                return run(command, self.environment(), what)
            except KilledBySignal:
                if attempt == ARDOUR_ATTEMPTS:
                    raise
                print(f"      Ardour died by a signal; attempt {attempt + 1} of {ARDOUR_ATTEMPTS}",
                      flush=True)
                for folder, copy in kept:
                    shutil.rmtree(folder, ignore_errors=True)
                    if os.path.isdir(copy):
                        shutil.copytree(copy, folder, symlinks=True)


# ----------------------------------------------------------------- sound files

def read_float_wav(path):
    """(channels, rate, list of per-channel arrays) of a 32-bit float WAV."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path} is not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the sub-format names the coding
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            samples = array.array("f")
            samples.frombytes(body[:len(body) // 4 * 4])
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None or fmt[0] != 3 or fmt[3] != 32:
        raise ValueError(f"{path} is not 32-bit float WAV: {fmt}")
    channels = fmt[1]
    if sys.byteorder != "little":
        samples.byteswap()
    return channels, fmt[2], [samples[c::channels] for c in range(channels)]


def find_lag(reference, test):
    """Lag d with test[n + d] best matching reference[n], within +-MAX_LAG."""
    start, width = MAX_LAG, 512
    window = reference[start:start + width]
    best = None
    for lag in sorted(range(-MAX_LAG, MAX_LAG + 1), key=abs):
        segment = test[start + lag:start + lag + width]
        if len(segment) < width:
            continue
        distance = sum(abs(a - b) for a, b in zip(window, segment))
        if best is None or distance < best[0]:
            best = (distance, lag)
            if distance == 0.0:
                break
    return best[1]


def compare(reference, test, lag):
    """Largest |test[n + lag] - reference[n]| over the overlap, and the overlap length."""
    worst, count = 0.0, 0
    for ref, tst in zip(reference, test):
        first = max(0, -lag)
        last = min(len(ref), len(tst) - lag)
        for n in range(first, last):
            d = abs(tst[n + lag] - ref[n])
            if not d <= worst:  # also catches NaN
                worst = d if d == d else math.inf
        count = max(count, last - first)
    return worst, count


def rms(channels):
    total = sum(v * v for ch in channels for v in ch)
    return math.sqrt(total / sum(len(ch) for ch in channels))


# ------------------------------------------------------------- state chunks

def chunk_values(chunk):
    """[(key, normalised value)] of an MPCP state chunk of version 2 or later."""
    if chunk[:4] != b"MPCP":
        raise ValueError("not an MPCP chunk")
    version, count = struct.unpack("<II", chunk[4:12])
    if version < 2:
        raise ValueError(f"chunk version {version}")
    pos, values = 12, []
    for _ in range(count):
        length = chunk[pos]
        key = chunk[pos + 1:pos + 1 + length].decode()
        _, normalised = struct.unpack("<ff", chunk[pos + 1 + length:pos + 9 + length])
        values.append((key, normalised))
        pos += 9 + length
    return values


def vst3_component_state(container):
    """The component's state inside the preset-file container Ardour keeps a
    VST3 plug-in's state in: "VST3", version, class ID, the offset of a
    "List" of (chunk ID, offset, size) entries; the component's is "Comp"."""
    if container[:4] != b"VST3":
        raise ValueError("not a VST3 state container")
    (list_at,) = struct.unpack_from("<q", container, 40)
    if container[list_at:list_at + 4] != b"List":
        raise ValueError("VST3 state container without its chunk list")
    (count,) = struct.unpack_from("<i", container, list_at + 4)
    for k in range(count):
        at = list_at + 8 + 20 * k
        offset, size = struct.unpack_from("<qq", container, at + 4)
        if container[at:at + 4] == b"Comp":
            return container[offset:offset + size]
    raise ValueError("no component state in the VST3 state container")


def lv2_state_file(session_file, processor):
    """The state.ttl in which Ardour saved an LV2 processor's state."""
    return os.path.join(os.path.dirname(session_file), "plugins", processor.get("id"),
                        processor.find("lv2").get("state-dir"), "state.ttl")


def session_chunk(session_file):
    """The phaser's state chunk as Ardour saved it with the session, and the
    program (VST 2.x) or preset (LV2, VST3) it names."""
    root = ET.parse(session_file).getroot()
    for processor in root.iter("Processor"):
        if processor.get("name") != EFFECT_NAME:
            continue
        if processor.get("type") == "vst3":
            chunk = processor.find(".//chunk")
            labels = [e.get("last-preset-label") for e in processor.iter() if e.get("last-preset-label")]
            if chunk is not None and chunk.text:
                return vst3_component_state(base64.b64decode(chunk.text)), (labels or [None])[0]
        if processor.get("type") == "lxvst":
            chunk = processor.find("lxvst/chunk")
            if chunk is not None and chunk.text:
                return base64.b64decode(chunk.text), chunk.get("program")
        if processor.get("type") == "lv2":
            # The LV2 state goes to a Turtle file of the session's, the chunk
            # as base64 under the plug-in's state key.
            with open(lv2_state_file(session_file, processor)) as f:
                match = re.search(r'<urn:tandrel:kelvo-phaser#state>\s+"""([^"]*)"""', f.read())
            if match:
                return base64.b64decode(match.group(1)), processor.find("lv2").get("last-preset-label")
    raise ValueError(f"no {EFFECT_NAME} chunk in {session_file}")


def read_values(path):
    """{index: (name, normalised value)} as the session scripts write them."""
    values = {}
    with open(path) as f:
        for line in f:
            index, name, value = line.rstrip("\n").split("\t")
            values[int(index)] = (name, float(value))
    return values


def as_float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


# Normalised to plain for the product's parameters, which all map linearly,
# as 32-bit floats: what Ardour shows of an LV2 port.
PLAIN_RANGES = [(0, 1), (0, 16000), (0, 100), (-100, 100), (0, 25), (0, 100), (0, 100), (0, 1),
                (-100, 100), (0, 1), (0, 19)]
CHOICES = {0, 7, 9, 10}


def plain_value(index, normalised):
    low, high = PLAIN_RANGES[index]
    if index in CHOICES:
        return float(math.floor(normalised * high + 0.5))
    return as_float32(low + normalised * (high - low))


def settings_text(settings):
    return ",".join(f"{i}={v!r}" for i, v in settings.items()) or "-"


def read_walk(path):
    """{index: [(control value, the plug-in's normalised value)]} as
    common.walk_controls writes them, in step order."""
    steps = {}
    with open(path) as f:
        for line in f:
            index, value, held = line.rstrip("\n").split("\t")
            steps.setdefault(int(index), []).append((float(value), float(held)))
    return steps


def check_choice_controls(checks, walk_file, described):
    """Stepping each choice parameter's control in Ardour from one end to the
    other must pass through every choice of the plug-in's, in order. Returns
    {index: {choice name: the first control value that selects it}}."""
    picks = {}
    for index, walked in sorted(read_walk(walk_file).items()):
        names = described[index]["choices"]
        chosen = [int(plain_value(index, held)) for _, held in walked]
        passed = [names[c] for n, c in enumerate(chosen) if n == 0 or c != chosen[n - 1]]
        checks.check(chosen == sorted(chosen) and passed == names,
                     f"stepping Ardour's {described[index]['name']} control selects every choice in order",
                     f"{len(walked)} steps: {' '.join(passed)}")
        picks[index] = {}
        for (value, _), c in zip(walked, chosen):
            picks[index].setdefault(names[c], value)
    return picks


# -------------------------------------------------------------------- steps

def check_scan(checks, ardour, plugin, arch):
    ardour.scan(plugin)
    digest = hashlib.sha1(plugin.encode()).hexdigest()
    folder = os.path.join(ardour.env["XDG_CACHE_HOME"], "ardour7", "vst")
    # The suffix names the host build: -x64 on x86_64, -x86 on both ARM builds.
    caches = [f for f in os.listdir(folder)] if os.path.isdir(folder) else []
    caches = [f for f in caches if f.startswith(digest + "-") and f.endswith(".v2i")]
    if not checks.check(len(caches) == 1, "scanner wrote one cache file named by the path's SHA-1",
                        ", ".join(caches) or f"nothing in {folder}"):
        return
    root = ET.parse(os.path.join(folder, caches[0])).getroot()
    info = root.find("VST2Info")
    expected = {"name": EFFECT_NAME, "creator": VENDOR, "id": str(UNIQUE_ID), "n_inputs": "2",
                "n_outputs": "2", "category": "Effect", "is_instrument": "0",
                "can_process_replace": "1", "has_editor": "0"}
    seen = {key: info.get(key) for key in expected} if info is not None else {}
    checks.check(seen == expected, "scanner cache: identity and channels", str(seen))
    checks.check(root.get("arch") == SCANNER_ARCH[arch] and root.get("binary") == plugin,
                 "scanner cache: binary and architecture", f"{root.get('binary')} {root.get('arch')}")


def check_muse(checks, plugin, work):
    out = os.path.join(work, "muse.xml")
    open(out, "w").close()  # the scanner writes only into a file that exists
    command = ["muse_plugin_scan", "-t", "16", "-f", plugin, "-o", out, "-p"]  # 16: Linux VST
    run(command, dict(os.environ, HOME=work), "muse_plugin_scan")
    root = ET.parse(out).getroot()
    entry = root.find("plugin")
    if not checks.check(entry is not None, "MusE found the plug-in"):
        return
    seen = {tag: entry.findtext(tag) for tag in ("name", "maker", "uniqueID", "inports", "outports",
                                                  "ctlInports")}
    expected = {"name": EFFECT_NAME, "maker": VENDOR, "uniqueID": str(UNIQUE_ID), "inports": "2",
                "outports": "2", "ctlInports": str(len(PARAMETER_NAMES))}
    checks.check(seen == expected, "MusE: identity and port counts", str(seen))
    controls = [p for p in entry.findall("port") if p.get("name")]
    names = [p.get("name") for p in controls]
    checks.check(names == PARAMETER_NAMES, "MusE: parameter names in index order", str(names))
    ranges = {p.get("name"): (p.findtext("min"), p.findtext("max"), p.findtext("step"))
              for p in controls if p.get("name") in CHOICE_RANGES}
    expected_ranges = {name: ("0", str(top), "1") for name, top in CHOICE_RANGES.items()}
    checks.check(ranges == expected_ranges, "MusE: choice parameters as integer ranges", str(ranges))


def check_vst3_scan(checks, ardour, bundle, arch, class_id):
    ardour.scan_vst3(bundle)
    # The cache is named by the library's path, in the folder for this architecture.
    module = os.path.join(bundle, "Contents", VST3_ARCH_FOLDER[arch], "kelvophaser.so")
    folder = os.path.join(ardour.env["XDG_CACHE_HOME"], "ardour7", "vst")
    caches = [f for f in os.listdir(folder)] if os.path.isdir(folder) else []
    caches = [f for f in caches if f.endswith(".v3i")]
    if not checks.check(caches == [hashlib.sha1(module.encode()).hexdigest() + ".v3i"],
                        f"VST3 scanner indexed the library in the {VST3_ARCH_FOLDER[arch]} folder",
                        ", ".join(caches) or f"nothing in {folder}"):
        return
    root = ET.parse(os.path.join(folder, caches[0])).getroot()
    info = root.find("VST3Info")
    expected = {"uid": class_id, "name": EFFECT_NAME, "vendor": VENDOR, "category": "Fx|Modulation",
                "version": VERSION, "n_inputs": "2", "n_outputs": "2", "n_aux_inputs": "0",
                "n_aux_outputs": "0", "n_midi_inputs": "0", "n_midi_outputs": "0"}
    seen = {key: info.get(key) for key in expected} if info is not None else {}
    checks.check(seen == expected, "VST3 scanner cache: identity and channels", str(seen))
    checks.check(root.get("module") == module and root.get("bundle") == bundle,
                 "VST3 scanner cache: bundle and library", f"{root.get('bundle')} {root.get('module')}")


def render(args, work, name, extra):
    out = os.path.join(work, name + ".wav")
    command = args.emulator + [args.render, "render", args.vst_plugin, os.path.join(work, "input.wav"),
                               out, "--tempo", repr(TEMPO), "--play", "--block", str(PERIOD),
                               "--tail", "0"]
    run(command + extra, None, "vst2-render " + name)
    return out


def render_vst3(args, work, name, extra):
    out = os.path.join(work, name + ".wav")
    command = args.emulator + [args.vst3_render, args.plugin, os.path.join(work, "input.wav"), out,
                               "--tempo", repr(TEMPO), "--play", "--block", str(PERIOD)]
    run(command + extra, None, "vst3-render " + name)
    return out


def render_lv2(args, work, name, extra):
    out = os.path.join(work, name + ".wav")
    command = args.emulator + [args.lv2_render, args.plugin, os.path.join(work, "input.wav"), out,
                               "--tempo", repr(TEMPO), "--play", "--block", str(PERIOD)]
    run(command + extra, None, "lv2-render " + name)
    return out


def saved_session(args, ardour, checks, work, home):
    """A session an earlier build saved, loaded with this build: every value
    as saved, and with LFO Sync switched on the export equals what
    vst2-render makes of the saved chunk with the same switch."""
    lv2 = args.format == "lv2"
    print(f"== {args.arch}: session saved by an earlier build ({args.saved_session})", flush=True)
    session = os.path.join(work, "session")
    shutil.copytree(args.saved_session, session)
    saved, program = session_chunk(os.path.join(session, "phaser.ardour"))
    saved_values = chunk_values(saved)
    if lv2:  # the preset the session names is still one of the bundle's
        root = ET.parse(os.path.join(session, "phaser.ardour")).getroot()
        named = [e.get("last-preset-uri") for e in root.iter("lv2") if e.get("last-preset-uri")]
        with open(os.path.join(args.plugin, "manifest.ttl")) as f:
            manifest = f.read()
        checks.check(bool(named) and all(f"<{uri}>\n    a pset:Preset" in manifest for uri in named),
                     "the preset URI the session names is a preset of this bundle", ", ".join(named))
    ardour.lua("write_signal.lua",
               [os.path.join(home, "config/ardour7/scripts/kelvo_test_signal.lua"),
                os.path.join(work, "input.wav"), RATE, INPUT_FRAMES], "test signal")

    values = os.path.join(work, "values-reloaded.txt")
    exports = os.path.join(work, "exports")
    sync_on = {7: 1.0}  # LFO Sync ON: normalised and plain alike
    ardour.lua("reload_and_export.lua",
               [session, "phaser", RATE, PERIOD, values, exports, EXPORT_FRAMES, EXPORT_PRESET,
                "synced", settings_text(sync_on)],
               "load, export, save", changes=[session, exports])
    reloaded = read_values(values)
    shown = [v for _, v in saved_values]
    if lv2:
        shown = [plain_value(i, v) for i, (_, v) in enumerate(saved_values)]
    checks.check([reloaded[i][0] for i in sorted(reloaded)] == PARAMETER_NAMES
                 and [reloaded[i][1] for i in sorted(reloaded)] == shown,
                 f"every value of the saved {args.format} state came back", f"program {program}")
    resaved, _ = session_chunk(os.path.join(session, "phaser.ardour"))
    expected = [(key, 1.0 if i in sync_on else v) for i, (key, v) in enumerate(saved_values)]
    checks.check(chunk_values(resaved) == expected, "saved again, the state holds the same values "
                 "and the switch made after loading")

    chunk_file = os.path.join(work, "saved-chunk.bin")
    with open(chunk_file, "wb") as f:
        f.write(saved)
    reference = render(args, work, "render-saved-state",
                       ["--state-in", chunk_file, "--set-normalized", "7=1.0"])
    _, _, expected_audio = read_float_wav(reference)
    _, _, synced = read_float_wav(os.path.join(exports, "synced", "export.wav"))
    lag = find_lag(expected_audio[0], synced[0])
    worst, overlap = compare(expected_audio, synced, lag)
    checks.check(abs(lag) < MAX_LAG and overlap >= EXPORT_FRAMES - MAX_LAG and worst <= SAMPLE_BOUND,
                 "the export equals vst2-render's of the saved state once aligned",
                 f"lag {lag}, {overlap} frames, largest difference {worst:.3g}")
    _, _, dry = read_float_wav(os.path.join(work, "input.wav"))
    moved, _ = compare(dry, synced, lag)
    checks.check(moved > 0.01, "the export is phased, not the dry signal", f"largest change {moved:.3g}")


LV2_SYMBOLS = ["stages", "frequency", "spread", "fb", "speed", "amount", "mix", "sync", "stereo", "waveform",
               "div"]


def check_state_elsewhere(checks, args, work, session_file, lv2_path):
    """Ardour saves an LV2 plug-in's state without its port values (they are
    in the session), so a host that opens that state file alone (jalv -l, or
    lilv) shows every control at its default. The plug-in must then play what
    those controls say; with the controls Ardour showed, what they say."""
    state_file = session_state_file(session_file)
    chunk, _ = session_chunk(session_file)
    defaults = read_float_wav(render_lv2(args, work, "defaults", []))[2]
    opened = read_float_wav(render_lv2(args, work, "ardour-state", ["--state-file", state_file]))[2]
    checks.check(opened == defaults, "Ardour's state opened with the controls at their defaults "
                 "plays the defaults, as those controls say")
    shown = []
    for index, (_, normalised) in enumerate(chunk_values(chunk)):
        shown += ["--set", f"{LV2_SYMBOLS[index]}={plain_value(index, normalised)!r}"]
    as_shown = read_float_wav(render_lv2(args, work, "ardour-state-shown", shown + ["--state-file", state_file]))[2]
    without = read_float_wav(render_lv2(args, work, "ardour-controls", shown))[2]
    checks.check(as_shown == without and as_shown != defaults,
                 "with the controls Ardour showed it plays them, state or no state")
    if args.arch == "x86_64":
        check_jalv_opens(checks, state_file, lv2_path)


def session_state_file(session_file):
    """The state.ttl of the phaser that the session names."""
    root = ET.parse(session_file).getroot()
    for processor in root.iter("Processor"):
        if processor.get("name") == EFFECT_NAME and processor.get("type") == "lv2":
            return lv2_state_file(session_file, processor)
    raise ValueError(f"no {EFFECT_NAME} LV2 state in {session_file}")


def check_bypass_reopens(checks, ardour, session, work):
    """A session saved with the VST3 build's Bypass on: the plug-in's own
    state says so, and reopened in a new process the plug-in is bypassed."""
    saved, _ = session_chunk(os.path.join(session, "phaser.ardour"))
    checks.check(saved[-8:] == b"MPCV\x01\x00\x00\x00", "the state Ardour saved with Bypass on carries it",
                 saved[-8:].hex())
    values = os.path.join(work, "values-bypassed.txt")
    ardour.lua("reload_and_export.lua",
               [session, "phaser", RATE, PERIOD, values, os.path.join(work, "no-exports"), EXPORT_FRAMES,
                EXPORT_PRESET], "reload the session saved bypassed", changes=[session])
    shown = read_values(values).get(BYPASS_INDEX)
    checks.check(shown is not None and shown[1] == 1.0, "saved with Bypass on, reopened with Bypass on", str(shown))
    reopened, _ = session_chunk(os.path.join(session, "phaser.ardour"))
    checks.check(reopened[-8:] == saved[-8:], "and saved again, still bypassed", reopened[-8:].hex())


def check_jalv_opens(checks, state_file, lv2_path):
    """jalv -l with Ardour's state folder, under a JACK server of its own."""
    with jack_server(dict(os.environ, LV2_PATH=lv2_path + ":/usr/lib/lv2"), RATE, "kelvo-ardour") as env:
        result = subprocess.run(["jalv", "-l", os.path.dirname(state_file), "urn:tandrel:kelvo-phaser"],
                                input="controls\n", capture_output=True, text=True, env=env, timeout=60)
    shown = dict(re.findall(r"^(?:> )?(\w+) = ([-\d.]+)$", result.stdout, re.M))
    checks.check(result.returncode == 0 and shown.get("frequency") == "1000.000000",
                 "jalv opens Ardour's state, shows the defaults and quits cleanly",
                 f"exit {result.returncode}, {shown}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--arch", required=True, choices=["x86_64", "aarch64", "armhf"])
    parser.add_argument("--format", choices=["vst2", "lv2", "vst3"], default="vst2")
    parser.add_argument("--plugin", required=True,
                        help="the built kelvophaser-ARCH.so, or with --format lv2 or vst3 the bundle")
    parser.add_argument("--render", required=True, help="the built vst2-render of the same ARCH")
    parser.add_argument("--vst-plugin", help="with --format lv2 or vst3: the VST 2.x library it is compared with")
    parser.add_argument("--lv2-render", help="with --format lv2: the built lv2-render of the same ARCH")
    parser.add_argument("--vst3-render", help="with --format vst3: the built vst3-render of the same ARCH")
    parser.add_argument("--emulator", default="",
                        help="how to run ARCH programs here (CMAKE_CROSSCOMPILING_EMULATOR, ';'-separated)")
    parser.add_argument("--sysroot", help="Ardour for ARCH unpacked by scripts/setup-daw.sh "
                        "(default: $KELVO_DAW_ROOT/DEBARCH, KELVO_DAW_ROOT=~/.cache/kelvo-daw)")
    parser.add_argument("--work", required=True, help="scratch folder, emptied first")
    parser.add_argument("--recorder", help="tests/daw/call_recorder module: Ardour then loads it, "
                        "and it writes every call to the plug-in into WORK/calls.log")
    parser.add_argument("--saved-session", help="a session folder an earlier build saved "
                        "(tests/daw/fixtures): loaded with this build's plug-in instead of a new one")
    args = parser.parse_args()
    args.emulator = [part for part in re.split(r"[; ]", args.emulator) if part]
    args.plugin = os.path.abspath(args.plugin)
    lv2 = args.format == "lv2"
    vst3 = args.format == "vst3"
    if lv2 and not (args.vst_plugin and args.lv2_render):
        parser.error("--format lv2 needs --vst-plugin and --lv2-render")
    if vst3 and not (args.vst_plugin and args.vst3_render):
        parser.error("--format vst3 needs --vst-plugin and --vst3-render")
    args.vst_plugin = os.path.abspath(args.vst_plugin) if lv2 or vst3 else args.plugin
    # LV2 ports and Ardour's VST3 parameters take plain values.
    plain = lv2 or vst3
    settings = {i: value for i, (_, value, _) in LV2_SETTINGS.items()} if plain else SETTINGS
    free_settings = LV2_FREE_SETTINGS if lv2 else FREE_SETTINGS

    sysroot = None
    if args.arch != "x86_64":
        root = args.sysroot or os.path.join(
            os.environ.get("KELVO_DAW_ROOT", os.path.expanduser("~/.cache/kelvo-daw")),
            DEB_ARCH[args.arch])
        sysroot = os.path.abspath(root)
        if not os.path.exists(os.path.join(sysroot, "usr/lib/ardour7/luasession")):
            sys.exit(f"no Ardour for {args.arch} in {sysroot}: run scripts/setup-daw.sh")
    elif not os.path.exists("/usr/lib/ardour7/luasession"):
        sys.exit("Ardour 7 is not installed: run scripts/setup-daw.sh")

    started = time.monotonic()
    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    for folder in ("plugins", "config/ardour7/scripts", "config/ardour7/export", "cache", "data"):
        os.makedirs(os.path.join(home, folder))
    shutil.copy(os.path.join(LUA, "kelvo_test_signal.lua"), os.path.join(home, "config/ardour7/scripts"))
    for name in os.listdir(os.path.join(LUA, "export")):
        shutil.copy(os.path.join(LUA, "export", name), os.path.join(home, "config/ardour7/export"))

    lv2_path = os.path.join(home, "lv2" if lv2 else "vst3")
    if plain and args.arch == "armhf" and os.path.isdir(SMALL_OFFSETS_DIR):
        lv2_path = os.path.join(SMALL_OFFSETS_DIR, f"kelvo-{args.format}-{os.getpid()}")
        shutil.rmtree(lv2_path, ignore_errors=True)
        cleanups.append(lambda: shutil.rmtree(lv2_path, ignore_errors=True))
    bundle = os.path.join(lv2_path, os.path.basename(args.plugin.rstrip("/")))
    if plain:
        shutil.copytree(args.plugin, bundle)
    if vst3:
        # Ardour trusts its cache only for a library older than the cache.
        hour_ago = time.time() - 3600
        for folder, _, files in os.walk(bundle):
            for name in files + [""]:
                os.utime(os.path.join(folder, name), (hour_ago, hour_ago))
    elif not lv2:
        # Ardour trusts its cache only for a plug-in file older than the cache,
        # in whole seconds: the copy it scans is made an hour old.
        scanned = os.path.join(home, "plugins", os.path.basename(args.plugin))
        shutil.copy(args.recorder or args.plugin, scanned)
        hour_ago = time.time() - 3600
        os.utime(scanned, (hour_ago, hour_ago))

    ardour = Ardour(args.arch, sysroot, home, lv2_path if lv2 else "", lv2_path if vst3 else "")
    if args.recorder:
        ardour.env["CALL_RECORDER_TARGET"] = args.plugin
        ardour.env["CALL_RECORDER_LOG"] = os.path.join(work, "calls.log")
    checks = Checks()

    if lv2:
        print(f"== {args.arch}: LV2 bundle in {lv2_path}, found by Ardour at start", flush=True)
    elif vst3:
        print(f"== {args.arch}: scanning the VST3 bundle", flush=True)
        with open(os.path.join(bundle, "Contents", "Resources", "moduleinfo.json")) as f:
            class_id = json.load(f)["Classes"][0]["CID"]
        check_vst3_scan(checks, ardour, bundle, args.arch, class_id)
    else:
        print(f"== {args.arch}: scanning", flush=True)
        check_scan(checks, ardour, scanned, args.arch)
        if args.arch == "x86_64":
            check_muse(checks, args.plugin, work)
        else:
            print("      MusE cross-check: x86_64 only (its ARM build would need a second Qt sysroot)")

    if args.saved_session:
        saved_session(args, ardour, checks, work, home)
        print(f"== {args.arch}: {time.monotonic() - started:.1f} s in all", flush=True)
        print(f"{checks.passed} passed, {checks.failed} failed")
        return 0 if checks.failed == 0 else 1

    print(f"== {args.arch}: session with '{PROGRAM}' and {settings_text(settings)}", flush=True)
    session = os.path.join(work, "session")
    created_values = os.path.join(work, "values-created.txt")
    presets = os.path.join(work, "presets.txt")
    # The VST 2.x choice controls are walked step by step in Ardour first.
    walk = os.path.join(work, "walk.txt")
    walk_args = [] if plain else ["-", walk, ",".join(str(i) for i in sorted(CHOICES))]
    ardour.lua("create_session.lua",
               [session, "phaser", RATE, PERIOD, TEMPO, PROGRAM, settings_text(settings), created_values,
                os.path.join(home, "config/ardour7/scripts/kelvo_test_signal.lua"),
                os.path.join(work, "input.wav"), INPUT_FRAMES, {"lv2": "LV2", "vst3": "VST3"}.get(args.format, "LXVST")]
               + ([presets] if vst3 else []) + walk_args,
               "create and save session", changes=[session])
    created = read_values(created_values)
    names = [created[i][0] for i in sorted(created)]
    # A VST3 plug-in's bypass parameter follows; its program change is Ardour's presets.
    checks.check(names == PARAMETER_NAMES + (["Bypass"] if vst3 else []),
                 "Ardour shows the parameter names in index order", "" if names == PARAMETER_NAMES else str(names))
    if not lv2:
        info = json.loads(run(args.emulator + [args.render, "info", "--json", args.vst_plugin], None,
                              "vst2-render info"))
        program_names = [p["name"] for p in info["programs"]]
    if vst3:
        with open(presets) as f:
            listed = f.read().splitlines()
        checks.check(listed == program_names and len(listed) == 10,
                     "Ardour lists the ten factory programs as presets, in order", str(listed))
    took = {i: (as_float32(v), created[i][1]) for i, v in settings.items()}
    checks.check(all(a == b for a, b in took.values()), "the three parameters took", str(took))

    # Choices made on Ardour's controls by what the plug-in shows: LFO
    # Division 1/8 with 4 stages, then 8 stages; each export after the last.
    picks = []
    if not plain:
        chosen = check_choice_controls(checks, walk, {p["index"]: p for p in info["parameters"]})
        wanted = [("eighth", {10: "1/8", 0: "4"}), ("eight-stages", {0: "8"})]
        if checks.check(all(text in chosen.get(i, {}) for _, w in wanted for i, text in w.items()),
                        "Ardour's controls reach LFO Division 1/8 and both stage counts"):
            picks = [(label, {i: chosen[i][text] for i, text in w.items()},
                      [f"{PARAMETER_NAMES[i]}={text}" for i, text in w.items()]) for label, w in wanted]

    saved, program = session_chunk(os.path.join(session, "phaser.ardour"))
    saved_values = chunk_values(saved)
    saved_as_shown = [v for _, v in saved_values]
    if plain:  # Ardour shows LV2 ports and VST3 parameters as plain values
        saved_as_shown = [plain_value(i, v) for i, (_, v) in enumerate(saved_values)]
    checks.check(saved_as_shown == [created[i][1] for i in sorted(created)][:len(PARAMETER_NAMES)],
                 "the session holds the plug-in's chunk with every value",
                 f"program {program}, {len(saved)} bytes")

    print(f"== {args.arch}: reload in a new process and export", flush=True)
    reloaded_values = os.path.join(work, "values-reloaded.txt")
    exports = os.path.join(work, "exports")
    # VST3: Bypass switched on after the exports, so the session is saved bypassed.
    ardour.lua("reload_and_export.lua",
               [session, "phaser", RATE, PERIOD, reloaded_values, exports, EXPORT_FRAMES,
                EXPORT_PRESET, "synced", "-"]
               + [a for label, picked, _ in picks for a in (label, settings_text(picked))]
               + ["free", settings_text(free_settings)]
               + (["-", f"{BYPASS_INDEX}=1"] if vst3 else []),
               f"reload, export {2 + len(picks)} times, save while running", changes=[session, exports])
    reloaded = read_values(reloaded_values)
    differing = {i: (created[i], reloaded.get(i)) for i in created if reloaded.get(i) != created[i]}
    checks.check(not differing, "every parameter value came back after the reload",
                 str(differing) if differing else "")
    resaved, _ = session_chunk(os.path.join(session, "phaser.ardour"))
    later = {i: v for _, picked, _ in picks for i, v in picked.items()}
    later.update(FREE_SETTINGS)  # sync 0: normalised and plain
    expected_after = [as_float32(later[i]) if i in later else v for i, (_, v) in enumerate(saved_values)]
    checks.check([v for _, v in chunk_values(resaved)] == expected_after,
                 "saving while the audio runs stores the later change")
    if vst3:
        check_bypass_reopens(checks, ardour, session, work)

    print(f"== {args.arch}: compare with vst2-render", flush=True)
    chunk_file = os.path.join(work, "session-chunk.bin")
    with open(chunk_file, "wb") as f:
        f.write(saved)
    flags = ["--program", PROGRAM]
    for index, value in SETTINGS.items():
        if plain:
            flags += ["--set", LV2_SETTINGS[index][2]]
        else:
            flags += ["--set-normalized", f"{index}={value!r}"]
    by_flags = render(args, work, "render-flags", flags + ["--state-out", os.path.join(work, "render.state")])
    by_state = render(args, work, "render-session-state", ["--state-in", chunk_file])

    with open(os.path.join(work, "render.state"), "rb") as f:
        ours = chunk_values(f.read())
    checks.check(ours == saved_values, "Ardour's program and settings equal vst2-render's",
                 "" if ours == saved_values else f"{saved_values} vs {ours}")

    _, _, flagged = read_float_wav(by_flags)
    _, _, stated = read_float_wav(by_state)
    checks.check(flagged == stated, "the chunk Ardour saved renders the same as program and settings"
                 + (" (through the VST 2.x build)" if plain else ""))
    reference, reference_name = flagged, "vst2-render"
    if lv2:
        lilv_flags = ["--preset", PROGRAM]
        for symbol, plain, _ in LV2_SETTINGS.values():
            lilv_flags += ["--set", f"{symbol}={plain!r}"]
        _, _, lilv = read_float_wav(render_lv2(args, work, "lv2-render-flags", lilv_flags))
        checks.check(lilv == flagged, "the lilv render equals vst2-render's bit for bit")
        reference, reference_name = lilv, "the lilv render"
    if vst3:
        vst3_flags = ["--program", str(program_names.index(PROGRAM))]
        for _, _, text in LV2_SETTINGS.values():
            vst3_flags += ["--set", text]
        _, _, ours = read_float_wav(render_vst3(args, work, "vst3-render-flags", vst3_flags))
        checks.check(ours == flagged, "our VST3 host's render equals vst2-render's bit for bit")
        _, _, ours_state = read_float_wav(render_vst3(args, work, "vst3-render-session-state",
                                                      ["--state-in", chunk_file]))
        checks.check(ours_state == flagged, "the component state Ardour saved renders the same in our VST3 host")
        reference, reference_name = ours, "our VST3 host's render"

    channels, rate, synced = read_float_wav(os.path.join(exports, "synced", "export.wav"))
    checks.check(channels == 2 and rate == RATE and len(synced[0]) == EXPORT_FRAMES,
                 "export: stereo, 48 kHz, 3 s", f"{channels} ch, {rate} Hz, {len(synced[0])} frames")
    _, _, dry = read_float_wav(os.path.join(work, "input.wav"))
    lag = find_lag(reference[0], synced[0])
    worst, overlap = compare(reference, synced, lag)
    checks.check(abs(lag) < MAX_LAG and overlap >= EXPORT_FRAMES - MAX_LAG and worst <= SAMPLE_BOUND,
                 f"LFO-synced export equals {reference_name} once aligned",
                 f"lag {lag}, {overlap} frames, largest difference {worst:.3g}"
                 + (" (bit-identical)" if worst == 0.0 else f" (bound {SAMPLE_BOUND})"))
    moved, _ = compare(dry, synced, lag)
    checks.check(moved > 0.01, "the export is phased, not the dry signal", f"largest change {moved:.3g}")

    before, texts = synced, []
    for label, _, picked_texts in picks:
        texts += picked_texts
        _, _, expected = read_float_wav(render(args, work, "render-" + label,
                                               flags + [a for t in texts for a in ("--set", t)]))
        _, _, heard = read_float_wav(os.path.join(exports, label, "export.wav"))
        lag = find_lag(expected[0], heard[0])
        worst, overlap = compare(expected, heard, lag)
        changed, _ = compare(before, heard, 0)
        checks.check(abs(lag) < MAX_LAG and overlap >= EXPORT_FRAMES - MAX_LAG and worst <= SAMPLE_BOUND
                     and changed > 0.01, f"{', '.join(picked_texts)} on Ardour's controls: the export "
                     "changes and equals vst2-render's with the same choices",
                     f"lag {lag}, largest difference {worst:.3g}, largest change {changed:.3g}")
        before = heard

    _, _, free = read_float_wav(os.path.join(exports, "free", "export.wav"))
    finite = all(math.isfinite(v) for ch in free for v in ch)
    level, dry_level = rms(free), rms(dry)
    checks.check(finite and level > 0.1 * dry_level, "free-running export is finite and not silent",
                 f"RMS {level:.3g} against the signal's {dry_level:.3g}")

    if lv2:
        print(f"== {args.arch}: Ardour's saved state in a host that restores no port values", flush=True)
        check_state_elsewhere(checks, args, work, os.path.join(session, "phaser.ardour"), lv2_path)

    print(f"== {args.arch}: {time.monotonic() - started:.1f} s in all", flush=True)
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, ValueError, OSError, subprocess.TimeoutExpired) as error:
        print(f"FAIL  {error}")
        print("0 passed, 1 failed")
        sys.exit(1)
    finally:
        for cleanup in cleanups:
            cleanup()
