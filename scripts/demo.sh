#!/usr/bin/env bash
# The demo: builds what is missing, then runs the CC-CV charge profile on CH1 of an emulated 14-cell pack
# (kt5810 run examples/profiles/cc_cv_charge.toml --emulate: the runner starts the emulator on a free
# loopback port, steps its clock one second per sample and stops it at the end), and says where the files
# are: the Battery Data Format table, its metadata, the event log, the cycle summary and the chart (SVG).
# They land in build/demo/ unless DEMO_DIR says otherwise.
#
#   scripts/demo.sh                                      the whole demo
#   scripts/demo.sh examples/profiles/capacity_check.toml  another profile
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/bootstrap.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target mrvKT5810 ivi visa kt5810-emulator kt5810

profile=${1:-$root/examples/profiles/cc_cv_charge.toml}
out=${DEMO_DIR:-$root/build/demo}
rm -rf "$out"
export IVI_ENGINE_LIBRARY="$root/build/lib/libivi.so"
export VISA_LIBRARY="$root/build/lib/libvisa.so"
"$root/build/bin/kt5810" run "$profile" --emulate --out "$out"

echo "demo: the files of the run are in $out:"
for f in "$out"/*; do
  echo "  $(basename "$f")"
done
