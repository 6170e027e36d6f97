#!/usr/bin/env bash
# Builds what is missing and runs the demo program against a simulated session.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target mrvKT5810 kt5810-demo
export IVI_ENGINE_LIBRARY="$PWD/build/lib/libivi.so"
export VISA_LIBRARY="$PWD/build/lib/libvisa.so"
exec build/bin/kt5810-demo "$@"
