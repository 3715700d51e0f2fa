#!/usr/bin/env bash
# Starts the real Korvani under Xvfb and quits it, again and again over the
# same throw-away home (run inside the test keyring's session, as CTest is).
# The rounds take turns between the two ways the app ends on its own: quitting
# on its first window (while start-up may still run on the model's worker)
# and closing the window (with no tray, closing quits). Each round must end
# with exit status 0, leave no process of the app behind and take the
# single-instance socket with it.
# A last round closes the window while the MCP server's start waits on a
# user service manager that hangs (every call takes 10 s) and starts the
# app again at once: that start must come up with its window once
# the first has ended (never hand over to the closing one and exit without
# a window), and exactly one window must show.
# Usage: xvfb_quit_repeatedly.sh <Korvani> [rounds]
set -euo pipefail
korvani=$1
rounds=${2:-20}
home=$(mktemp -d /tmp/korvani-quit.XXXXXX)
xvfb=
app=
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
# Nothing here can reach a public host (see xvfb_first_window.sh).
mkdir -p "$home/.config/Brantwell"
printf '[General]\nappStoreConnectBaseURL=http://127.0.0.1:9/\nappStoreLookupBaseURL=http://127.0.0.1:9\n' \
  > "$home/.config/Brantwell/Korvani.conf"

# One X server for all rounds; it says its display number on descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$home/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$home/display" ] && break; sleep 0.1; done
[ -s "$home/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
display=:$(head -n1 "$home/display")

# Every process the app starts carries this mark in its environment.
mark="KORVANI_QUIT_ROUND=$home"
left_behind() {
  grep -lzx -- "$mark" /proc/[0-9]*/environ 2>/dev/null | sed -E 's#/proc/([0-9]+)/environ#\1#' || true
}
# What is still running 10 s after the app ended: a child the app killed
# on its way out may take a moment to be gone on a busy machine.
still_left_behind() {
  local stray=
  for _ in $(seq 200); do
    stray=$(left_behind)
    [ -z "$stray" ] && return 0
    sleep 0.05
  done
  echo "$stray"
}

# The app's viewable top-level window, once it is on screen.
app_window() {
  DISPLAY=$display xwininfo -root -children 2>/dev/null |
    awk '/"Korvani"/ {print $1}' |
    while read -r id; do
      if DISPLAY=$display xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then echo "$id"; fi
    done | head -n1 || true
}

# Asks the window to close as a window manager would (WM_DELETE_WINDOW).
close_window() {
  DISPLAY=$display python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]

d = x.XOpenDisplay(None)
assert d, 'no display'
window = int(sys.argv[1], 16)
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = window
e.xclient.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
assert x.XSendEvent(d, window, 0, 0, ctypes.byref(e)), 'not sent'
x.XFlush(d)
x.XCloseDisplay(d)
PY
}

run() {
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u WAYLAND_DISPLAY \
    HOME="$home" XDG_RUNTIME_DIR="$home/run" KORVANI_ANIMATIONS=0 DISPLAY="$display" \
    QT_QPA_PLATFORM=xcb "$mark" "$@"
}

for round in $(seq "$rounds"); do
  if ((round % 2)); then
    how="first window"
    run KORVANI_EXIT_AFTER_FIRST_WINDOW=1 "$korvani" &
    app=$!
  else
    how="window closed"
    run "$korvani" &
    app=$!
    window=
    for _ in $(seq 300); do
      window=$(app_window)
      [ -n "$window" ] && break
      kill -0 "$app" 2>/dev/null || break
      sleep 0.05
    done
    [ -n "$window" ] || { echo "round $round: no window came up" >&2; exit 1; }
    close_window "$window"
  fi
  # Give the app 30 s to end; a hang fails the round.
  for _ in $(seq 600); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$app" 2>/dev/null; then
    kill -ABRT "$app" 2>/dev/null || true
    echo "round $round ($how): the app did not end" >&2
    exit 1
  fi
  rc=0
  wait "$app" || rc=$?
  [ "$rc" -eq 0 ] || { echo "round $round ($how): exit status $rc" >&2; exit 1; }
  stray=$(still_left_behind)
  [ -z "$stray" ] || { echo "round $round ($how): left running: $stray" >&2; exit 1; }
  [ ! -e "$home/run/korvani.instance" ] || { echo "round $round ($how): socket file left" >&2; exit 1; }
  app=
  echo "round $round ($how): exit 0"
done
echo "$rounds starts and quits, all clean"

# ---- A relaunch during a slow quit ----
slowbin="$home/slowbin"
mkdir -p "$slowbin"
cat > "$slowbin/systemctl" <<SH
#!/bin/sh
echo "\$\$ \$*" >> "$home/systemctl-calls"
exec sleep 10
SH
chmod +x "$slowbin/systemctl"
printf 'mcpEnabled=true\n' >> "$home/.config/Brantwell/Korvani.conf"
slow_run() { run PATH="$slowbin:$PATH" "$@"; }
viewable_windows() {
  DISPLAY=$display xwininfo -root -children 2>/dev/null | awk '/"Korvani"/ {print $1}' |
    while read -r id; do
      if DISPLAY=$display xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then echo "$id"; fi
    done | wc -l
}
# Waits (30 s at most) until the app shows its window and its start of the
# server waits on the service manager; prints the window.
window_during_call() {
  local calls_before=$1 w=
  for _ in $(seq 600); do
    w=$(app_window)
    if [ -n "$w" ] && [ "$(wc -l < "$home/systemctl-calls" 2>/dev/null || echo 0)" -gt "$calls_before" ]; then
      echo "$w"; return 0
    fi
    sleep 0.05
  done
  return 1
}
: > "$home/systemctl-calls"
slow_run "$korvani" &
first=$!
app=$first
window=$(window_during_call 0) || { echo "relaunch: the first start showed no window or made no call" >&2; exit 1; }
close_window "$window"
sleep 0.2  # the first is still going away
slow_run "$korvani" &
second=$!
app=$second
rc=0
for _ in $(seq 300); do kill -0 "$first" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$first" 2>/dev/null; then
  echo "relaunch: the closing app still runs 15 s after its window closed" >&2; kill -ABRT "$first" || true; exit 1
fi
wait "$first" || rc=$?
[ "$rc" -eq 0 ] || { echo "relaunch: the closing app's exit status $rc" >&2; exit 1; }
calls=$(wc -l < "$home/systemctl-calls")
window=$(window_during_call "$calls") || {
  kill -0 "$second" 2>/dev/null || { rc=0; wait "$second" || rc=$?; echo "relaunch: the second start ended ($rc) without a window" >&2; exit 1; }
  echo "relaunch: the second start showed no window" >&2; exit 1
}
count=$(viewable_windows)
[ "$count" -eq 1 ] || { echo "relaunch: $count windows" >&2; exit 1; }
close_window "$window"
for _ in $(seq 300); do kill -0 "$second" 2>/dev/null || break; sleep 0.05; done
kill -0 "$second" 2>/dev/null && { echo "relaunch: the second app did not end" >&2; kill -ABRT "$second" || true; exit 1; }
rc=0
wait "$second" || rc=$?
[ "$rc" -eq 0 ] || { echo "relaunch: the second app's exit status $rc" >&2; exit 1; }
app=
stray=$(still_left_behind)
[ -z "$stray" ] || { echo "relaunch: left running: $stray" >&2; exit 1; }
echo "relaunch during a slow quit: one window, both ended cleanly"
