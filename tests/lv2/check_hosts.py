#!/usr/bin/env python3
"""Debian's LV2 hosts run the LV2 build and hear what the VST 2.x build plays.

  lv2apply (lilv-utils): a plain host that offers the plug-in no feature at all
      and runs it one frame at a time; controls set with -c SYMBOL VALUE.
  lv2file: its own lilv host; presets loaded by label (-P).
  jalv (x86_64 only): loads the plug-in under its own JACK server on the dummy
      backend, lists and loads presets, sets a control and quits cleanly.

Each of lv2apply and lv2file renders the defaults of a fresh instance and
every factory program at 48 kHz; each render must equal vst2-render's of the
same architecture (float output, --tail 0) bit for bit. For the ARM builds the
Debian arm64 and armhf tools unpacked by scripts/setup-lv2tools.sh run under
the emulator.

Exit status 0 when every check passed; the last line counts them.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from identity import Checks, largest_difference, samples, write_signal  # noqa: E402
from jack_server import jack_server

URI = "urn:tandrel:kelvo-phaser"
RATE = 48000
FRAMES = 24000  # 0.5 s: lv2apply runs the plug-in one frame at a time
DEB_ARCH = {"x86_64": "amd64", "aarch64": "arm64", "armhf": "armhf"}
TRIPLET = {"aarch64": "aarch64-linux-gnu", "armhf": "arm-linux-gnueabihf"}


def preset_values(bundle):
    """{label: [(symbol, value)...]} of the bundle's presets.ttl, through sordi."""
    text = subprocess.run(["sordi", "-o", "ntriples", os.path.join(bundle, "presets.ttl")],
                          stdout=subprocess.PIPE, check=True, text=True).stdout
    triples = [m.groups() for m in re.finditer(r"^(\S+) (\S+) (.*) \.$", text, re.M)]
    label = {s: o.strip('"') for s, p, o in triples if p.endswith("rdf-schema#label>")}
    symbol = {s: o.strip('"') for s, p, o in triples if p.endswith("lv2core#symbol>")}
    value = {s: re.match(r'"([^"]+)"', o).group(1) for s, p, o in triples if p.endswith("presets#value>")}
    ports = {}
    for s, p, o in triples:
        if p.endswith("lv2core#port>") and s in label:
            ports.setdefault(label[s], []).append((symbol[o], value[o]))
    return ports


class Tools:
    """How to run this architecture's programs, Debian's LV2 tools included."""

    def __init__(self, arch, emulator, tools_root):
        self.emulator = emulator
        if arch == "x86_64":
            self.bin = "/usr/bin"
            return
        root = os.path.join(tools_root, DEB_ARCH[arch])
        self.bin = os.path.join(root, "usr/bin")
        if not os.access(os.path.join(self.bin, "lv2apply"), os.X_OK):
            sys.exit(f"no lv2apply for {arch} in {root}: run scripts/setup-lv2tools.sh")
        # lv2file's libargtable2 lives in the unpacked folder: added to the
        # emulator's library path.
        extra = os.path.join(root, "usr/lib", TRIPLET[arch])
        self.emulator = [re.sub(r"^(LD_LIBRARY_PATH=.*)$", rf"\1:{extra}", part) for part in emulator]

    def run(self, command, env=None, what=None):
        result = subprocess.run(self.emulator + command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, env=env)
        if result.returncode != 0:
            raise RuntimeError(f"{what or command[0]} exited with {result.returncode}:\n{result.stdout}")
        return result.stdout


def check_renders(args, tools, checks, work, env):
    signal = os.path.join(work, "input.wav")
    write_signal(signal, frames=FRAMES, rate=RATE)
    programs = [p["name"] for p in json.loads(tools.run([args.vst2_render, "info", "--json", args.plugin]))["programs"]]
    presets = preset_values(args.bundle)
    checks.check(sorted(presets) == sorted(programs), "the bundle's presets are the VST 2.x build's programs",
                 f"{sorted(presets)} vs {sorted(programs)}")

    def same(what, a, b):
        ok = len(a) == FRAMES * 8 and a == b
        checks.check(ok, what, "bit-identical" if ok else
                     f"{len(a) // 8} vs {len(b) // 8} frames, largest difference {largest_difference(a, b):.3g}")

    for index, name in [(None, None)] + list(enumerate(programs)):
        tag = "defaults" if name is None else f"program-{index}"
        what = "the defaults of a fresh instance" if name is None else f"program {index} '{name}'"
        out = os.path.join(work, f"vst-{tag}.wav")
        tools.run([args.vst2_render, "render", args.plugin, signal, out, "--sample-format", "float", "--tail", "0"]
                  + ([] if name is None else ["--program", str(index)]))
        reference = samples(out)

        out = os.path.join(work, f"lv2apply-{tag}.wav")
        controls = [] if name is None else [a for symbol, value in presets[name] for a in ("-c", symbol, value)]
        tools.run([os.path.join(tools.bin, "lv2apply"), "-i", signal, "-o", out] + controls + [URI], env, "lv2apply")
        same(f"lv2apply, {what}", samples(out), reference)

        # lv2file clips a block in which it first sees a sample beyond full
        # scale (and says so) unless told --ignore-clipping: float output
        # compared bit for bit must not be touched.
        out = os.path.join(work, f"lv2file-{tag}.wav")
        preset = [] if name is None else ["-P", name]
        tools.run([os.path.join(tools.bin, "lv2file"), "-i", signal, "-o", out, "--ignore-clipping"] + preset + [URI],
                  env, "lv2file")
        same(f"lv2file, {what}", samples(out), reference)


def check_jalv(checks, env):
    """jalv under a JACK server of its own."""
    with jack_server(env, RATE, "kelvo-hosts") as env:
        commands = "presets\npreset urn:tandrel:kelvo-phaser:preset:aliens\ncontrols\nset mix 30\ncontrols\n"
        result = subprocess.run(["jalv", "-n", f"kelvo-{os.getpid()}", URI], input=commands, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, env=env, timeout=60)
    print(result.stdout)
    checks.check(result.returncode == 0, "jalv loads the plug-in and quits cleanly at the end of its input",
                 f"exit {result.returncode}")
    listed = re.findall(r"^(?:> )?(urn:tandrel:kelvo-phaser:preset:\S+) \((.*)\)$", result.stdout, re.M)
    checks.check(len(listed) == 10 and ("urn:tandrel:kelvo-phaser:preset:aliens", "Aliens") in listed,
                 "jalv lists the ten presets", str(listed))
    shown = re.findall(r"^(?:> )?(\w+) = ([-\d.]+)$", result.stdout, re.M)
    after_preset = dict(shown[11:22])
    checks.check(after_preset.get("frequency") == "4000.000000" and after_preset.get("fb") == "90.000000",
                 "loading the preset 'Aliens' sets its controls", str(after_preset))
    checks.check(dict(shown[22:]).get("mix") == "30.000000", "a control set by its symbol", str(shown[22:]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--arch", required=True, choices=DEB_ARCH)
    parser.add_argument("--vst2-render", required=True)
    parser.add_argument("--plugin", required=True, help="the VST 2.x library")
    parser.add_argument("--bundle", required=True, help="the kelvophaser.lv2 folder")
    parser.add_argument("--emulator", default="", help="how to run the builds' programs (';'-separated)")
    parser.add_argument("--tools-root", default=os.environ.get(
        "KELVO_LV2TOOLS_ROOT", os.path.expanduser("~/.cache/kelvo-lv2tools")))
    parser.add_argument("--work", required=True, help="scratch folder, emptied first")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    tools = Tools(args.arch, [part for part in re.split(r"[; ]", args.emulator) if part], args.tools_root)
    checks = Checks()
    # A 32-bit program under qemu-user cannot list folders of a 64-bit ext4
    # file system, so lilv in the armhf tools would find no bundle there: the
    # LV2_PATH folder goes to a tmpfs where there is one.
    scratch = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=scratch) as path:
        # Only this bundle and the system's specifications.
        os.symlink(os.path.abspath(args.bundle), os.path.join(path, "kelvophaser.lv2"))
        env = dict(os.environ, LV2_PATH=f"{path}:/usr/lib/lv2")
        check_renders(args, tools, checks, args.work, env)
        if args.arch == "x86_64":
            check_jalv(checks, env)
        else:
            print("      jalv: x86_64 only (under qemu its JACK client would need the ARM JACK library "
                  "to talk to this machine's server)")
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, ValueError, OSError, subprocess.TimeoutExpired) as error:
        print(f"FAIL  {error}")
        print("0 passed, 1 failed")
        sys.exit(1)
