#!/usr/bin/env bash
# Builds and runs the product: the MCP server over HTTP on the user's warehouse.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QELT_BUILD_DIR=${QELT_BUILD_DIR:-$root/build-app}
build=$QELT_BUILD_DIR
"$root/scripts/build.sh" -DQELT_BUILD_TESTS=OFF -DQELT_BUILD_BENCH=OFF
exec "$build/Packages/QeltKit/qelt-mcp" --http "$@"
