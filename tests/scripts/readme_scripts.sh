#!/usr/bin/env bash
# Runs every script that README.md tells users to run, each in a brief form,
# so that a change of layout or of a build target cannot break one unseen.
# Called by scripts/test.sh once every preset is built (the scripts build
# presets of their own, which are then up to date). A script the README
# names that is not in the table below fails the run: give it a brief form.
# Usage: tests/scripts/readme_scripts.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A folder of three plug-ins for other-plugins.sh: ours, an effect from
# Debian and an instrument, which plays a MIDI phrase.
mkdir -p "$work/vst"
ln -s "$PWD/build/x86_64/kelvophaser-x86_64.so" /usr/lib/vst/MVerb-vst.so /usr/lib/vst/Kars-vst.so "$work/vst/"

# Script -> its brief form (bash words), or "-" and the reason it is not run here.
declare -A brief=(
  [setup.sh]="scripts/setup.sh"
  [setup-daw.sh]="scripts/setup-daw.sh"
  [setup-lv2tools.sh]="scripts/setup-lv2tools.sh"
  [setup-rust.sh]="scripts/setup-rust.sh"
  [test.sh]="- this run is scripts/test.sh"
  [demo.sh]="env DEMO_SECONDS=0.5 DEMO_PROGRAMS=2 DEMO_OUT=$work/demo bash scripts/demo.sh"
  [soak.sh]="scripts/soak.sh 1"
  [bench.sh]="scripts/bench.sh --benchmark_min_time=0.001"
  [bench-render.sh]="env BENCH_SECONDS=2 RUNS=1 bash scripts/bench-render.sh"
  [mca.sh]="scripts/mca.sh"
  [format.sh]="scripts/format.sh --check framework/plugin_access.cpp framework/plugin_factory.h"
  [setup-debian11.sh]="scripts/setup-debian11.sh"
  [deb13-run.sh]="scripts/deb13-run.sh build/x86_64/tools/vst2-render --help"
  [other-plugins.sh]="scripts/other-plugins.sh $work/vst"
  [vst3-validator.sh]="scripts/vst3-validator.sh x86_64"
)

# scripts/NAME.sh where it stands alone (not tests/scripts/...).
mapfile -t listed < <(grep -oP '(?<![\w/])scripts/[A-Za-z0-9_.-]+\.sh' README.md | sort -u)
if [ ${#listed[@]} -eq 0 ]; then
  echo "readme-scripts: README.md names no script" >&2
  exit 1
fi

failed=0
for path in "${listed[@]}"; do
  name=${path#scripts/}
  if [ ! -f "$path" ]; then
    echo "FAIL  $path: README names it, it does not exist"; failed=1; continue
  fi
  form=${brief[$name]:-}
  if [ -z "$form" ]; then
    echo "FAIL  $path: no brief form in $0"; failed=1; continue
  fi
  if [[ $form == -* ]]; then
    echo "skip  $path: ${form#- }"; continue
  fi
  [[ $form == env* ]] || form="bash $form"
  start=$SECONDS
  if $form >"$work/$name.log" 2>&1; then
    echo "ok    $path ($((SECONDS - start)) s)"
  else
    echo "FAIL  $path: '$form' exited with $?; its last lines:"
    tail -n 15 "$work/$name.log" | sed 's/^/      /'
    failed=1
  fi
done
exit $failed
