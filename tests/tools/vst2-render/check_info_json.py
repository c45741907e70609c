"""Runs `vst2-render info --json` (the command line given) and checks that the
output parses as JSON and describes Kelvo Phaser."""
import json
import subprocess
import sys

result = subprocess.run(sys.argv[1:], capture_output=True, check=True)
info = json.loads(result.stdout.decode("utf-8"))

assert info["name"] == "Kelvo Phaser", info["name"]
assert info["vendor"] == "Tandrel"
assert info["uniqueId"] == "kvlo"
assert info["version"] == 2002
assert (info["inputs"], info["outputs"]) == (2, 2)

names = [p["name"] for p in info["parameters"]]
assert names == ["Stages", "Manual", "Spread", "Feedback", "LFO Speed", "LFO Depth", "Mix",
                 "LFO Sync", "Stereo", "LFO Waveform", "LFO Division"], names
assert [p["index"] for p in info["parameters"]] == list(range(11))
assert [p["display"] for p in info["parameters"]] == [
    "4", "1000", "0", "0", "0.15", "50", "50", "OFF", "0", "Triangle", "1/16"]
assert all(isinstance(p["normalized"], float) or isinstance(p["normalized"], int)
           for p in info["parameters"])
assert info["parameters"][9]["normalized"] == 1

programs = [p["name"] for p in info["programs"]]
assert len(programs) == 10 and programs[0] == "default" and programs[9] == "Aliens", programs
assert info["capabilities"]["receiveVstTimeInfo"] == 1
assert info["capabilities"]["bypass"] == -1
