#!/usr/bin/env python3
"""The LV2 bundle as the LV2 tools see it.

  check_bundle.py validate BUNDLE
      lv2_validate (with sord_validate) on the bundle's Turtle files.
  check_bundle.py lv2info BUNDLE -- VST2_RENDER_COMMAND... PLUGIN
      lv2info lists the plug-in with the product's ports, ranges, units, scale
      points, the LFO Sync switch and presets; names and programs equal what
      the VST 2.x build of the same architecture reports (vst2-render info
      --json); every host runs it (urid:map optional, the transport input
      optional); licence, description, maintainer and a stable version.

Exit status 0 when every check passed; the last line counts them.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

URI = "urn:tandrel:kelvo-phaser"
LV2 = "http://lv2plug.in/ns/lv2core#"
DIVISIONS = ["16/1", "12/1", "8/1", "6/1", "4/1", "3/1", "2/1.", "2/1", "1/1.", "1/1", "1/2.",
             "1/2", "1/4.", "1/2T", "1/4", "1/8.", "1/4T", "1/8", "1/16.", "1/16"]
UNITS = "http://lv2plug.in/ns/extensions/units#"
# The product's parameters: symbol (the parameter's key), name, minimum,
# maximum, default, the choices of a choice parameter, and the unit.
CONTROLS = [
    ("stages", "Stages", 0, 1, 0, ["4", "8"], None),
    ("frequency", "Manual", 0, 16000, 1000, None, "hz"),
    ("spread", "Spread", 0, 100, 0, None, "pc"),
    ("fb", "Feedback", -100, 100, 0, None, "pc"),
    ("speed", "LFO Speed", 0, 25, 0.15, None, "hz"),
    ("amount", "LFO Depth", 0, 100, 50, None, "pc"),
    ("mix", "Mix", 0, 100, 50, None, "pc"),
    ("sync", "LFO Sync", 0, 1, 0, ["OFF", "ON"], None),
    ("stereo", "Stereo", -100, 100, 0, None, "pc"),
    ("waveform", "LFO Waveform", 0, 1, 1, ["Sine", "Triangle"], None),
    ("div", "LFO Division", 0, 19, 19, DIVISIONS, None),
]
SWITCHES = {"sync"}
AUDIO = [("in_l", "Input"), ("in_r", "Input"), ("out_l", "Output"), ("out_r", "Output")]


class Checks:
    def __init__(self):
        self.passed = self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failed += 1
        print(("ok    " if ok else "FAIL  ") + what + (f": {detail}" if detail and not ok else ""),
              flush=True)
        return ok

    def finish(self):
        print(f"{self.passed} passed, {self.failed} failed")
        return 0 if self.failed == 0 else 1


def validate(bundle):
    checks = Checks()
    files = sorted(os.path.join(bundle, f) for f in os.listdir(bundle) if f.endswith(".ttl"))
    result = subprocess.run(["lv2_validate"] + files, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    print(result.stdout.strip())
    summary = re.search(r"Found (\d+) errors", result.stdout)
    checks.check(result.returncode == 0 and summary is not None and summary.group(1) == "0",
                 f"lv2_validate finds no error in {len(files)} files",
                 summary.group(0) if summary else f"exit {result.returncode}")
    warnings = [line for line in result.stdout.splitlines() if line.startswith("warning")]
    checks.check(not warnings, "lv2_validate gives no warning", "; ".join(warnings))
    return checks.finish()


def parse_lv2info(text):
    """(header fields, presets, {index: port fields}) of lv2info's listing."""
    header, presets, ports = {}, [], {}
    port, key, section = None, None, "header"
    for line in text.splitlines():
        stripped = line.strip()
        if not stripped:
            continue
        match = re.match(r"Port (\d+):$", stripped)
        if match:
            port = ports.setdefault(int(match.group(1)), {"Type": [], "Properties": [], "Scale Points": {}})
            section, key = "port", None
            continue
        if section == "header" and stripped == "Presets:":
            section = "presets"
            continue
        # The UIs' own fields, indented below "UIs:", are theirs, not the plug-in's.
        if stripped == "UIs:":
            section, key = "uis", None
            header.setdefault("UIs", [])
            continue
        if section == "uis":
            if line.startswith("\t\t"):
                header["UIs"].append(stripped)
                continue
            section = "header"
        field = re.match(r"([A-Z][A-Za-z ]*):(?:\s+(.*))?$", stripped)
        if section == "presets" and not field:
            presets.append(stripped)
            continue
        if section == "port":
            point = re.match(r"(-?[\d.]+) = \"(.*)\"$", stripped)
            if point and key == "Scale Points":
                port["Scale Points"][float(point.group(1))] = point.group(2)
            elif field:
                key = field.group(1)
                if key in ("Type", "Properties"):
                    port[key].append(field.group(2) or "")
                elif key != "Scale Points":
                    port[key] = field.group(2) or ""
            elif key in ("Type", "Properties"):
                port[key].append(stripped)
            continue
        if field:
            section = "header"
            key = field.group(1)
            header.setdefault(key, [])
            if field.group(2):
                header[key].append(field.group(2))
        elif key is not None:
            header[key].append(stripped)
    return header, presets, ports


def triples(turtle_file):
    """(subject, predicate, object) of a Turtle file, through sordi's N-Triples."""
    text = subprocess.run(["sordi", "-o", "ntriples", turtle_file], stdout=subprocess.PIPE,
                          check=True, text=True).stdout
    found = []
    for line in text.splitlines():
        match = re.match(r'(\S+) (\S+) (.*) \.$', line)
        if match:
            found.append((match.group(1), match.group(2), match.group(3)))
    return found


def port_units(description):
    """{port index: unit URI} from lv2info's Turtle description of the plug-in."""
    found = triples(description)
    index = {s: int(re.match(r'"(\d+)"', o).group(1)) for s, p, o in found if p == f"<{LV2}index>"}
    return {index[s]: o.strip("<>") for s, p, o in found if p == f"<{UNITS}unit>" and s in index}


def lv2info(bundle, vst_command):
    checks = Checks()
    vst = json.loads(subprocess.run(vst_command[:-1] + ["info", "--json", vst_command[-1]],
                                    stdout=subprocess.PIPE, check=True, text=True).stdout)
    with tempfile.TemporaryDirectory() as path:
        # Only this bundle and the system's specifications.
        os.symlink(os.path.abspath(bundle), os.path.join(path, os.path.basename(bundle.rstrip("/"))))
        env = dict(os.environ, LV2_PATH=f"{path}:/usr/lib/lv2")
        result = subprocess.run(["lv2info", URI], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, env=env)
        # The units are in the plug-in's description as lilv reads it (-p).
        with tempfile.TemporaryDirectory() as scratch:
            description = os.path.join(scratch, "description.ttl")
            subprocess.run(["lv2info", "-p", description, URI], stdout=subprocess.DEVNULL, env=env)
            units = port_units(description) if os.path.exists(description) else {}
    print(result.stdout)
    if not checks.check(result.returncode == 0 and URI in result.stdout, f"lv2info lists {URI}",
                        result.stderr.strip()):
        return checks.finish()
    header, presets, ports = parse_lv2info(result.stdout)

    checks.check(header.get("Name") == ["Kelvo Phaser"] and header.get("Author") == ["Tandrel"],
                 "name and author", f"{header.get('Name')} {header.get('Author')}")
    checks.check(header.get("Class") == ["Phaser Plugin"], "class: phaser", str(header.get("Class")))
    checks.check(f"{URI}#ui" in header.get("UIs", [])
                 and "Class:  http://lv2plug.in/ns/extensions/ui#X11UI" in header.get("UIs", [])
                 and any(line.startswith("Binary:") and line.endswith("/kelvophaser_ui.so")
                         for line in header.get("UIs", [])),
                 "an X11 UI in the bundle's own library", str(header.get("UIs")))
    checks.check(LV2 + "hardRTCapable" in header.get("Optional Features", []), "hard real-time capable",
                 str(header.get("Optional Features")))
    # lv2apply and other plain hosts give no features at all.
    checks.check("http://lv2plug.in/ns/ext/urid#map" in header.get("Optional Features", [])
                 and not header.get("Required Features"), "no feature required, urid:map optional",
                 f"required {header.get('Required Features')}")
    checks.check("http://lv2plug.in/ns/ext/state#interface" in header.get("Extension Data", []),
                 "state interface", str(header.get("Extension Data")))
    checks.check(header.get("Has latency") == ["no"], "no latency port")

    # Then the values the effect publishes for its editor, as control outputs.
    first_display = len(CONTROLS) + len(AUDIO) + 1
    display = [ports[i] for i in sorted(ports) if i >= first_display]
    checks.check(sorted(ports) == list(range(first_display + len(display))),
                 "eleven controls, four audio ports, one atom port, then the display outputs",
                 str(sorted(ports)))
    checks.check(all(port.get("Symbol") == f"display_{k}" and LV2 + "OutputPort" in port.get("Type", [])
                     and LV2 + "ControlPort" in port.get("Type", [])
                     and LV2 + "connectionOptional" in port.get("Properties", [])
                     for k, port in enumerate(display)),
                 f"{len(display)} display outputs, optional to connect", str(display))
    vst_names = [p["name"] for p in vst["parameters"]]
    for index, (symbol, name, low, high, default, choices, unit) in enumerate(CONTROLS):
        port = ports.get(index, {})
        seen = (port.get("Symbol"), port.get("Name"), float(port.get("Minimum", "nan")),
                float(port.get("Maximum", "nan")), float(port.get("Default", "nan")))
        wanted = (symbol, name, float(low), float(high), float(default))
        checks.check(seen[:2] == wanted[:2] and all(abs(a - b) < 1e-6 for a, b in zip(seen[2:], wanted[2:])),
                     f"port {index}: {symbol} '{name}' from {low} to {high}, default {default}", str(seen))
        checks.check(LV2 + "ControlPort" in port.get("Type", []) and LV2 + "InputPort" in port.get("Type", []),
                     f"port {index}: control input", str(port.get("Type")))
        properties = set(port.get("Properties", []))
        checks.check(units.get(index) == (UNITS + unit if unit else None),
                     f"port {index}: unit {unit}", str(units.get(index)))
        if choices is None:
            checks.check(not port["Scale Points"] and not properties,
                         f"port {index}: continuous, no logarithmic or other claim", str(properties))
        elif symbol in SWITCHES:
            checks.check(properties == {LV2 + "integer", LV2 + "toggled"},
                         f"port {index}: a switch (toggled)", str(properties))
            checks.check(port["Scale Points"] == {float(i): c for i, c in enumerate(choices)},
                         f"port {index}: its two scale points", str(port["Scale Points"]))
        else:
            checks.check(properties == {LV2 + "integer", LV2 + "enumeration"},
                         f"port {index}: integer enumeration", str(properties))
            checks.check(port["Scale Points"] == {float(i): c for i, c in enumerate(choices)},
                         f"port {index}: one scale point per choice", str(port["Scale Points"]))
    checks.check([ports.get(i, {}).get("Name") for i in range(len(CONTROLS))] == vst_names,
                 "control names equal the VST 2.x build's parameter names", str(vst_names))
    for offset, (symbol, direction) in enumerate(AUDIO):
        port = ports.get(len(CONTROLS) + offset, {})
        checks.check(port.get("Symbol") == symbol and LV2 + "AudioPort" in port.get("Type", [])
                     and LV2 + direction + "Port" in port.get("Type", []),
                     f"port {len(CONTROLS) + offset}: audio {direction.lower()} {symbol}", str(port))
    atom = ports.get(len(CONTROLS) + len(AUDIO), {})
    checks.check("http://lv2plug.in/ns/ext/atom#AtomPort" in atom.get("Type", [])
                 and LV2 + "InputPort" in atom.get("Type", [])
                 and atom.get("Designation") == LV2 + "control",
                 f"port {first_display - 1}: the control atom input", str(atom))
    checks.check(LV2 + "connectionOptional" in atom.get("Properties", []),
                 "the atom input may stay unconnected", str(atom.get("Properties")))

    # What LV2 platforms show of the plug-in (lv2info prints none of it).
    about = {p: o for s, p, o in triples(os.path.join(bundle, "kelvophaser.ttl")) if s == f"<{URI}>"}
    minor = int(re.match(r'"(\d+)"', about.get(f"<{LV2}minorVersion>", '"-1"')).group(1))
    micro = int(re.match(r'"(\d+)"', about.get(f"<{LV2}microVersion>", '"-1"')).group(1))
    major_minor, patch = vst["version"] // 100, vst["version"] % 100
    checks.check(minor == 2 * major_minor and minor > 0 and minor % 2 == 0 and micro == patch,
                 f"a stable release's version: minor {2 * major_minor} (even, above 0), micro {patch}",
                 f"minor {minor}, micro {micro} for version {vst['version']}")
    checks.check(about.get("<http://usefulinc.com/ns/doap#license>", "").startswith("<http"), "a licence",
                 str(about.get("<http://usefulinc.com/ns/doap#license>")))
    comment = about.get("<http://www.w3.org/2000/01/rdf-schema#comment>", "")
    checks.check(re.fullmatch(r'"[A-Z][^.]*\."', comment) is not None, "a one-sentence description", comment)

    programs = [p["name"] for p in vst["programs"]]
    checks.check(sorted(presets) == sorted(programs) and len(presets) == len(programs),
                 f"presets: the {len(programs)} programs of the VST 2.x build", f"{presets} vs {programs}")
    return checks.finish()


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "validate":
        return validate(sys.argv[2])
    if len(sys.argv) >= 5 and sys.argv[1] == "lv2info" and sys.argv[3] == "--":
        return lv2info(sys.argv[2], sys.argv[4:])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
