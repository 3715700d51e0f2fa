# Shell functions (sourced by run.sh and with-keyring.sh) that start a
# gnome-keyring for the Secret Service on the current session bus and wait
# until it serves: until that daemon owns org.freedesktop.secrets and its
# login collection is unlocked. Asking for a secret any earlier makes the bus
# start a second, locked keyring of its own.

# The process id owning org.freedesktop.secrets on the session bus, or
# nothing. (Asks the bus itself, which never starts a service.)
keyring_owner_pid() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null \
    | awk '$1 == "uint32" { print $2 }'
}

# True when the login collection is unlocked. Only ask once the name has an
# owner: a call to an unowned name would start a service.
keyring_login_unlocked() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets/collection/login org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null | grep -q 'boolean false'
}

# keyring_start PASSWORD LOG: starts the daemon in its own session (it
# outlives a closed terminal), unlocking or creating the login keyring with
# PASSWORD; sets KEYRING_PID. The password goes through a pipe from a shell
# builtin: it is in no process's arguments or environment.
keyring_start() {
  printf '%s' "$1" | setsid gnome-keyring-daemon --foreground --unlock --components=secrets >"$2" 2>&1 &
  KEYRING_PID=$!
}

# keyring_wait PID SECONDS: waits until the daemon PID serves unlocked;
# otherwise says why on standard error and fails: 2 when the daemon ended
# while starting, 1 for anything else.
keyring_wait() {
  local pid=$1 deadline=$((SECONDS + $2)) owner
  while :; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "The system keyring (gnome-keyring-daemon) stopped while starting." >&2
      return 2
    fi
    owner=$(keyring_owner_pid)
    if [ -n "$owner" ] && [ "$owner" != "$pid" ]; then
      echo "Another keyring (process $owner) took the Secret Service name; stop it and try again." >&2
      return 1
    fi
    if [ "$owner" = "$pid" ] && keyring_login_unlocked; then
      return 0
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      if [ -z "$owner" ]; then
        echo "The system keyring did not take the Secret Service name within $2 s." >&2
      else
        echo "The system keyring's login collection is still locked after $2 s: is the keyring password right?" >&2
      fi
      return 1
    fi
    sleep 0.1
  done
}

# keyring_serve PASSWORD LOG SECONDS: keyring_start, then keyring_wait, for
# the tests' throw-away keyrings. gnome-keyring 42 can abort on a client's
# first property read while it is still registering that client (a race in
# the daemon, seen under load on the readiness check): a daemon that ended
# while starting is started again on the same files, up to three times in all.
keyring_serve() {
  local try status
  for try in 1 2 3; do
    keyring_start "$1" "$2"
    status=0
    keyring_wait "$KEYRING_PID" "$3" || status=$?
    [ "$status" -eq 2 ] && [ "$try" -lt 3 ] || return "$status"
    wait "$KEYRING_PID" 2>/dev/null || true
    cat "$2" >&2
    echo "Starting the system keyring again (try $((try + 1)) of 3)." >&2
  done
}
