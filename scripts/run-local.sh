#!/usr/bin/env bash
# Installs what is missing, builds, starts the reference service on 127.0.0.1 and opens the app
# against it.
#   scripts/run-local.sh          one app window: sign in, or ask for access, in it
#   scripts/run-local.sh --demo   a fresh demo service with two accounts that are friends, and two
#                                 app windows signed in as each (separate data folders and
#                                 keyrings), to send a file from one to the other
# Where no Secret Service (desktop keyring) answers, the app runs on a private session bus with a
# keyring of its own under .local/, so "Remember me" still works from one run to the next.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=app
case "${1:-}" in
  "") ;;
  --demo) mode=demo ;;
  *)
    echo "usage: scripts/run-local.sh [--demo]" >&2
    exit 2
    ;;
esac
scripts/setup.sh
scripts/build.sh

# Chromium's sandbox cannot run as root.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

host="$(sed -n 's/^BRINDLECAP_SERVICE_HOST:[A-Z]*=//p' build/CMakeCache.txt)"
port=""
case "$host" in 127.0.0.1:*) port="${host#127.0.0.1:}" ;; esac
service=build/service/brindlecap-service

children=()
cleanup() {
  for pid in "${children[@]+"${children[@]}"}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Starts the local service on a data folder and waits until it listens.
start_service() {
  BRINDLECAP_SERVICE_PORT="$port" BRINDLECAP_SERVICE_DATA="$1" scripts/start-local-service.sh &
  children+=($!)
  for _ in $(seq 300); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "run-local: the service did not start on 127.0.0.1:$port" >&2
  exit 1
}

# A desktop keyring the app can use: the Secret Service answers and its default collection is
# unlocked, or locked on a desktop that can show the unlock prompt. (On a machine without a
# desktop session, D-Bus may start gnome-keyring on request, with a locked keyring nobody can open.)
secret_service_usable() {
  local call=(timeout 10 dbus-send --session --print-reply --dest=org.freedesktop.secrets)
  "${call[@]}" /org/freedesktop/secrets org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 || return 1
  local collection
  collection="$("${call[@]}" /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias \
    string:default 2>/dev/null | sed -n 's/.*object path "\(.*\)".*/\1/p')"
  [ -n "$collection" ] && [ "$collection" != / ] || return 1
  if "${call[@]}" "$collection" org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null | grep -q 'boolean false'; then
    return 0
  fi
  [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]
}

if [ "$mode" = app ]; then
  if [ -n "$port" ] && [ -x "$service" ]; then
    start_service .local/service
  else
    echo "run-local: the build's service host is $host; opening the app against it" >&2
  fi
  if secret_service_usable; then
    build/brindlecap
  else
    echo "run-local: no Secret Service (desktop keyring) answers here, so the app runs on a private"
    echo "session bus with a keyring of its own in .local/keyring (kept for the next run)."
    dbus-run-session -- bash scripts/with-keyring.sh --dir .local/keyring build/brindlecap
  fi
  exit 0
fi

# --demo: a fresh service of its own, two accounts that are friends, one window each.
if [ -z "$port" ] || [ ! -x "$service" ]; then
  echo "run-local: --demo needs a build against a local service (127.0.0.1:PORT), not $host" >&2
  exit 1
fi
demo=.local/demo
rm -rf "$demo"
mkdir -p -m 0700 "$demo"
secret() { head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
owner=demo_owner
friend=demo_friend
owner_password="$(secret)"
friend_password="$(secret)"
mkdir -p "$demo/service"
printf '%s\n' "$owner_password" | "$service" create-owner "$owner" --db "$demo/service/service.sqlite" >/dev/null
start_service "$demo/service" >/dev/null

# The service's API, as the app calls it.
api() { # METHOD PATH TOKEN [BODY]
  local args=(-sS --fail --cacert .local/tls/ca.pem -X "$1" "https://$host/v1/$2")
  [ -n "$3" ] && args+=(-H "Authorization: Bearer $3")
  [ -n "${4:-}" ] && args+=(-H 'Content-Type: application/json' --data "$4")
  curl "${args[@]}"
}
login() { # NAME PASSWORD
  api POST login "" "{\"username\":\"$1\",\"password\":\"$2\"}" | sed -n 's/.*"token":"\([0-9a-fA-F]\{64\}\)".*/\1/p'
}
api POST register "" "{\"username\":\"$friend\",\"password\":\"$friend_password\"}" >/dev/null
owner_token="$(login "$owner" "$owner_password")"
api POST admin "$owner_token" "{\"username\":\"$friend\",\"action\":\"approve\"}" >/dev/null
friend_token="$(login "$friend" "$friend_password")"
api POST friends "$owner_token" "{\"username\":\"$friend\",\"action\":\"request\"}" >/dev/null
api POST friends "$friend_token" "{\"username\":\"$owner\",\"action\":\"accept\"}" >/dev/null

# One window: its own data folders, and its own keyring holding the account's saved session,
# which the app restores at start.
open_window() { # NAME TOKEN
  local home="$demo/$1"
  mkdir -p "$home/data" "$home/cache" "$home/config"
  BRINDLECAP_DEMO_TOKEN="$2" BRINDLECAP_DEMO_TARGET="Brindlecap/$host/v1/session" \
    XDG_DATA_HOME="$PWD/$home/data" XDG_CACHE_HOME="$PWD/$home/cache" \
    XDG_CONFIG_HOME="$PWD/$home/config" \
    dbus-run-session -- bash scripts/with-keyring.sh --dir "$home/keyring" bash -c '
      token="$BRINDLECAP_DEMO_TOKEN"; target="$BRINDLECAP_DEMO_TARGET"
      unset BRINDLECAP_DEMO_TOKEN BRINDLECAP_DEMO_TARGET
      printf %s "$token" | secret-tool store --label="Brindlecap session" \
        xdg:schema app.brindlecap.net.Credential target "$target"
      exec build/brindlecap' &
  children+=($!)
}
open_window "$owner" "$owner_token"
open_window "$friend" "$friend_token"
cat <<MSG
Demo: two windows, signed in as $owner and $friend, who are friends.
In one, open the other's chat, press ＋, choose a file and press Send; it arrives in the other.
Close both windows to end the demo; it starts afresh on every run.
MSG
wait "${children[-2]}" "${children[-1]}" || true
