#!/usr/bin/env bash
# Starts the real Korvani under Xvfb with a throw-away home (run inside the
# test keyring's session, as CTest is) and saves its first window as a PNG in
# the given folder. Fails when the app does not come up, exits badly, or the
# picture is missing or empty. Then checks that a second start hands over to
# the running app and exits.
set -euo pipefail
korvani=$1
out=$2
mkdir -p "$out"
home=$(mktemp -d /tmp/korvani-home.XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
shot="$out/first-window.png"
rm -f "$shot"
# The app's files, its single-instance socket and its settings all stay in
# the throw-away home. The App Store Connect address points at a closed
# loopback port, so nothing here can reach a public host.
mkdir -p "$home/.config/Brantwell"
printf '[General]\nappStoreConnectBaseURL=http://127.0.0.1:9/\nappStoreLookupBaseURL=http://127.0.0.1:9\n' \
  > "$home/.config/Brantwell/Korvani.conf"
run() {
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u WAYLAND_DISPLAY \
    HOME="$home" XDG_RUNTIME_DIR="$home/run" KORVANI_ANIMATIONS=0 "$@"
}
run KORVANI_SCREENSHOT="$shot" timeout 150 xvfb-run -a -s "-screen 0 1280x800x24" "$korvani"
test -s "$shot"
# A PNG of at least the window's minimum size.
python3 - "$shot" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read(32)
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
w, h = struct.unpack('>II', data[16:24])
assert w >= 900 and h >= 600, f'window too small: {w}x{h}'
print(f'first window {w}x{h}: {sys.argv[1]}')
PY

# One app per user: with the first one running, a second start hands its
# arguments over and exits at once.
# (The first run above quit normally and took its socket file with it.)
test ! -e "$home/run/korvani.instance"
run timeout 150 xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  "$1" & first=$!
  for _ in $(seq 600); do [ -S "$XDG_RUNTIME_DIR/korvani.instance" ] && break; sleep 0.1; done
  rc=0; timeout 60 "$1" --background || rc=$?
  kill "$first"; wait "$first" 2>/dev/null || true
  [ "$rc" -eq 0 ] || { echo "the second start did not hand over (exit $rc)" >&2; exit 1; }
  echo "second start handed over"' _ "$korvani"
