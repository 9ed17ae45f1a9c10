#!/usr/bin/env bash
# Runs a command with an unlocked gnome-keyring on the current session bus, so the user's own
# keyrings and daemon are never touched.
#   with-keyring.sh COMMAND...             a throw-away keyring (test password) in a temporary
#                                          folder, gone afterwards; a keyring left by an earlier run
#                                          (with another password) cannot lock the tests out
#   with-keyring.sh --dir DIR COMMAND...   the keyring kept in DIR across runs, unlocked with a
#                                          random password made once in DIR/password (mode 0600)
# The keyring daemon started here ends with the command, also when this script is interrupted.
set -euo pipefail
keep=""
if [ "${1:-}" = "--dir" ]; then
  keep="${2:?usage: with-keyring.sh [--dir DIR] COMMAND...}"
  shift 2
fi
scratch="$(mktemp -d)"
daemon=""
finish() {
  # The daemon leaves its process group as it starts, so it is ended by its own pid (while that
  # is still the daemon: it also ends by itself once its bus has gone).
  if [ -n "$daemon" ] && grep -qs '^gnome-keyring-d' "/proc/$daemon/comm"; then
    kill -TERM "$daemon" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$scratch/runtime}"
mkdir -p -m 0700 "$scratch/runtime" "$scratch/keyring-runtime" "$scratch/data"
data="$scratch/data"
password="brindlecap-test"
if [ -n "$keep" ]; then
  mkdir -p -m 0700 "$keep"
  mkdir -p -m 0700 "$keep/data"
  data="$keep/data"
  if [ ! -s "$keep/password" ]; then
    (umask 077 && head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$keep/password")
  fi
  password="$(cat "$keep/password")"
fi
eval "$(printf '%s' "$password" |
  XDG_RUNTIME_DIR="$scratch/keyring-runtime" XDG_DATA_HOME="$data" \
  gnome-keyring-daemon --daemonize --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
# The daemon takes its name on the bus only after it has daemonized. A call before that would
# have the bus start another keyring daemon, locked, and hang until the call times out.
bus() { dbus-send --session --print-reply --dest=org.freedesktop.DBus / "$@" 2>/dev/null; }
for _ in $(seq 1 400); do
  if bus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q true; then
    break
  fi
  sleep 0.05
done
daemon="$(bus org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
  sed -n 's/^ *uint32 \([0-9][0-9]*\)$/\1/p')"
if [ -z "$daemon" ]; then
  echo "with-keyring.sh: the keyring daemon did not come up on the session bus" >&2
  exit 1
fi
set +e
# This shell's own report of a command ended by a signal ("Terminated") is not the command's
# output: the shell's standard error is closed around it.
{ "$@" 2>&3 3>&-; } 3>&2 2>/dev/null
status=$?
exit "$status"
