"""Builds and inspects the Debian packages of one architecture: kelvophaser
(the plug-ins) and vst2-render (the command-line host).

Usage: check_deb.py CHECK --arch ARCH --deb-dir DIR [options] [-- EMULATOR...]

CHECK is one of
  build     run cpack into DIR (the other checks read the .debs it leaves)
  control   control fields and file names
  contents  the files, their modes and owners, the md5sums
  binaries  the packaged binaries (VST 2.x, LV2, CLAP, vst2-render) are the built ones, stripped; every ELF file suits Architecture
  docs      each package's copyright file (machine-readable, with the licence) and changelog.gz
  lintian   Debian's lintian finds no error (its whole output is printed)
  depends   each package's Depends is what dpkg-shlibdeps finds for the target architecture
  runs      the packaged vst2-render loads the packaged plug-in (EMULATOR for ARM),
            lilv finds the packaged LV2 plug-in and its presets, and (x86_64)
            Ardour's VST3 scanner reads the packaged VST3 bundle
"""
import argparse
import glob
import gzip
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

# What each build must turn into: Debian architecture, ELF class (1: 32-bit,
# 2: 64-bit), ELF machine number.
TARGETS = {
    "aarch64": ("arm64", 2, 183),
    "armhf": ("armhf", 1, 40),
    "x86_64": ("amd64", 2, 62),
}
EF_ARM_EABI_MASK = 0xFF000000
EF_ARM_EABI_VER5 = 0x05000000
EF_ARM_ABI_FLOAT_HARD = 0x400

failures = []


def expect(condition, message):
    if not condition:
        failures.append(message)


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        sys.exit(f"FAIL: {' '.join(command)} exited {result.returncode}\n{result.stderr}")
    return result.stdout


PACKAGES = ("kelvophaser", "vst2-render")


def the_deb(deb_dir, package="kelvophaser"):
    debs = glob.glob(os.path.join(deb_dir, f"{package}_*.deb"))
    if len(debs) != 1:
        sys.exit(f"FAIL: expected one {package} .deb in {deb_dir}, found {debs}")
    return debs[0]


def extract_all(deb_dir, into):
    """Both packages unpacked into one tree, as a system with both installed."""
    files = set()
    for package in PACKAGES:
        files |= extract(the_deb(deb_dir, package), into)
    return files


def control_fields(deb):
    fields, name = {}, None
    for line in run(["dpkg-deb", "-f", deb]).splitlines():
        if line.startswith(" ") and name:
            fields[name] += "\n" + line
        else:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def parse_depends(text):
    """{package: version constraint or ''}; alternatives are not expected."""
    relations = {}
    for relation in filter(None, (r.strip() for r in text.split(","))):
        match = re.fullmatch(r"([a-z0-9][a-z0-9+.-]*)(?:\s*\(([^)]*)\))?", relation)
        if not match:
            sys.exit(f"FAIL: cannot read the relation '{relation}'")
        relations[match.group(1)] = re.sub(r"\s+", " ", match.group(2) or "")
    return relations


def extract(deb, into):
    run(["dpkg-deb", "-x", deb, into])
    return {os.path.relpath(os.path.join(d, f), into)
            for d, _, files in os.walk(into) for f in files}


def elf_header(path):
    with open(path, "rb") as f:
        ident = f.read(52)
    if len(ident) < 52 or ident[:4] != b"\x7fELF":
        return None
    elf_class, data = ident[4], ident[5]
    endian = "<" if data == 1 else ">"
    machine = struct.unpack_from(endian + "H", ident, 18)[0]
    flags_offset = 36 if elf_class == 1 else 48
    with open(path, "rb") as f:
        f.seek(flags_offset)
        flags = struct.unpack(endian + "I", f.read(4))[0]
    return elf_class, data, machine, flags


def check_build(args):
    if os.path.isdir(args.deb_dir):
        shutil.rmtree(args.deb_dir)
    run([args.cpack, "--config", args.cpack_config, "-B", args.deb_dir])
    debs = sorted(os.path.basename(d) for d in glob.glob(os.path.join(args.deb_dir, "*.deb")))
    expect(len(debs) == len(PACKAGES), f"cpack made {debs}")
    for package in PACKAGES:
        the_deb(args.deb_dir, package)


def check_control(args):
    for package in PACKAGES:
        check_package_control(args, package)


def check_package_control(args, package):
    deb = the_deb(args.deb_dir, package)
    deb_arch = TARGETS[args.arch][0]
    fields = control_fields(deb)
    expected = {
        "Package": package,
        "Version": args.version,
        "Architecture": deb_arch,
        "Section": "sound",
        "Priority": "optional",
    }
    for name, value in expected.items():
        expect(fields.get(name) == value, f"{name} is {fields.get(name)!r}, expected {value!r}")
    expect(os.path.basename(deb) == f"{package}_{args.version}_{deb_arch}.deb",
           f"the package file is called {os.path.basename(deb)}")
    expect(re.fullmatch(r"[^<>@\n]*\S <[^<>@\s]+@[^<>@\s]+\.[^<>@\s]+>", fields.get("Maintainer", "")),
           f"Maintainer is {fields.get('Maintainer')!r}, not 'Name <address>'")

    summary, _, long_text = fields.get("Description", "").partition("\n")
    expect(summary.strip(), "the Description has no summary line")
    expect(len(summary) <= 80, f"the summary is longer than 80 characters: {summary!r}")
    long_lines = long_text.splitlines()
    expect(len(long_lines) >= 2, "the Description has no long text")
    for line in long_lines:
        expect(line.startswith(" ") and len(line) <= 80,
               f"long description line not indented or too long: {line!r}")


LV2_BUNDLE = "usr/lib/lv2/kelvophaser.lv2"
TOOL = "usr/bin/vst2-render"
LV2_FILES = ["kelvophaser.so", "kelvophaser_ui.so", "kelvophaser.ttl", "manifest.ttl", "presets.ttl"]
# The editor module, beside each plug-in binary that loads it (not the VST 2.x one).
EDITOR_MODULE = "kelvophaser-editor.so"
CLAP_FILE = "usr/lib/clap/kelvophaser.clap"
VST3_BUNDLE = "usr/lib/vst3/kelvophaser.vst3"
VST3_FOLDER = {"x86_64": "x86_64-linux", "aarch64": "aarch64-linux", "armhf": "armv7l-linux"}


def vst3_files(arch):
    # armhf: also in arm-linux, the folder Carla and DPF look in.
    folders = [VST3_FOLDER[arch]] + (["arm-linux"] if arch == "armhf" else [])
    return [f"Contents/{folder}/kelvophaser.so" for folder in folders] + ["Contents/Resources/moduleinfo.json"]


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def check_contents(args):
    plugin = f"./usr/lib/vst/kelvophaser-{args.arch}.so"
    # Plug-ins are mapped, not executed; the tool is a program.
    plugins = {plugin: "-rw-r--r--", f"./{CLAP_FILE}": "-rw-r--r--"}
    plugins.update({f"./{LV2_BUNDLE}/{name}": "-rw-r--r--" for name in LV2_FILES})
    plugins.update({f"./{VST3_BUNDLE}/{name}": "-rw-r--r--" for name in vst3_files(args.arch)})
    if args.editor:
        folders = {os.path.dirname(path) for path in plugins if "/vst/" not in path}
        plugins.update({f"{folder}/{EDITOR_MODULE}": "-rw-r--r--" for folder in folders
                        if not folder.endswith("/Resources")})
    check_package_contents(args, "kelvophaser", plugins)
    check_package_contents(args, "vst2-render", {f"./{TOOL}": "-rwxr-xr-x"})


def check_package_contents(args, package, expected_files):
    deb = the_deb(args.deb_dir, package)
    expected_files = dict(expected_files)
    expected_files.update({f"./usr/share/doc/{package}/{name}": "-rw-r--r--" for name in ("copyright", "changelog.gz")})

    files = {}
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        expect(owner == "root/root", f"{path} belongs to {owner}")
        if mode.startswith("d"):
            expect(mode == "drwxr-xr-x", f"directory {path} has mode {mode}")
        else:
            files[path] = mode
    expect(files == expected_files, f"{package} holds {files}, expected {expected_files}")

    with tempfile.TemporaryDirectory() as control_dir:
        run(["dpkg-deb", "-e", deb, control_dir])
        with open(os.path.join(control_dir, "md5sums")) as f:
            listed = {line.split(None, 1)[1].strip() for line in f if line.strip()}
    expect(listed == {path[2:] for path in expected_files},
           f"{package}'s md5sums lists {sorted(listed)}")


def stripped(path, strip, work):
    """The bytes of `path` after the target's strip, as the package build strips."""
    copy = os.path.join(work, "stripped-" + os.path.basename(path))
    shutil.copyfile(path, copy)
    run([strip, copy])
    with open(copy, "rb") as f:
        return f.read()


def check_binaries(args):
    _, elf_class, machine = TARGETS[args.arch]
    with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as work:
        files = extract_all(args.deb_dir, root)
        built = {f"usr/lib/vst/kelvophaser-{args.arch}.so": args.plugin,
                 f"{LV2_BUNDLE}/kelvophaser.so": os.path.join(args.lv2_bundle, "kelvophaser.so"),
                 CLAP_FILE: args.clap,
                 TOOL: args.tool}
        built.update({f"{VST3_BUNDLE}/{name}": os.path.join(args.vst3_bundle, name)
                      for name in vst3_files(args.arch) if name.endswith(".so")})
        for packaged, source in built.items():
            with open(os.path.join(root, packaged), "rb") as a:
                expect(a.read() == stripped(source, args.strip, work),
                       f"the packaged {packaged} is not {source} stripped")
            expect(not re.search(r"\bnot stripped\b", run(["file", "-b", os.path.join(root, packaged)])),
                   f"the packaged {packaged} is not stripped")
        with open(os.path.join(root, VST3_BUNDLE, "Contents/Resources/moduleinfo.json"), "rb") as a, \
                open(os.path.join(args.vst3_bundle, "Contents/Resources/moduleinfo.json"), "rb") as b:
            expect(a.read() == b.read(), f"the packaged moduleinfo.json differs from {args.vst3_bundle}'s")
        for name in LV2_FILES:
            if name.endswith(".ttl"):
                with open(os.path.join(root, LV2_BUNDLE, name), "rb") as a, \
                        open(os.path.join(args.lv2_bundle, name), "rb") as b:
                    expect(a.read() == b.read(), f"the packaged {name} differs from {args.lv2_bundle}")

        for path in sorted(files):
            if path.endswith(".ttl") or path.endswith(".json") or path.startswith("usr/share/doc/"):
                continue
            header = elf_header(os.path.join(root, path))
            expect(header is not None, f"{path} is not an ELF file")
            if header is None:
                continue
            got_class, data, got_machine, flags = header
            expect((got_class, data, got_machine) == (elf_class, 1, machine),
                   f"{path}: ELF class {got_class}, data {data}, machine {got_machine}; "
                   f"Architecture {TARGETS[args.arch][0]} wants {elf_class}, 1, {machine}")
            if args.arch == "armhf":
                expect(flags & EF_ARM_EABI_MASK == EF_ARM_EABI_VER5, f"{path} is not EABI 5")
                expect(flags & EF_ARM_ABI_FLOAT_HARD, f"{path} is not hard-float")


def check_docs(args):
    for package in PACKAGES:
        check_package_docs(args, package)


def check_package_docs(args, package):
    deb = the_deb(args.deb_dir, package)
    maintainer = control_fields(deb).get("Maintainer")
    doc = f"usr/share/doc/{package}"
    with tempfile.TemporaryDirectory() as root:
        extract(deb, root)
        with open(os.path.join(root, doc, "copyright")) as f:
            copyright_text = f.read()
        with open(os.path.join(root, doc, "changelog.gz"), "rb") as f:
            compressed = f.read()
    fields = dict(re.findall(r"^([A-Za-z-]+): *(.*)$", copyright_text, re.M))
    expect(fields.get("Format", "").startswith("https://www.debian.org/doc/packaging-manuals/copyright-format/1.0"),
           f"copyright is not in the machine-readable format: Format {fields.get('Format')!r}")
    expect(fields.get("Upstream-Contact") == maintainer, f"Upstream-Contact {fields.get('Upstream-Contact')!r}")
    licence = fields.get("License")
    expect(licence and re.search(rf"^License: {re.escape(licence or '')}\n \S", copyright_text, re.M),
           f"copyright names the licence {licence!r} but gives no text for it")
    # gzip -n: no name and no time stamp in the header, so that builds repeat.
    expect(compressed[:2] == b"\x1f\x8b" and compressed[4:8] == b"\0\0\0\0" and not compressed[3] & 0x08,
           "changelog.gz carries a time stamp or a file name")
    changelog = gzip.decompress(compressed).decode()
    top = re.match(r"kelvophaser \(([^)]+)\) [a-z-]+; urgency=[a-z]+\n", changelog)
    expect(top and top.group(1) == args.version, f"the changelog's newest entry is not {args.version}: "
           f"{changelog.splitlines()[0] if changelog else ''!r}")
    signature = re.search(r"^ -- (.*?)  (.+)$", changelog, re.M)
    expect(signature and signature.group(1) == maintainer,
           f"the changelog is signed by {signature.group(1) if signature else None!r}, not {maintainer!r}")


def check_lintian(args):
    debs = [the_deb(args.deb_dir, package) for package in PACKAGES]
    result = subprocess.run(["lintian", "--tag-display-limit", "0", *debs], capture_output=True, text=True)
    print(result.stdout, end="")
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    expect(not errors and result.returncode in (0, 2) and "E:" not in result.stderr,
           f"lintian reports errors (exit {result.returncode}): {errors} {result.stderr.strip()}")


def check_depends(args):
    for package in PACKAGES:
        check_package_depends(args, package)


def check_package_depends(args, package):
    deb = the_deb(args.deb_dir, package)
    deb_arch = TARGETS[args.arch][0]
    declared = parse_depends(control_fields(deb).get("Depends", ""))
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "root")
        binaries = [os.path.join(root, p) for p in sorted(extract(deb, root))
                    if is_elf(os.path.join(root, p))]
        os.makedirs(os.path.join(work, "debian"))
        with open(os.path.join(work, "debian", "control"), "w") as f:
            f.write(f"Source: kelvophaser\n\nPackage: {package}\nArchitecture: any\n")
        # DEB_HOST_ARCH points dpkg-shlibdeps at the target's multiarch libraries
        # and symbols files (scripts/setup.sh installs them).
        env = dict(os.environ, DEB_HOST_ARCH=deb_arch)
        out = run(["dpkg-shlibdeps", "-O", *binaries], cwd=work, env=env)
    match = re.search(r"^shlibs:Depends=(.*)$", out, re.M)
    if not match:
        sys.exit(f"FAIL: no shlibs:Depends from dpkg-shlibdeps:\n{out}")
    needed = parse_depends(match.group(1))
    expect(declared == needed,
           f"{package}'s Depends declares {declared}; its {deb_arch} binaries need {needed}")


def check_runs(args):
    with tempfile.TemporaryDirectory() as root:
        extract_all(args.deb_dir, root)
        tool = os.path.join(root, TOOL)
        plugin = os.path.join(root, f"usr/lib/vst/kelvophaser-{args.arch}.so")
        info = json.loads(run([*args.emulator, tool, "info", plugin, "--json"]))
    expect((info["name"], info["vendor"]) == ("Kelvo Phaser", "Tandrel"),
           f"the packaged tool reads {info['name']!r} by {info['vendor']!r}")
    expect(len(info["programs"]) == 10, f"{len(info['programs'])} programs")

    # The bundle as lilv finds it where the package puts it (data only: the
    # build machine's lilv reads any architecture's bundle).
    deb = the_deb(args.deb_dir)
    with tempfile.TemporaryDirectory() as root:
        extract(deb, root)
        env = dict(os.environ, LV2_PATH=os.path.join(root, "usr/lib/lv2") + ":/usr/lib/lv2")
        listing = run(["lv2info", "urn:tandrel:kelvo-phaser"], env=env)
    binary = f"file://{root}/{LV2_BUNDLE}/kelvophaser.so"
    expect(f"Binary:            {binary}" in listing, f"lv2info does not name {binary}")
    presets = listing.split("Presets:", 1)[1].split("Port 0:", 1)[0].split() if "Presets:" in listing else []
    expect("Aliens" in presets and "Feedbacker" in presets, f"lv2info lists the presets {presets}")

    # The VST3 bundle where the package puts it, as Ardour's scanner reads it
    # (x86_64 only: the ARM scanners run in the real-host tests).
    if args.arch == "x86_64" and os.path.exists("/usr/lib/ardour7/ardour-vst3-scanner"):
        with tempfile.TemporaryDirectory() as root:
            extract(deb, root)
            bundle = os.path.join(root, VST3_BUNDLE)
            env = dict(os.environ, LD_LIBRARY_PATH="/usr/lib/ardour7", XDG_CACHE_HOME=os.path.join(root, "cache"))
            scan = run(["/usr/lib/ardour7/ardour-vst3-scanner", "-v", "-f", bundle], env=env)
        expect('name="Kelvo Phaser" vendor="Tandrel" category="Fx|Modulation"' in scan,
               f"Ardour's VST3 scanner reads the packaged bundle as:\n{scan}")


CHECKS = {
    "build": check_build,
    "control": check_control,
    "contents": check_contents,
    "binaries": check_binaries,
    "docs": check_docs,
    "lintian": check_lintian,
    "depends": check_depends,
    "runs": check_runs,
}


def main():
    argv = sys.argv[1:]
    emulator = []
    if "--" in argv:
        emulator = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=CHECKS)
    parser.add_argument("--arch", required=True, choices=TARGETS)
    parser.add_argument("--deb-dir", required=True)
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--cpack-config")
    parser.add_argument("--version")
    parser.add_argument("--plugin")
    parser.add_argument("--lv2-bundle")
    parser.add_argument("--clap", help="the built kelvophaser.clap")
    parser.add_argument("--editor", action="store_true", help="the build has the editor module")
    parser.add_argument("--vst3-bundle")
    parser.add_argument("--tool", help="the built vst2-render")
    parser.add_argument("--strip", default="strip", help="the target's strip")
    args = parser.parse_args(argv)
    args.emulator = emulator
    CHECKS[args.check](args)
    for message in failures:
        print("FAIL:", message, file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"ok: {args.check} ({args.arch})")


if __name__ == "__main__":
    main()
