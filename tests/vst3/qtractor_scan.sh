#!/usr/bin/env bash
# A second host's scanner: Qtractor 1.5's (Debian 13's tree, through
# scripts/deb13-run.sh; ARM under qemu-user) lists the VST3 build as
# "Kelvo Phaser", stereo in and out, no MIDI, its eleven parameters and Bypass.
# Usage: qtractor_scan.sh RUNNER ARCH LIBRARY
set -euo pipefail
runner=$1 arch=$2 library=$3
output=$(echo "VST3:$library" | bash "$runner" --arch "$arch" qtractor_plugin_scan 2>&1)
line=$(grep '^VST3|' <<<"$output" || true)
expected="VST3|Kelvo Phaser|2:2|0:0|12:0|"
if [[ $line != "$expected"* || $line != *"|$library|"* ]]; then
  echo "FAIL: the scanner listed '$line', expected '$expected...' for $library"
  echo "$output"
  exit 1
fi
echo "ok: $line"
