#!/usr/bin/env bash
# Runs a command with an unlocked gnome-keyring on the current session bus (test password). The
# daemon keeps its keyring files and control socket in a private temporary folder, so the user's
# own keyrings and daemon are never touched, and a keyring left by an earlier run (with another
# password) cannot lock the tests out.
set -euo pipefail
scratch="$(mktemp -d)"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$scratch/runtime}"
mkdir -p -m 0700 "$scratch/runtime" "$scratch/keyring-runtime" "$scratch/data"
eval "$(printf 'brindlecap-test' |
  XDG_RUNTIME_DIR="$scratch/keyring-runtime" XDG_DATA_HOME="$scratch/data" \
  gnome-keyring-daemon --daemonize --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
set +e
"$@"
status=$?
rm -rf "$scratch"
exit "$status"
