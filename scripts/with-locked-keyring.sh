#!/usr/bin/env bash
# Runs a command twice on one private session bus, as the tests of a locked
# keyring need: first (QELT_KEYRING_PHASE=seed) with the keyring unlocked, so
# it can store its items; then (QELT_KEYRING_PHASE=locked) after the keyring
# daemon was restarted without its password, so the same items are there but
# locked, as after a login that did not unlock the keyring. Both runs get
# QELT_KEYRING_HOME (a folder kept between them) and QELT_KEYRING_PASSWORD
# (for a test that unlocks). No prompt can be shown (no display), so an
# unlock request is refused at once. Fails when either run fails.
set -euo pipefail
if [ "${1:-}" != "--inner" ]; then
  exec env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- "$0" --inner "$@"
fi
shift
. "$(dirname "$0")/keyring.sh"
kr=$(mktemp -d /tmp/qelt-locked-keyring.XXXXXX)
KEYRING_PID=
cleanup() {
  if [ -n "$KEYRING_PID" ]; then kill "$KEYRING_PID" 2>/dev/null || true; fi
  rm -rf "$kr"
}
trap cleanup EXIT
mkdir -p "$kr/data" "$kr/run" "$kr/home"; chmod 700 "$kr/run"
export QELT_KEYRING_HOME="$kr/home" QELT_KEYRING_PASSWORD=qelt-test-keyring

if ! XDG_DATA_HOME="$kr/data" XDG_RUNTIME_DIR="$kr/run" keyring_serve "$QELT_KEYRING_PASSWORD" "$kr/keyring.log" 30; then
  cat "$kr/keyring.log" >&2; exit 1
fi
QELT_KEYRING_PHASE=seed "$@"

kill "$KEYRING_PID"; wait "$KEYRING_PID" 2>/dev/null || true
KEYRING_PID=
# The same keyring files, no password: the login collection stays locked.
XDG_DATA_HOME="$kr/data" XDG_RUNTIME_DIR="$kr/run" \
  setsid gnome-keyring-daemon --foreground --components=secrets >"$kr/keyring2.log" 2>&1 &
KEYRING_PID=$!
for _ in $(seq 300); do
  [ "$(keyring_owner_pid)" = "$KEYRING_PID" ] && break
  kill -0 "$KEYRING_PID" 2>/dev/null || { cat "$kr/keyring2.log" >&2; exit 1; }
  sleep 0.1
done
[ "$(keyring_owner_pid)" = "$KEYRING_PID" ] || { echo "the locked keyring did not start" >&2; exit 1; }
QELT_KEYRING_PHASE=locked "$@"
