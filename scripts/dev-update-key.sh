#!/usr/bin/env bash
# Makes (once) a minisign key pair without a password for local builds and tests, and prints the
# base64 text of its public-key file: the value of BRINDLECAP_UPDATE_PUBKEY.
#   scripts/dev-update-key.sh DIR
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir"
chmod 700 "$dir"
if [ ! -s "$dir/key.sec" ]; then
  rm -f "$dir/key.pub" "$dir/key.sec"
  minisign -G -W -p "$dir/key.pub" -s "$dir/key.sec" >/dev/null
elif [ ! -s "$dir/key.pub" ]; then
  # Keep the secret key; only its public half went missing.
  minisign -R -s "$dir/key.sec" -p "$dir/key.pub" >/dev/null
fi
base64 -w0 "$dir/key.pub"
echo
