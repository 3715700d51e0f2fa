#!/usr/bin/env bash
# Builds and runs the product: the desktop app Korvani (qelt-mcp is built
# beside it, so the app finds and installs the server). Without a display it
# says so and names the headless way, qelt-mcp --http.
#
# The warehouse key lives in the system keyring (Secret Service). A desktop
# session has one; on a bare machine (a server, a fresh container) this script
# starts the user's session bus and gnome-keyring once, keeping the keyring in
# the user's own data folder so the key outlives this run. The keyring's
# password comes from KORVANI_KEYRING_PASSWORD or is asked on the terminal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export QELT_BUILD_DIR=${QELT_BUILD_DIR:-$root/build-app}
build=$QELT_BUILD_DIR
"$root/scripts/build.sh" -DQELT_BUILD_TESTS=OFF -DQELT_BUILD_BENCH=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): Korvani needs a desktop session; to serve AI agents without the app, run $build/Packages/QeltKit/qelt-mcp --http" >&2
  exit 2
fi

runtime=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  if [ ! -S "$runtime/bus" ]; then
    mkdir -p "$runtime" && chmod 700 "$runtime"
    dbus-daemon --session --address="unix:path=$runtime/bus" --fork --nopidfile >/dev/null
  fi
  export XDG_RUNTIME_DIR=$runtime
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
fi
has_secrets() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
if ! has_secrets; then
  password=${KORVANI_KEYRING_PASSWORD:-}
  if [ -z "$password" ]; then
    if [ -r /dev/tty ] && [ -w /dev/tty ]; then
      printf 'Keyring password (a new keyring is created with it on first use): ' >/dev/tty
      IFS= read -rs password </dev/tty
      printf '\n' >/dev/tty
    fi
  fi
  if [ -z "$password" ]; then
    echo "No system keyring is running. Run this from a terminal, or set KORVANI_KEYRING_PASSWORD." >&2
    exit 1
  fi
  printf '%s' "$password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  unset password
fi
exec "$build/Korvani/Korvani" "$@"
