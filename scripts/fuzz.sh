#!/usr/bin/env bash
# Builds the fuzz tree (preset fuzz, build-fuzz/: clang-14, libFuzzer, AddressSanitizer +
# UndefinedBehaviorSanitizer, every library instrumented for coverage) and runs each fuzz target for a
# bounded time on a scratch copy of its seed corpus (tests/fuzz/corpus/<target>/, which stays as it is). An
# input that crashes, hangs or leaks is copied into tests/fuzz/regressions/<target>/, where every tree
# replays it, and the script fails.
#   scripts/fuzz.sh                               every target, 20 s each
#   FUZZ_SECONDS=60 scripts/fuzz.sh driver_replies  one target, 60 s
#   FUZZ_TREE=DIR                                 the tree's folder (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
tree=${FUZZ_TREE:-build-fuzz}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  # The list lives in tests/fuzz/targets.cmake.
  read -r -a targets <<<"$(sed -n '/^set(KT_FUZZ_TARGETS/,/)/p' tests/fuzz/targets.cmake |
    sed 's/set(KT_FUZZ_TARGETS//; s/)//' | tr '\n' ' ')"
fi

echo "==> fuzz: configure and build (${tree})"
cmake --preset fuzz -B "${tree}" >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=(--target "fuzz_${t}"); done
cmake --build "${tree}" -j "$(nproc)" "${build_targets[@]}"

# The C++ library comes before the shared ASan runtime in the programs' load order; it intercepts nothing.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1:verify_asan_link_order=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for t in "${targets[@]}"; do
  work=$(mktemp -d)
  mkdir -p "${work}/corpus" "${work}/artifacts"
  cp tests/fuzz/corpus/"${t}"/* "${work}/corpus/" 2>/dev/null || true
  echo "==> fuzz: ${t} for ${seconds} s"
  status=0
  "${tree}/bin/fuzz_${t}" -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="${work}/artifacts/" "${work}/corpus" >"${work}/log" 2>&1 || status=$?
  grep -E '^stat::(number_of_executed_units|new_units_added):' "${work}/log" | tr '\n' ' ' || true
  echo
  if [ "${status}" -ne 0 ] || [ -n "$(ls -A "${work}/artifacts")" ]; then
    tail -n 60 "${work}/log"
    mkdir -p "tests/fuzz/regressions/${t}"
    cp "${work}/artifacts/"* "tests/fuzz/regressions/${t}/" 2>/dev/null || true
    echo "fuzz: ${t} failed; inputs kept in tests/fuzz/regressions/${t}/"
    failed+=("${t}")
  fi
  rm -rf "${work}"
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failures in ${failed[*]}"
  exit 1
fi
echo "fuzz: every target ran ${seconds} s without a finding"
