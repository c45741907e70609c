#!/usr/bin/env python3
"""vst2-render with Debian's third-party plug-ins, for what a user does with
plug-in files: find them (`list`, a plug-in by name), describe one whose
memory pool runs dry when probed (ZynReverb), move settings through VST 2.x
presets (.fxp, .fxb) with plug-ins that keep a chunk (Dragonfly, LSP) and one
that keeps only values (MVerb), and be told what a VST3 or LV2 file is.

Usage: plugin_files_test.py VST2_RENDER
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from other_plugins_test import Run, noise  # noqa: E402

ZYN_REVERB = "/usr/lib/vst/ZynReverb.so"

# One plug-in of each Debian package, as `list` must show it: name, vendor,
# inputs, outputs, category.
INSTALLED = {
    "/usr/lib/vst/3BandEQ-vst.so": ("3 Band EQ", "DISTRHO", 2, 2, "effect"),
    "/usr/lib/vst/lsp-plugins/limiter-stereo.so": ("Limiter Stereo", "LSP VST", 2, 2, "mastering"),
    "/usr/lib/vst/ZaMaximX2-vst.so": ("ZaMaximX2", "Damien Zammit", 2, 2, "effect"),
    "/usr/lib/lxvst/DragonflyRoomReverb-vst.so": ("Dragonfly Room Reverb", "Michael Willis", 2, 2,
                                                 "effect"),
    "/usr/lib/vst/iem.at/libStereoEncoder.so": ("StereoEncoder", "IEM", 64, 64, "effect"),
    ZYN_REVERB: ("ZynReverb", "ZynAddSubFX Team", 2, 2, "effect"),
    "/usr/lib/vst/amsynth_vst.so": ("amsynth", "Nick Dowell", 0, 2, "instrument"),
}


def tool(run, *args):
    return subprocess.run([run.tool, *args], capture_output=True, text=True)


def check_list(run):
    listed = tool(run, "list", "--json")
    run.check(listed.returncode == 0, "list runs", listed.stderr.strip())
    found = {p["path"]: p for p in json.loads(listed.stdout)}
    for path, (name, vendor, ins, outs, category) in INSTALLED.items():
        p = found.get(path, {})
        got = (p.get("name"), p.get("vendor"), p.get("inputs"), p.get("outputs"), p.get("category"))
        run.check(got == (name, vendor, ins, outs, category), f"list shows {path}", str(got))
    run.check(len([p for p in found.values() if p["loaded"]]) >= 190,
              "list finds the 190 and more VST 2.x plug-ins of the packages",
              f"{len(found)} files")
    text = tool(run, "list", "/usr/lib/lxvst").stdout
    rows = [line.split() for line in text.splitlines() if "/usr/lib/lxvst/Dragonfly" in line]
    run.check(len(rows) == 4 and rows[3] == ["Dragonfly", "Room", "Reverb", "Michael", "Willis", "2/2",
                                             "effect", "/usr/lib/lxvst/DragonflyRoomReverb-vst.so"],
              "list FOLDER shows one row per plug-in there", text[:400])


def check_zyn_reverb(run):
    for form in ([], ["--json"]):
        info = tool(run, "info", ZYN_REVERB, *form)
        run.check(info.returncode == 0 and "bad_alloc" not in info.stderr,
                  f"ZynReverb is described {' '.join(form)}", info.stderr.strip())
    parameters = json.loads(tool(run, "info", "--json", ZYN_REVERB).stdout)["parameters"]
    room = next(p for p in parameters if p["name"] == "Room size")
    run.check((room["kind"], room.get("min"), room.get("max")) == ("number", 1, 127),
              "ZynReverb's Room size is a number from 1 to 127", str(room))
    source = [noise(0.5, 21), noise(0.5, 22)]
    (plain, _) = run.render(ZYN_REVERB, source, "--tail", "0")
    # Setting by name, twice over: each search changes Room size many times.
    (set_by_name, err) = run.render("ZynReverb", source, "--tail", "0",
                                    "--set", "Room size=100", "--set", "Room size=30", "--set", "Time=90")
    run.check(set_by_name != plain and "bad_alloc" not in err,
              "ZynReverb is set by name, found by its name", err.strip())


def check_juce_survey(run):
    # JUCE plug-ins run threads as soon as they are loaded: the survey child
    # must start before the tool loads the plug-in itself, else it waits on a
    # lock forever and nothing is known.
    plugin = "/usr/lib/vst/iem.at/libStereoEncoder.so"
    info = subprocess.run([run.tool, "info", "--json", plugin], capture_output=True, text=True,
                          timeout=60)
    kinds = [p["kind"] for p in json.loads(info.stdout)["parameters"]] if info.returncode == 0 else []
    run.check(info.returncode == 0 and "note" not in info.stderr and len(kinds) > 10 and
              "text" not in kinds, "IEM StereoEncoder (JUCE) is surveyed in full",
              f"{kinds}; {info.stderr.strip()[:300]}")


def check_presets(run):
    cases = [
        # plug-in, settings, state file, what the file starts with
        ("/usr/lib/lxvst/DragonflyRoomReverb-vst.so", ["--set", "Size=20", "--set", "Decay=3 s"],
         "dragonfly.fxp", b"CcnK", b"FPCh"),
        ("/usr/lib/lxvst/DragonflyRoomReverb-vst.so", ["--set", "Size=20"], "dragonfly.fxb", b"CcnK",
         b"FBCh"),
        ("/usr/lib/vst/lsp-plugins/limiter-stereo.so", ["--set", "th=-12 dB"], "lsp.state", None, None),
        ("/usr/lib/vst/MVerb-vst.so", ["--set", "Mix=30", "--set", "Size=80"], "mverb.fxp", b"CcnK",
         b"FxCk"),
        ("/usr/lib/vst/MVerb-vst.so", ["--set", "Mix=30"], "mverb.fxb", b"CcnK", b"FxBk"),
        ("/usr/lib/vst/MVerb-vst.so", ["--set", "Mix=30"], "mverb.state", b"CcnK", b"FxCk"),
    ]
    source = [noise(0.5, 31), noise(0.5, 32)]
    for plugin, settings, name, magic, kind in cases:
        state = os.path.join(run.scratch, name)
        (first, _) = run.render(plugin, source, "--tail", "0", *settings, "--state-out", state)
        with open(state, "rb") as f:
            head = f.read(12)
        run.check(len(head) == 12 and (magic is None or (head[:4], head[8:12]) == (magic, kind)),
                  f"{plugin} {name}: the state file is written", repr(head))
        (again, _) = run.render(plugin, source, "--tail", "0", "--state-in", state)
        (plain, _) = run.render(plugin, source, "--tail", "0")
        run.check(again == first and plain != first, f"{plugin} {name}: loads back to the same sound")


def check_other_formats(run):
    for path, what in (("/usr/lib/vst3/ZamComp.vst3", "a VST3 bundle"),
                       ("/usr/lib/vst3/ZamComp.vst3/Contents/x86_64-linux/ZamComp.so", "a VST3 plug-in"),
                       ("/usr/lib/lv2/ZamComp.lv2/ZamComp_dsp.so", "an LV2 plug-in")):
        result = tool(run, "info", path)
        run.check(result.returncode == 1 and f"is {what}, not a VST 2.x plug-in" in result.stderr,
                  f"{path} is named {what}", result.stderr.strip())


def main():
    with tempfile.TemporaryDirectory() as scratch:
        run = Run(sys.argv[1], "", scratch)  # plug-ins by full path or by name
        for check in (check_list, check_zyn_reverb, check_juce_survey, check_presets,
                      check_other_formats):
            try:
                check(run)
            except (RuntimeError, StopIteration, ValueError, KeyError,
                    subprocess.TimeoutExpired) as error:
                run.check(False, check.__name__, str(error))
    print(f"{len(run.failures)} failed")
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
