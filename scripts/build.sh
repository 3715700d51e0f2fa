#!/usr/bin/env bash
# Configures and builds everything into ${QELT_BUILD_DIR:-build}, running
# ${QELT_BUILD_JOBS:-<the core count>} compile jobs at once (fewer on a small
# or shared machine: each C++ compile job needs its own share of memory).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QELT_BUILD_DIR:-$root/build}
"$root/scripts/bootstrap.sh"
# Repeated builds (and a second build folder) reuse compiled objects.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  # Paths below the checkout count as relative, so two build folders share
  # their objects.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  # Debug info names the build folder; without this every folder would
  # miss the objects another compiled.
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j"${QELT_BUILD_JOBS:-$(nproc)}"
