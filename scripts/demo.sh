#!/usr/bin/env bash
# The demo: builds what is missing, starts the emulator on a free loopback port with a 14-cell pack, runs
# kt5810-demo against it (a CC-CV charge on CH1, the emulator's clock stepped one second per snapshot), and
# stops the emulator. The log (CSV) and the chart (SVG) land in build/demo/ unless DEMO_DIR says otherwise.
#
#   scripts/demo.sh                      the whole demo
#   scripts/demo.sh --charge-current 10  further options go to kt5810-demo (see kt5810-demo --help)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/bootstrap.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target mrvKT5810 ivi visa kt5810-emulator kt5810-demo

out=${DEMO_DIR:-$root/build/demo}
mkdir -p "$out"
work=$(mktemp -d)
emulator_pid=
cleanup() {
  if [ -n "$emulator_pid" ]; then
    kill "$emulator_pid" 2>/dev/null || true
    wait "$emulator_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# --time-scale 0: the emulator's clock stands still except when the demo steps it.
"$root/build/bin/kt5810-emulator" --port 0 --time-scale 0 --config "$root/examples/demo_pack.toml" \
  >"$work/emulator.out" 2>"$work/emulator.err" &
emulator_pid=$!
address=
for _ in $(seq 100); do
  address=$(sed -n 's/^listening on \(.*\)$/\1/p' "$work/emulator.out")
  [ -n "$address" ] && break
  kill -0 "$emulator_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$address" ]; then
  echo "demo: the emulator did not start:" >&2
  cat "$work/emulator.err" >&2
  exit 1
fi
echo "demo: emulator listening on $address"

export IVI_ENGINE_LIBRARY="$root/build/lib/libivi.so"
export VISA_LIBRARY="$root/build/lib/libvisa.so"
"$root/build/bin/kt5810-demo" "TCPIP0::${address%:*}::${address##*:}::SOCKET" --emulator-step \
  --csv "$out/kt5810-demo.csv" "$@"
