#!/usr/bin/env bash
# Runs a command with an unlocked gnome-keyring on the current session bus, so the user's own
# keyrings and daemon are never touched.
#   with-keyring.sh COMMAND...             a throw-away keyring (test password) in a temporary
#                                          folder, gone afterwards; a keyring left by an earlier run
#                                          (with another password) cannot lock the tests out
#   with-keyring.sh --dir DIR COMMAND...   the keyring kept in DIR across runs, unlocked with a
#                                          random password made once in DIR/password (mode 0600)
set -euo pipefail
keep=""
if [ "${1:-}" = "--dir" ]; then
  keep="${2:?usage: with-keyring.sh [--dir DIR] COMMAND...}"
  shift 2
fi
scratch="$(mktemp -d)"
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
for _ in $(seq 1 400); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.05
done
if ! dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
  echo "with-keyring.sh: the keyring daemon did not come up on the session bus" >&2
  rm -rf "$scratch"
  exit 1
fi
set +e
"$@"
status=$?
rm -rf "$scratch"
exit "$status"
