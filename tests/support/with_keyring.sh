#!/usr/bin/env bash
# Runs a command inside a private session bus with an unlocked gnome-keyring of its own.
set -euo pipefail
exec dbus-run-session -- bash -c '
  export XDG_DATA_HOME=$(mktemp -d) XDG_CONFIG_HOME=$(mktemp -d)
  eval "$(printf corvantis-test | gnome-keyring-daemon --daemonize --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL
  for _ in $(seq 50); do  # the daemon may still be taking its bus name
    KEYRING_PID=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk "/uint32/ {print \$2}")
    [ -n "$KEYRING_PID" ] && break
    sleep 0.1
  done
  export KEYRING_PID
  "$@"; status=$?
  rm -rf "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  exit $status
' with_keyring "$@" 2> >(grep -v "fd limit" >&2)
