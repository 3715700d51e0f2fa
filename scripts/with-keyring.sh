#!/usr/bin/env bash
# Runs a command on a private session bus with an unlocked gnome-keyring
# (Secret Service), as the secret-store tests need. The keyring's files live
# in a throw-away folder, never in the user's own keyrings. The command starts
# only once the keyring serves, so no test meets a second, locked one.
set -euo pipefail
if [ "${1:-}" != "--inner" ]; then
  exec dbus-run-session -- "$0" --inner "$@"
fi
shift
. "$(dirname "$0")/keyring.sh"
kr=$(mktemp -d /tmp/qelt-keyring.XXXXXX)
KEYRING_PID=
cleanup() {
  if [ -n "$KEYRING_PID" ]; then kill "$KEYRING_PID" 2>/dev/null || true; fi
  rm -rf "$kr"
}
trap cleanup EXIT
mkdir -p "$kr/data" "$kr/run"; chmod 700 "$kr/run"
# A non-empty password: an empty one leaves no login collection.
if ! XDG_DATA_HOME="$kr/data" XDG_RUNTIME_DIR="$kr/run" keyring_serve qelt-test-keyring "$kr/keyring.log" 30; then
  cat "$kr/keyring.log" >&2
  exit 1
fi
"$@"
