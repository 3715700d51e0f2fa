#!/usr/bin/env bash
# Builds everything and runs every test (secret-store tests on a private bus
# with a throw-away gnome-keyring).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QELT_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
if [ -f "$root/tests/interop/package.json" ]; then
  (cd "$root/tests/interop" && npm ci --silent --no-audit --no-fund)
fi
"$root/scripts/with-keyring.sh" ctest --test-dir "$build" --output-on-failure -j"$(nproc)" 2>&1 \
  | grep --line-buffered -v 'Failed to set fd limit'
