#!/usr/bin/env bash
# Runs the driver's test programs under valgrind memcheck: any memory error or definite or indirect leak
# fails the run. driver_alloc_test replaces malloc itself and is left out.
#   scripts/valgrind.sh              the release tree (build/), built first
#   VALGRIND_TREE=build-debug VALGRIND_PRESET=debug scripts/valgrind.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bootstrap.sh

preset=${VALGRIND_PRESET:-release}
tree=${VALGRIND_TREE:-build}
programs=(driver_spine_test driver_spine_binding_test driver_spine_loader_test driver_attributes_unit_test
          driver_attributes_test driver_functions_test driver_services_test fault_tests)

echo "==> valgrind: configure and build (${preset})"
cmake --preset "${preset}" >/dev/null
cmake --build --preset "${preset}" -j "$(nproc)"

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
echo "valgrind: every driver test program clean"
