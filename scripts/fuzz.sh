#!/usr/bin/env bash
# Bad input: builds the fuzz targets and the unit tests with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs the fuzz targets side by side, each for a bounded time from
# its seed corpus, then runs the whole unit suite once under the sanitizers.
#   scripts/fuzz.sh [seconds per target]     default 30 (or $KOVRIN_FUZZ_SECONDS); the test
#                                            command gives each 15; `scripts/fuzz.sh 60` for longer
# Build directory: $KOVRIN_FUZZ_BUILD_DIR, default build-fuzz. A crashing input is kept as
# <build dir>/crash-<target>-<hash>; turn it into a unit test case.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${KOVRIN_FUZZ_SECONDS:-30}}
build=${KOVRIN_FUZZ_BUILD_DIR:-build-fuzz}
targets=(fuzz_flags fuzz_quote fuzz_pg_url fuzz_pg_keyword_value fuzz_mysql_dsn)

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${KOVRIN_BUILD_JOBS:-$(nproc)}" --target fuzz_targets unit_tests driver_unit_tests >"$build/build.log" 2>&1 \
  || { tail -n 60 "$build/build.log"; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The targets run side by side, each bounded by its own time limit; each one's failure is
# still reported, and any failure fails the script once all have ended.
fuzz_one() {
  local target=$1 scratch
  # New inputs go to a scratch corpus; the seeds in the repository stay as they are.
  scratch=$(mktemp -d "/tmp/kovrin-$target.XXXXXX")
  # A fixed seed keeps the search repeatable from run to run.
  if ! timeout --kill-after=30 $((seconds + 120)) \
      "$build/$target" -seed="${KOVRIN_FUZZ_SEED:-1}" -max_total_time="$seconds" -max_len=1024 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/crash-$target-" "$scratch" "fuzz/corpus/${target#fuzz_}" \
      >"$build/$target.log" 2>&1; then
    rm -rf "$scratch"
    return 1
  fi
  rm -rf "$scratch"
}

echo "fuzzing ${targets[*]} for ${seconds}s each, in parallel"
pids=()
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "$target:"
    grep -E "^stat::number_of_executed_units|^Done" "$build/$target.log" || true
  else
    tail -n 60 "$build/$target.log"
    echo "FAIL: $target found a failing input or did not end in time (see $build/crash-$target-*)" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] || exit 1

echo "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
"$build/kovrin/tests/unit_tests" --gtest_brief=1
"$build/kovrin/tests/driver_unit_tests" --gtest_brief=1
