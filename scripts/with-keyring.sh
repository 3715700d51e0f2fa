#!/usr/bin/env bash
# Runs a command on a private session bus with an unlocked gnome-keyring
# (Secret Service), as the secret-store tests need. The keyring's files live
# in a throw-away folder, never in the user's own keyrings.
set -euo pipefail
if [ "${1:-}" != "--inner" ]; then
  exec dbus-run-session -- "$0" --inner "$@"
fi
shift
kr=$(mktemp -d /tmp/qelt-keyring.XXXXXX)
cleanup() {
  if [ -n "${GNOME_KEYRING_PID:-}" ]; then kill "$GNOME_KEYRING_PID" 2>/dev/null || true; fi
  rm -rf "$kr"
}
trap cleanup EXIT
mkdir -p "$kr/data" "$kr/run"; chmod 700 "$kr/run"
# A non-empty password: an empty one leaves no login collection.
eval "$(printf 'qelt-test-keyring' | XDG_DATA_HOME="$kr/data" XDG_RUNTIME_DIR="$kr/run" \
  gnome-keyring-daemon --unlock --components=secrets 2>/dev/null | sed 's/^/export /')"
"$@"
