#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang, libFuzzer, AddressSanitizer and
# UBSan into ${QELT_FUZZ_BUILD_DIR:-build-fuzz}, then fuzzes one target or
# all of them in turn, each for the given seconds, with its dictionary, on
# ${QELT_FUZZ_JOBS:-all} cores.
#
#   scripts/fuzz.sh                   every target, 600 s each
#   scripts/fuzz.sh http_request 60   one target for a minute
#
# Inputs found go to build-fuzz/corpus/<target>/ (seeded from
# fuzz/corpus/<target>/); a crash or a failed property leaves its input in
# build-fuzz/artifacts/<target>/ and ends that target's run, unless
# QELT_FUZZ_KEEP_GOING=1 (then every fault of the run is kept). Copy a
# reproducer into fuzz/corpus/<target>/ under a name that says what it shows,
# so the test run replays it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QELT_FUZZ_BUILD_DIR:-$root/build-fuzz}
target=${1:-all}
seconds=${2:-600}
jobs=${QELT_FUZZ_JOBS:-$(nproc)}
keep_going=()
[ "${QELT_FUZZ_KEEP_GOING:-0}" = 1 ] && keep_going=(-ignore_crashes=1)

# clang and its libFuzzer runtime are needed here only, not by the normal build.
"$root/scripts/bootstrap.sh" clang libclang-rt-dev

targets=()
for src in "$root"/fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  [ "$name" = ReplayMain ] || targets+=("$name")
done
if [ "$target" != all ]; then
  if [ ! -f "$root/fuzz/$target.cpp" ]; then
    echo "No fuzz target '$target'. Targets: ${targets[*]}" >&2
    exit 2
  fi
  targets=("$target")
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQELT_FUZZ=ON -DQELT_BUILD_TESTS=OFF -DQELT_BUILD_BENCH=OFF -DQELT_BUILD_APP=ON >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}"

# Targets that need a folder make "qelt-fuzz-<pid>-XXXXXX" in the temporary
# folder; a job killed for a time-out or a crash leaves its own behind.
remove_left_folders() {
  local dir pid
  for dir in "${TMPDIR:-/tmp}"/qelt-fuzz-*-*; do
    [ -d "$dir" ] || continue
    pid=${dir##*/qelt-fuzz-}; pid=${pid%%-*}
    case $pid in ''|*[!0-9]*) continue ;; esac
    kill -0 "$pid" 2>/dev/null || rm -rf "$dir"
  done
}

status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  dict=()
  [ -f "$root/fuzz/dict/$t.dict" ] && dict=(-dict="$root/fuzz/dict/$t.dict")
  echo "== $t: ${seconds}s on $jobs cores"
  # -fork keeps fuzzing on every core and merges what the workers find into
  # the first corpus folder; the seeds are only read. On one core without
  # keep-going the target runs in this process: a forked job restarts and
  # reloads its corpus every few seconds, which costs most of a small
  # target's executions.
  mode=(-fork="$jobs")
  [ "$jobs" = 1 ] && [ ${#keep_going[@]} = 0 ] && mode=()
  (cd "$artifacts" && "$build/fuzz/fuzz_$t" "${mode[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 "${keep_going[@]}" "${dict[@]}" -artifact_prefix="$artifacts/" \
    "$corpus" "$root/fuzz/corpus/$t") || status=1
  remove_left_folders
done
exit $status
