#!/usr/bin/env bash
# Runs the whole test suite several times while a CPU load of twice the core
# count runs beside it, and lists every test that failed with how often, so a
# test that counts on wall-clock time it cannot have shows up. Run by hand.
#
#   scripts/stress-tests.sh              build, then 5 runs
#   scripts/stress-tests.sh 10           build, then 10 runs
#   scripts/stress-tests.sh 5 build      5 runs of an existing build folder
#
# Each run's CTest output is kept in <build>/stress-logs/run-<n>.log. The load
# comes from stress-ng (installed from the distribution when missing) or, when
# it cannot be had, from shell busy loops.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
case "$runs" in '' | *[!0-9]*) echo "usage: $0 [runs] [build folder]" >&2; exit 2 ;; esac

if [ -n "${2:-}" ]; then
  build=$(cd "$2" && pwd)
  [ -f "$build/CTestTestfile.cmake" ] || { echo "$build holds no CMake build with tests" >&2; exit 2; }
  "$root/scripts/bootstrap.sh" stress-ng || true
else
  build=${QELT_BUILD_DIR:-$root/build}
  # bootstrap.sh (called by build.sh) installs what is missing, stress-ng too.
  QELT_BUILD_DIR="$build" "$root/scripts/build.sh" -DQELT_WERROR=ON
  "$root/scripts/bootstrap.sh" stress-ng || true
fi
if [ -f "$root/tests/interop/package.json" ] && [ ! -d "$root/tests/interop/node_modules" ]; then
  (cd "$root/tests/interop" && npm ci --silent --no-audit --no-fund)
fi

workers=$((2 * $(nproc)))
load_pids=()
stop_load() {
  # Only the load this script started.
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
}
trap stop_load EXIT
if command -v stress-ng >/dev/null 2>&1; then
  stress-ng --cpu "$workers" --quiet >/dev/null 2>&1 &
  load_pids+=($!)
else
  echo "stress-ng missing: loading the cores with $workers shell loops"
  for _ in $(seq "$workers"); do
    (while :; do :; done) &
    load_pids+=($!)
  done
fi
echo "Load: $workers CPU workers on $(nproc) cores"

logs=$build/stress-logs
mkdir -p "$logs"
declare -A failures=()
# Runs that ended without CTest's summary (CTest or the keyring did not
# start, the suite was killed): nothing is known of their tests, so each
# counts as a failed run.
broken_runs=()
for run in $(seq "$runs"); do
  log=$logs/run-$run.log
  start=$(date +%s)
  status=0
  "$root/scripts/with-keyring.sh" ctest --test-dir "$build" --output-on-failure -j"$(nproc)" >"$log" 2>&1 || status=$?
  # CTest's closing list: "<tab>  12 - Suite.Name (Failed)".
  failed=$(sed -n '/The following tests FAILED:/,$p' "$log" | sed -nE 's/^[[:space:]]*[0-9]+ - (.+) \([^)]*\)[[:space:]]*$/\1/p')
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -1 || true)
  if [ -z "$summary" ]; then
    broken_runs+=("$run")
    summary="no CTest summary (exit status $status): the run failed, see $log"
  elif [ "$status" -ne 0 ] && [ -z "$failed" ]; then
    # A summary, yet CTest (or the keyring around it) failed with no test named.
    broken_runs+=("$run")
    summary="$summary; but it ended with exit status $status: the run failed, see $log"
  fi
  echo "run $run/$runs ($(($(date +%s) - start)) s, load $(cut -d' ' -f1 /proc/loadavg)): $summary"
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    echo "  failed: $name"
    failures[$name]=$((${failures[$name]:-0} + 1))
  done <<<"$failed"
done
stop_load

echo
if [ ${#failures[@]} -eq 0 ] && [ ${#broken_runs[@]} -eq 0 ]; then
  echo "No test failed in $runs runs."
  exit 0
fi
if [ ${#broken_runs[@]} -gt 0 ]; then
  echo "${#broken_runs[@]} of $runs runs failed outside the tests (no CTest summary, or CTest failed naming no test): run ${broken_runs[*]}, logs in $logs."
fi
if [ ${#failures[@]} -gt 0 ]; then
  echo "Failed tests over $runs runs (count, name):"
  for name in "${!failures[@]}"; do printf '%4d  %s\n' "${failures[$name]}" "$name"; done | sort -rn
fi
exit 1
