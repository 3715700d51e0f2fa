#!/usr/bin/env bash
# Builds and runs the product: the desktop app Korvani (qelt-mcp is built
# beside it, so the app finds and installs the server). Without a display it
# says so and names the headless way, qelt-mcp --http, which
# `scripts/run.sh --server [--port N]` runs in its place.
#
# The warehouse key lives in the system keyring (Secret Service). A desktop
# session has one; on a bare machine (a server, a fresh container) this script
# starts the user's session bus and gnome-keyring for the run, keeping the
# keyring in the user's own data folder so the key outlives it. What it
# started ends with the app (or the server), or with the last run that used
# it meanwhile. The keyring's
# password comes from KORVANI_KEYRING_PASSWORD or is asked on the terminal;
# the variable is taken out of the environment before anything is started.
#
# QELT_MCP_BINARY, when set, names a server binary to run instead of building
# one (the tests use it).
set -euo pipefail
shopt -s extglob
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/keyring.sh"

# This script stays to end what it starts, so it starts itself again without
# the variable (its first environment stays readable for its whole life); the
# password comes along through a pipe.
if [ -n "${KORVANI_KEYRING_PASSWORD+set}" ]; then
  exec env -u KORVANI_KEYRING_PASSWORD KORVANI_RUN_PASSWORD_ON_FD3=1 bash "$0" "$@" 3<<<"$KORVANI_KEYRING_PASSWORD"
fi
keyring_password=
if [ -n "${KORVANI_RUN_PASSWORD_ON_FD3:-}" ]; then
  IFS= read -r keyring_password <&3 || true
  exec 3<&-
fi
unset KORVANI_RUN_PASSWORD_ON_FD3

mode=app
if [ "${1:-}" = "--server" ]; then
  mode=server
  shift
fi

# The first --port must carry a port number (as qelt-mcp reads it: an
# optional sign, digits, at most 65535, a minus only on zero). Refused here,
# before the build, rather than serving on a port nobody asked for.
check_port() {
  local value
  while [ $# -gt 0 ]; do
    if [ "$1" = --port ]; then
      if [ $# -lt 2 ]; then
        echo "--port needs a port number (0 to 65535)" >&2
        exit 2
      fi
      value=$2
      local digits=${value#[+-]}
      local number=${digits##+(0)}
      if [[ ! $digits =~ ^[0-9]+$ ]] || [ "${#number}" -gt 5 ] || [ "$((10#0$number))" -gt 65535 ] ||
        { [ "${value:0:1}" = - ] && [ -n "$number" ]; }; then
        echo "--port '$value' is not a port number (0 to 65535)" >&2
        exit 2
      fi
      return
    fi
    shift
  done
}
if [ "$mode" = server ]; then
  check_port "$@"
fi

# Korvani is a desktop program: without a display say so before building,
# and name the headless way to serve agents.
check_display() {
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): Korvani needs a desktop session; to serve AI agents without the app, run qelt-mcp --http (bash scripts/run.sh --server)." >&2
    exit 2
  fi
}

# Builds the app and the server beside it; sets `server` and `app`. A given
# server binary skips the build in server mode.
build_product() {
  if [ "$mode" = server ] && [ -n "${QELT_MCP_BINARY:-}" ]; then
    server=$QELT_MCP_BINARY
    return
  fi
  export QELT_BUILD_DIR=${QELT_BUILD_DIR:-$root/build-app}
  "$root/scripts/build.sh" -DQELT_BUILD_TESTS=OFF -DQELT_BUILD_BENCH=OFF
  server=$QELT_BUILD_DIR/Packages/QeltKit/qelt-mcp
  app=$QELT_BUILD_DIR/Korvani/Korvani
}

# The bus and the keyring this run started (process ids). Every run holds a
# shared lock on one file in the runtime folder for as long as its program
# runs (the program keeps the descriptor); the run that started the pair ends
# it once it can take that lock alone, so a run meanwhile keeps it serving.
started_bus=
started_keyring=
runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
run_lock=
hold_run_lock() {
  [ -d "$runtime" ] || { mkdir -p "$runtime" && chmod 700 "$runtime"; } 2>/dev/null || return 0
  [ -w "$runtime" ] || return 0
  exec 9>>"$runtime/korvani-run.lock"
  flock -s 9
  run_lock=held
}
end_pair() {
  if [ -n "$started_keyring" ]; then kill "$started_keyring" 2>/dev/null || true; fi
  if [ -n "$started_bus" ]; then kill "$started_bus" 2>/dev/null || true; fi
}
end_started() {
  [ -n "$started_keyring$started_bus" ] || return 0
  if [ -z "$run_lock" ] || flock -xn 9; then
    end_pair
  else
    # Another run still uses the pair: it ends when the last of them has.
    (
      trap '' HUP INT
      flock -x 9 && end_pair
    ) </dev/null >/dev/null 2>&1 &
  fi
}
trap end_started EXIT

# Starts the user's session bus when there is none.
ensure_session_bus() {
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && return
  if [ ! -S "$runtime/bus" ]; then
    mkdir -p "$runtime" && chmod 700 "$runtime"
    started_bus=$(dbus-daemon --session --address="unix:path=$runtime/bus" --fork --nopidfile --print-pid 9>&-)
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
  keyring_start "$keyring_password" "$runtime/korvani-keyring.log" 9>&-
  started_keyring=$KEYRING_PID
  keyring_password=
  keyring_wait "$KEYRING_PID" 20 || exit 1
}

if [ "$mode" = app ]; then
  check_display
fi
build_product
hold_run_lock
ensure_session_bus
ensure_keyring
if [ "$mode" = server ]; then
  program=("$server" --http "$@")
else
  program=("$app" "$@")
fi
if [ -z "$started_bus$started_keyring" ]; then
  trap - EXIT
  exec "${program[@]}"
fi
# Runs the program as a child, so what this run started can end with it.
# INT, TERM and HUP sent to this script are passed on as they came (Ctrl-C in
# the terminal reaches the program directly too: both are in the terminal's
# foreground group), so the program ends through its own quit; this script
# waits for it and then ends what it started. A shell starts a background
# command with SIGINT ignored, so the child gets its default back first (where
# env can do that). The program's end is this script's.
child=
asked=
pass_on() {
  if [ -n "$child" ]; then kill -"$1" "$child" 2>/dev/null || true; else asked=$1; fi
}
for signal in INT TERM HUP; do
  trap "pass_on $signal" "$signal"
done
launcher=()
if env --default-signal=INT true 2>/dev/null; then
  launcher=(env --default-signal=INT)
fi
"${launcher[@]}" "${program[@]}" <&0 &
child=$!
# A signal that came while the program was being started.
if [ -n "$asked" ]; then pass_on "$asked"; fi
while kill -0 "$child" 2>/dev/null; do
  wait "$child" || true
done
status=0
wait "$child" || status=$?
exit "$status"
