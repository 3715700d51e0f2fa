#!/usr/bin/env bash
# Builds and runs the product: the MCP server over HTTP on the user's warehouse.
#
# The warehouse key lives in the system keyring (Secret Service). A desktop
# session has one; on a bare machine (a server, a fresh container) this script
# starts the user's session bus and gnome-keyring once, keeping the keyring in
# the user's own data folder so the key outlives this run. The keyring's
# password comes from KORVANI_KEYRING_PASSWORD or is asked on the terminal;
# the variable is taken out of the environment before anything is started.
#
# QELT_MCP_BINARY, when set, names a server binary to run instead of building
# one (the tests use it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/keyring.sh"

keyring_password=${KORVANI_KEYRING_PASSWORD:-}
unset KORVANI_KEYRING_PASSWORD

# Sets `server` to the qelt-mcp binary, building it unless one is given.
build_server() {
  if [ -n "${QELT_MCP_BINARY:-}" ]; then
    server=$QELT_MCP_BINARY
    return
  fi
  export QELT_BUILD_DIR=${QELT_BUILD_DIR:-$root/build-app}
  "$root/scripts/build.sh" -DQELT_BUILD_TESTS=OFF -DQELT_BUILD_BENCH=OFF
  server=$QELT_BUILD_DIR/Packages/QeltKit/qelt-mcp
}

# Starts the user's session bus when there is none.
ensure_session_bus() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && return
  local runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
  if [ ! -S "$runtime/bus" ]; then
    mkdir -p "$runtime" && chmod 700 "$runtime"
    dbus-daemon --session --address="unix:path=$runtime/bus" --fork --nopidfile >/dev/null
  fi
  export XDG_RUNTIME_DIR=$runtime
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
}

# Starts gnome-keyring when nothing serves the Secret Service yet, and
# returns once it serves, unlocked.
ensure_keyring() {
  if [ -n "$(keyring_owner_pid)" ]; then
    keyring_password=
    return
  fi
  if [ -z "$keyring_password" ] && [ -r /dev/tty ] && [ -w /dev/tty ]; then
    printf 'Keyring password (a new keyring is created with it on first use): ' >/dev/tty
    IFS= read -rs keyring_password </dev/tty
    printf '\n' >/dev/tty
  fi
  if [ -z "$keyring_password" ]; then
    echo "No system keyring is running. Run this from a terminal, or set KORVANI_KEYRING_PASSWORD." >&2
    exit 1
  fi
  local runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
  keyring_start "$keyring_password" "$runtime/korvani-keyring.log"
  keyring_password=
  keyring_wait "$KEYRING_PID" 20 || exit 1
}

run_server() {
  exec "$server" --http "$@"
}

build_server
ensure_session_bus
ensure_keyring
run_server "$@"
