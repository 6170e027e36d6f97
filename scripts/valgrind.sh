#!/usr/bin/env bash
# Runs the test programs of the CTest label `valgrind` (the driver's, listed in tests/CMakeLists.txt) under
# valgrind memcheck, each program whole in one process: any memory error or definite or indirect leak fails
# the run.
#   scripts/valgrind.sh              the release tree (build/), built first
#   VALGRIND_TREE=build-debug VALGRIND_PRESET=debug scripts/valgrind.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh

preset=${VALGRIND_PRESET:-release}
tree=${VALGRIND_TREE:-build}

echo "==> valgrind: configure and build (${preset})"
cmake --preset "${preset}" >/dev/null
cmake --build --preset "${preset}" -j "$(nproc)"

# The programs behind the label's tests, each once.
mapfile -t programs < <(ctest --test-dir "${tree}" -L valgrind --show-only=json-v1 |
  python3 -c 'import json, os, sys
seen = []
for test in json.load(sys.stdin)["tests"]:
    program = os.path.basename(test["command"][0])
    if program not in seen:
        seen.append(program)
        print(program)')
[ ${#programs[@]} -gt 0 ] || { echo "valgrind: no test of the label valgrind in ${tree}" >&2; exit 1; }
echo "==> valgrind: ${programs[*]}"

logs=$(mktemp -d)
trap 'rm -rf "${logs}"' EXIT
# Each program runs whole in one process; the programs run side by side, as the tests wait mostly on
# sockets. The test main points the driver at this tree's engine and VISA, as under ctest.
run() {
  local program=$1 tree=$2 logs=$3
  if valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
      --show-leak-kinds=definite,indirect --child-silent-after-fork=yes --num-callers=30 \
      "${tree}/bin/${program}" --gtest_brief=1 >"${logs}/${program}.log" 2>&1; then
    echo "valgrind: ${program} clean"
  else
    echo "valgrind: ${program} FAILED"
    tail -n 80 "${logs}/${program}.log"
    return 1
  fi
}
export -f run
printf '%s\n' "${programs[@]}" | xargs -P "$(nproc)" -I{} bash -c 'run "$@"' _ {} "${tree}" "${logs}"
echo "valgrind: every program of the label clean"
