#!/usr/bin/env python3
"""The plug-ins on Debian 11's C library (glibc 2.31), and a thrown exception
caught inside them.

  chroot         (x86_64) In the Debian 11 tree of scripts/setup-debian11.sh,
                 as root, with nothing from this machine: the kelvophaser
                 package installs with dpkg -i; Debian 11's lv2file renders
                 the ten programs through the installed LV2 plug-in and
                 (its lv2file 0.84 has no presets: each program's port values
                 from the bundle's presets.ttl are set one by one), and
                 Debian 11's jalv loads it under a JACK server of its own and
                 quits cleanly; the project's test hosts, built there with
                 Debian 11's g++ and libraries, render the ten programs
                 through the installed VST 2.x, VST3 and CLAP plug-ins and
                 survive the throwing plug-in in the four formats.
  arm            (aarch64, armhf) The same test hosts, built in the tree by
                 Debian 11's cross compilers, run under qemu-user through
                 Debian 11's ARM loader and libraries (no thread is started:
                 see tests/deb11/vst2_small_render.cpp): they render the ten
                 programs through the build's VST 2.x, LV2, VST3 and CLAP
                 plug-ins and survive the throwing plug-in.
  throwing-here  The build's own hosts on this machine's C library survive the
                 throwing plug-in in the VST 2.x, LV2, VST3 and CLAP formats.

Every render is compared bit for bit with vst2-render's, built for and run on
this machine (Debian 12) with the same program. Exit status 0 when every check
passed; the last line counts them.
"""
import argparse
import contextlib
import glob
import json
import os
import re
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(here, "..", "support"), os.path.join(here, "..", "lv2")]
from identity import FRAMES, Checks, largest_difference, run_main, samples, write_signal  # noqa: E402
from check_hosts import preset_values  # noqa: E402

URI = "urn:tandrel:kelvo-phaser"
TRIPLET = {"x86_64": "x86_64-linux-gnu", "aarch64": "aarch64-linux-gnu", "armhf": "arm-linux-gnueabihf"}
LOADER = {"aarch64": "ld-linux-aarch64.so.1", "armhf": "ld-linux-armhf.so.3"}
QEMU = {"aarch64": "qemu-aarch64", "armhf": "qemu-arm"}
VST3_FOLDER = {"x86_64": "x86_64-linux", "aarch64": "aarch64-linux", "armhf": "armv7l-linux"}
# The test hosts as the tree builds them: sources from this checkout, the
# libraries each links. -static-libstdc++: one less library to find under qemu.
HOSTS = {
    "vst2-small-render": (["tests/deb11/vst2_small_render.cpp", "host/*.cpp", "tests/support/render_support.cpp"],
                          ["sndfile"]),
    "vst3-render": (["tests/vst3/vst3_render.cpp", "tests/vst3/vst3_host.cpp", "tests/support/render_support.cpp"],
                    ["sndfile"]),
    "clap-render": (["tests/clap/clap_render.cpp", "tests/clap/clap_host.cpp", "tests/support/render_support.cpp"],
                    ["sndfile"]),
    "lv2-render": (["tests/lv2/lv2_render.cpp", "tests/lv2/lv2_host.cpp", "tests/support/render_support.cpp"],
                   ["sndfile", "lilv-0"]),
}
COPIED = ["framework", "host", "tests/support", "tests/vst3", "tests/clap", "tests/lv2", "tests/deb11"]


def run(command, what=None, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if result.returncode != 0:
        raise RuntimeError(f"{what or ' '.join(command)} exited with {result.returncode}:\n{result.stdout}")
    return result.stdout


class Session:
    def __init__(self, args):
        self.args = args
        self.checks = Checks()
        self.emulator = [p for p in re.split(r"[; ]", args.emulator) if p]
        shutil.rmtree(args.work, ignore_errors=True)
        os.makedirs(args.work)
        self.signal = os.path.join(args.work, "input.wav")
        write_signal(self.signal)

    def programs(self):
        info = json.loads(run(self.emulator + [self.args.vst2_render, "info", "--json", self.args.plugin]))
        names = [p["name"] for p in info["programs"]]
        self.checks.check(len(names) == 10, "the VST 2.x build has ten programs", str(names))
        return names

    def reference(self, index):
        """vst2-render's render of program INDEX on this machine."""
        out = os.path.join(self.args.work, f"reference-{index}.wav")
        run(self.emulator + [self.args.vst2_render, "render", self.args.plugin, self.signal, out,
                             "--sample-format", "float", "--tail", "0", "--program", str(index)])
        return samples(out)

    def same(self, what, reference, path):
        got = samples(path) if os.path.exists(path) else b""
        ok = len(got) == FRAMES * 8 and got == reference
        self.checks.check(ok, what, "bit-identical" if ok else
                          f"{len(got) // 8} vs {len(reference) // 8} frames, "
                          f"largest difference {largest_difference(got, reference):.3g}")

    def survives(self, what, command):
        """A host fed the throwing plug-in ends by itself: no signal, no
        std::terminate, whatever status it chooses."""
        try:
            result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        except subprocess.TimeoutExpired:
            self.checks.check(False, f"{what}: the host ends", "still running after 120 s")
            return
        ok = result.returncode >= 0 and "terminate called" not in result.stdout
        self.checks.check(ok, f"{what}: the exception is caught inside the plug-in",
                          f"exit {result.returncode}" + ("" if ok else f"\n{result.stdout}"))

    def throwing_hosts(self, run_prefix, hosts, throwing, signal):
        """Each format's host on the throwing plug-in in folder THROWING."""
        out = os.path.join(os.path.dirname(signal), "throwing.wav")
        self.survives(f"VST 2.x ({hosts['vst2']})",
                      run_prefix + [hosts["vst2"], f"{throwing}/throwing-fx.so", signal, out, "0"])
        self.survives(f"VST3 ({hosts['vst3']})",
                      run_prefix + [hosts["vst3"], f"{throwing}/throwing-fx.vst3", signal, out])
        self.survives(f"CLAP ({hosts['clap']})",
                      run_prefix + [hosts["clap"], f"{throwing}/throwing-fx.clap", signal, out])
        self.survives(f"LV2 ({hosts['lv2']})", run_prefix + [hosts["lv2"], f"{throwing}/throwing-fx.lv2", signal, out])

    def finish(self):
        print(f"{self.checks.passed} passed, {self.checks.failed} failed")
        return 0 if self.checks.failed == 0 else 1


def by_format(hosts):
    """The test hosts by the format each drives."""
    return {"vst2": hosts["vst2-small-render"], "vst3": hosts["vst3-render"], "clap": hosts["clap-render"],
            "lv2": hosts["lv2-render"]}


# ------------------------------------------------------------------ the tree

def tree_root():
    root = os.path.join(os.environ.get("KELVO_DEB11_ROOT", os.path.expanduser("~/.cache/kelvo-deb11")), "amd64")
    if not os.access(os.path.join(root, "usr/bin/g++"), os.X_OK):
        raise RuntimeError(f"no Debian 11 tree in {root}: run scripts/setup-debian11.sh")
    return root


@contextlib.contextmanager
def mounted(root):
    """/proc and a /dev/shm of its own (JACK's) in the tree while it is used."""
    points = [("proc", os.path.join(root, "proc")), ("tmpfs", os.path.join(root, "dev/shm"))]
    done = []
    try:
        for kind, point in points:
            os.makedirs(point, exist_ok=True)
            run(["mount", "-t", kind, kind, point])
            done.append(point)
        yield
    finally:
        for point in reversed(done):
            subprocess.run(["umount", point])


def in_tree(root, command, what=None, **kwargs):
    return run(["chroot", root, "env", "LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"] + command, what, **kwargs)


def inner_work(arch):
    """The scratch folder inside the tree of the tests for ARCH, one per
    run, so that the three architectures' tests, and runs from several
    checkouts sharing the cached tree, may go on at once."""
    return f"/tmp/kelvo-{arch}-{os.getpid()}"


def build_hosts(root, source, arch, names):
    """The test hosts NAMES compiled in the tree for ARCH; their paths inside it."""
    inner = inner_work(arch)
    work = root + inner
    shutil.rmtree(os.path.join(work, "src"), ignore_errors=True)
    for part in COPIED:
        shutil.copytree(os.path.join(source, part), os.path.join(work, "src", part))
    native = arch == "x86_64"
    compiler = "g++" if native else f"{TRIPLET[arch]}-g++"
    pkgconfig = "" if native else f"PKG_CONFIG_PATH=/usr/lib/{TRIPLET[arch]}/pkgconfig PKG_CONFIG_LIBDIR=/usr/lib/{TRIPLET[arch]}/pkgconfig "
    flags = {"x86_64": "", "aarch64": "-march=armv8-a", "armhf": "-march=armv7-a -mfpu=neon-vfpv4 -mfloat-abi=hard"}
    built = {}
    script = [f"cd {inner}/src && mkdir -p {inner}/bin"]
    for name in names:
        sources, libraries = HOSTS[name]
        built[name] = f"{inner}/bin/{name}"
        script.append(f"{compiler} -std=c++17 -O2 {flags[arch]} -I. -D_FILE_OFFSET_BITS=64 {' '.join(sources)} "
                      f"-o {built[name]} -static-libstdc++ "
                      f"$({pkgconfig}pkg-config --cflags --libs {' '.join(libraries)}) -ldl &")
    script.append("for job in $(jobs -p); do wait $job || exit 1; done")
    in_tree(root, ["bash", "-c", "\n".join(script)], f"building the test hosts for {arch} in the tree")
    return built


# ------------------------------------------------------------------ checks

def check_chroot(session):
    args = session.args
    root = tree_root()
    names = session.programs()
    inner = inner_work("x86_64")
    work = root + inner
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copy(session.signal, os.path.join(work, "input.wav"))
    shutil.copytree(args.throwing, os.path.join(work, "throwing"))
    deb = glob.glob(os.path.join(args.deb_dir, "kelvophaser_*_amd64.deb"))
    if len(deb) != 1:
        raise RuntimeError(f"no kelvophaser package in {args.deb_dir}")
    shutil.copy(deb[0], work)

    hosts = build_hosts(root, args.source, "x86_64", list(HOSTS))
    session.checks.check(True, "the test hosts build with Debian 11's g++ and libraries")
    with mounted(root):
        try:
            in_tree(root, ["dpkg", "-i", f"{inner}/{os.path.basename(deb[0])}"], "dpkg -i")
            status = in_tree(root, ["dpkg-query", "-W", "-f", "${Status}", "kelvophaser"])
            session.checks.check(status == "install ok installed",
                                 "the kelvophaser package installs with dpkg -i, its dependencies met", status)
            check_tree_renders(session, root, inner, names, hosts)
            check_jalv(session, root, inner)
            session.throwing_hosts(["chroot", root], by_format(hosts), f"{inner}/throwing", f"{inner}/input.wav")
        finally:
            subprocess.run(["chroot", root, "dpkg", "-r", "kelvophaser"], capture_output=True)
            shutil.rmtree(work, ignore_errors=True)


def check_tree_renders(session, root, inner, names, hosts):
    presets = preset_values(session.args.lv2_bundle)
    for index, name in enumerate(names):
        reference = session.reference(index)
        ports = [f"--parameters={symbol}:{value}" for symbol, value in presets[name]]
        renders = {
            "lv2file": ["lv2file", "-i", f"{inner}/input.wav", "-o", None, "--ignore-clipping"] + ports + [URI],
            "VST 2.x": [hosts["vst2-small-render"], "/usr/lib/vst/kelvophaser-x86_64.so", f"{inner}/input.wav",
                        None, str(index)],
            "VST3": [hosts["vst3-render"], "/usr/lib/vst3/kelvophaser.vst3", f"{inner}/input.wav", None,
                     "--program", str(index)],
            "CLAP": [hosts["clap-render"], "/usr/lib/clap/kelvophaser.clap", f"{inner}/input.wav", None,
                     "--preset", str(index)],
        }
        for what, command in renders.items():
            out = f"{inner}/{re.sub(r'[^a-z0-9]', '', what.lower())}-{index}.wav"
            in_tree(root, [out if part is None else part for part in command], what)
            session.same(f"Debian 11, {what}, program {index} '{name}'", reference, root + out)


def check_jalv(session, root, inner):
    env = dict(os.environ, JACK_DEFAULT_SERVER=f"kelvo-deb11-{os.getpid()}", JACK_NO_AUDIO_RESERVATION="1")
    chroot = ["chroot", root, "env", "LC_ALL=C", f"HOME={inner}"]
    jackd = subprocess.Popen(chroot + ["jackd", "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "256"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        for _ in range(100):
            if subprocess.run(chroot + ["jack_lsp"], capture_output=True, env=env).returncode == 0:
                break
            if jackd.poll() is not None:
                raise RuntimeError("Debian 11's jackd on the dummy backend stopped")
            subprocess.run(["sleep", "0.1"])
        else:
            raise RuntimeError("Debian 11's jackd on the dummy backend did not start")
        commands = "presets\npreset urn:tandrel:kelvo-phaser:preset:aliens\ncontrols\n"
        result = subprocess.run(chroot + ["jalv", "-n", f"kelvo-{os.getpid()}", URI], input=commands,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env, timeout=60)
    except subprocess.TimeoutExpired:
        raise RuntimeError("Debian 11's jalv did not quit within 60 s")
    finally:
        jackd.terminate()
        jackd.wait(timeout=10)
    session.checks.check(result.returncode == 0, "Debian 11's jalv loads the plug-in and quits cleanly",
                         f"exit {result.returncode}" + ("" if result.returncode == 0 else f"\n{result.stdout}"))
    listed = re.findall(r"^(?:> )?(urn:tandrel:kelvo-phaser:preset:\S+) \((.*)\)$", result.stdout, re.M)
    session.checks.check(len(listed) == 10, "Debian 11's jalv lists the ten presets", str(listed))


def check_arm(session):
    root = tree_root()
    try:
        check_arm_in(session, root)
    finally:
        shutil.rmtree(root + inner_work(session.args.arch), ignore_errors=True)


def check_arm_in(session, root):
    args = session.args
    names = session.programs()
    hosts = build_hosts(root, args.source, args.arch, list(HOSTS))
    session.checks.check(True, f"the test hosts build with Debian 11's {TRIPLET[args.arch]}-g++")
    libdir = os.path.join(root, "usr/lib", TRIPLET[args.arch])
    loader = os.path.join(libdir, LOADER[args.arch])
    # The tree's ARM loader and libraries only: nothing of this machine's ARM
    # C library (qemu's -L names an empty folder).
    empty = os.path.join(args.work, "empty-sysroot")
    os.makedirs(empty, exist_ok=True)
    prefix = [QEMU[args.arch], "-L", empty, "-U", "LD_LIBRARY_PATH", loader, "--library-path", libdir]
    # The C library, run as a program, says which it is.
    version = run(prefix + [os.path.join(libdir, "libc.so.6")]).splitlines()[0]
    session.checks.check("release version 2.31" in version, "the C library is Debian 11's glibc 2.31", version)
    hosts = {name: root + path for name, path in hosts.items()}
    # Every library from the tree: the loader would fall back to this
    # machine's own ARM libraries (Debian 12's) for one it lacks.
    for name, path in hosts.items():
        listing = run(prefix + ["--list", path])
        outside = [line.strip() for line in listing.splitlines() if "=>" in line and root not in line]
        session.checks.check(not outside, f"{name} loads every library from the Debian 11 tree", str(outside))
    for index, name in enumerate(names):
        reference = session.reference(index)
        renders = {
            "VST 2.x": [hosts["vst2-small-render"], args.plugin, session.signal, None, str(index)],
            "LV2": [hosts["lv2-render"], args.lv2_bundle, session.signal, None, "--preset", name],
            "VST3": [hosts["vst3-render"], args.vst3_bundle, session.signal, None, "--program", str(index)],
            "CLAP": [hosts["clap-render"], args.clap, session.signal, None, "--preset", str(index)],
        }
        for what, command in renders.items():
            out = os.path.join(args.work, f"{re.sub(r'[^a-z0-9]', '', what.lower())}-{index}.wav")
            run(prefix + [out if part is None else part for part in command], what,
                env=dict(os.environ, LV2_PATH=os.path.join(root, "usr/lib/lv2")))
            session.same(f"Debian 11 {args.arch}, {what}, program {index} '{name}'", reference, out)
    session.throwing_hosts(prefix, by_format(hosts), args.throwing, session.signal)


def check_throwing_here(session):
    args = session.args
    session.throwing_hosts(session.emulator, by_format({"vst2-small-render": args.vst2_small_render,
                                                        "vst3-render": args.vst3_render, "clap-render": args.clap_render,
                                                        "lv2-render": args.lv2_render}),
                           args.throwing, session.signal)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("check", choices=["chroot", "arm", "throwing-here"])
    parser.add_argument("--arch", required=True, choices=TRIPLET)
    parser.add_argument("--source", required=True, help="this checkout")
    parser.add_argument("--work", required=True, help="scratch folder, emptied first")
    for tool in ("vst2-render", "vst2-small-render", "vst3-render", "clap-render", "lv2-render"):
        parser.add_argument(f"--{tool}", required=True)
    parser.add_argument("--plugin", required=True, help="the VST 2.x library")
    parser.add_argument("--lv2-bundle", required=True)
    parser.add_argument("--vst3-bundle", required=True)
    parser.add_argument("--clap", required=True)
    parser.add_argument("--throwing", required=True, help="the folder of the throwing plug-ins")
    parser.add_argument("--deb-dir", help="where the packaging test leaves the packages")
    parser.add_argument("--emulator", default="", help="how to run this build's programs (';'-separated)")
    args = parser.parse_args()
    session = Session(args)
    {"chroot": check_chroot, "arm": check_arm, "throwing-here": check_throwing_here}[args.check](session)
    return session.finish()


if __name__ == "__main__":
    run_main(main)
