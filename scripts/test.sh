#!/usr/bin/env bash
# Builds the 64-bit and the 32-bit trees and runs every test in both.
#   scripts/test.sh            release (build/) and x86 (build32/)
#   scripts/test.sh asan tsan  any presets, in order
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(release x86)
jobs=$(nproc)

for preset in "${presets[@]}"; do
  echo "==> ${preset}: configure and build"
  cmake --preset "${preset}" >/dev/null
  cmake --build --preset "${preset}" -j "${jobs}"
  echo "==> ${preset}: test"
  # Most tests wait on sockets rather than the CPU, so run more of them than there are cores.
  ctest --preset "${preset}" -j $((jobs * 2)) --output-on-failure
done
