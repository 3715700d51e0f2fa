#!/usr/bin/env bash
# Builds everything and runs every test (secret-store tests on a private bus
# with a throw-away gnome-keyring). Our own code builds with warnings as
# errors, and the run command's set of options (no tests, no benchmarks) is
# built too, in a folder of its own, so neither can break unseen; with ccache
# that second build reuses what the first compiled.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QELT_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" -DQELT_WERROR=ON
QELT_BUILD_DIR="$build-run" "$root/scripts/build.sh" -DQELT_BUILD_TESTS=OFF -DQELT_BUILD_BENCH=OFF -DQELT_WERROR=ON
if [ -f "$root/tests/interop/package.json" ]; then
  (cd "$root/tests/interop" && npm ci --silent --no-audit --no-fund)
fi
"$root/scripts/with-keyring.sh" ctest --test-dir "$build" --output-on-failure -j"$(nproc)" 2>&1 \
  | grep --line-buffered -v 'Failed to set fd limit'
