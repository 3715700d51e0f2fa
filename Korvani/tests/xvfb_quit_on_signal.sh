#!/usr/bin/env bash
# Ends the real Korvani under Xvfb by a signal in the middle of a sync, once
# with each of SIGTERM (a session's end, a shutdown, `kill`), SIGINT (Ctrl-C)
# and SIGHUP (a closed terminal). Run inside a keyring session of its own
# (scripts/with-keyring.sh): the fake App Store Connect's credentials go
# into that keyring.
#
# The fixture seeds a warehouse whose reviews were read to the end and serves
# a reviews listing whose second page never comes, so a sync is running; the
# MCP server's start waits on a user service manager that hangs, so a child
# process is running too. The signal comes once both are under way. Each
# round must end as the Quit command ends the app: exit status 0, the
# single-instance socket file gone, no process of the app left, and the
# reviews source closed by the app itself (not left "syncing", nor repaired
# as interrupted by the next opening, nor read as complete over the page it
# never got) and not stored as a failure (still "ok", no error).
# Usage: xvfb_quit_on_signal.sh <Korvani> <korvani_signal_fixture>
set -euo pipefail
korvani=$1
fixture=$2
home=$(mktemp -d /tmp/korvani-signal.XXXXXX)
xvfb=
app=
fake=
cleanup() {
  [ -n "$app" ] && kill -KILL "$app" 2>/dev/null || true
  [ -n "$fake" ] && kill "$fake" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"

# Waits until the command succeeds (checked every 50 ms, for at most the
# given seconds: a bound for a hang, not a time the event is expected in).
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}
gone() { ! kill -0 "$1" 2>/dev/null; }

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$home/display" 2>/dev/null &
xvfb=$!
wait_for 30 test -s "$home/display" || { echo "Xvfb did not start" >&2; exit 1; }
display=:$(head -n1 "$home/display")

# The throw-away home's environment; a command, not a function, so that a
# process started in the background is the one whose id `$!` holds.
in_home=(env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u WAYLAND_DISPLAY
  HOME="$home" XDG_RUNTIME_DIR="$home/run")

# The fake: the warehouse and the keyring are seeded once it says its port.
"${in_home[@]}" "$fixture" serve >"$home/fake.log" 2>"$home/fake.err" &
fake=$!
fake_port() { grep -m1 -oE '^port [0-9]+$' "$home/fake.log" | cut -d' ' -f2 || true; }
wait_for 60 eval '[ -n "$(fake_port)" ] || gone "$fake"' || true
port=$(fake_port)
[ -n "$port" ] || { echo "the fixture did not start:" >&2; cat "$home/fake.err" >&2; exit 1; }

# A user service manager whose every call hangs: the app's start of the MCP
# server then has a child process running.
slowbin="$home/slowbin"
mkdir -p "$slowbin" "$home/.config/Brantwell"
cat > "$slowbin/systemctl" <<SH
#!/bin/sh
echo "\$\$ \$*" >> "$home/systemctl-calls"
exec sleep 600
SH
chmod +x "$slowbin/systemctl"
: > "$home/systemctl-calls"
printf '[General]\nappStoreConnectBaseURL=http://127.0.0.1:%s/\nappStoreLookupBaseURL=http://127.0.0.1:9\nhasCompletedOnboarding=true\nmcpEnabled=true\n' \
  "$port" > "$home/.config/Brantwell/Korvani.conf"

# Every process the app starts carries this mark in its environment.
mark="KORVANI_SIGNAL_ROUND=$home"
left_behind() {
  grep -lzx -- "$mark" /proc/[0-9]*/environ 2>/dev/null | sed -E 's#/proc/([0-9]+)/environ#\1#' || true
}
nothing_left() { [ -z "$(left_behind)" ]; }

count() { grep -c "$1" "$2" 2>/dev/null || true; }

for signal in TERM INT HUP; do
  asked=$(count '^reviews page 2 asked$' "$home/fake.log")
  calls=$(wc -l < "$home/systemctl-calls")
  # A shell starts a background command with SIGINT ignored, and the app
  # keeps a signal ignored at its start: give it the default back, as a
  # terminal's foreground command has it.
  "${in_home[@]}" KORVANI_ANIMATIONS=0 DISPLAY="$display" QT_QPA_PLATFORM=xcb PATH="$slowbin:$PATH" "$mark" \
    env --default-signal=INT "$korvani" >"$home/app-$signal.log" 2>&1 &
  app=$!
  # The sync hangs on the second page and the server's start on the
  # service manager.
  under_way() {
    [ "$(count '^reviews page 2 asked$' "$home/fake.log")" -gt "$asked" ] &&
      [ "$(wc -l < "$home/systemctl-calls")" -gt "$calls" ] && [ -S "$home/run/korvani.instance" ]
  }
  wait_for 120 eval 'under_way || gone "$app"' || true
  if ! under_way; then
    echo "SIG$signal: the sync and the server's start did not get under way" >&2
    cat "$home/app-$signal.log" >&2
    exit 1
  fi
  kill -"$signal" "$app"
  if ! wait_for 60 gone "$app"; then
    kill -ABRT "$app" 2>/dev/null || true
    echo "SIG$signal: the app did not end" >&2
    exit 1
  fi
  rc=0
  wait "$app" || rc=$?
  app=
  [ "$rc" -eq 0 ] || { echo "SIG$signal: exit status $rc" >&2; cat "$home/app-$signal.log" >&2; exit 1; }
  [ ! -e "$home/run/korvani.instance" ] || { echo "SIG$signal: socket file left" >&2; exit 1; }
  # A child the app killed on its way out may take a moment to be gone.
  wait_for 10 nothing_left || { echo "SIG$signal: left running: $(left_behind)" >&2; exit 1; }
  "${in_home[@]}" "$fixture" check || { echo "SIG$signal: the reviews sync was not closed by the app" >&2; exit 1; }
  echo "SIG$signal during a sync: exit 0, socket file gone, nothing left, reviews closed"
done
