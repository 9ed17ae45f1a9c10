#!/usr/bin/env bash
# Runs a command with an unlocked gnome-keyring on the current session bus (test password). The
# keyring files live in a private temporary folder, so the user's own keyrings are never opened
# and a keyring left by an earlier run (with another password) cannot lock the tests out.
set -euo pipefail
scratch="$(mktemp -d)"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$scratch/runtime}"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR" "$scratch/data"
eval "$(printf 'brindlecap-test' |
  XDG_DATA_HOME="$scratch/data" gnome-keyring-daemon --daemonize --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
set +e
"$@"
status=$?
rm -rf "$scratch"
exit "$status"
