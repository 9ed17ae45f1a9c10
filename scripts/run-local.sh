#!/usr/bin/env bash
# Installs what is missing, builds, and runs the app against the reference service on 127.0.0.1,
# with everything else a local build needs: the STUN server it names (coturn, STUN only, on the
# loopback) and, where no desktop keyring answers, a private session bus with a keyring of its own.
#   scripts/run-local.sh          one app window: sign in, or ask for access, in it
#   scripts/run-local.sh --demo   a fresh demo service with two accounts that are friends, and two
#                                 windows side by side, signed in as each (separate data folders
#                                 and keyrings), to send a file from one to the other
# Options:
#   --no-build    runs what build/ holds, without set-up or build
#   --state DIR   keeps the service's data, the demo, the keyring, the STUN server's folder and the
#                 logs in DIR instead of .local (the local CA stays in .local/tls: the build trusts it)
# It ends once every window it opened has quit ("Quit Brindlecap" in the tray menu; closing a
# window only hides it, as the app does), or on Ctrl+C; then it ends every process it started.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=app
build=yes
state=.local
usage() {
  echo "usage: scripts/run-local.sh [--demo] [--no-build] [--state DIR]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --demo) mode=demo ;;
    --no-build) build=no ;;
    --state)
      [ $# -ge 2 ] && [ -n "$2" ] || usage
      state="$2"
      shift
      ;;
    *) usage ;;
  esac
  shift
done
say() { printf 'run-local: %s\n' "$*"; }

mkdir -p "$state"
state="$(cd "$state" && pwd)"
logs="$state/logs"
mkdir -p "$logs"

# mawk reads a pipe a buffer at a time unless asked to take each line as it comes.
export BRINDLECAP_AWK="awk"
awk -W version 2>&1 | grep -q mawk && BRINDLECAP_AWK="awk -W interactive"

# The configure and build tools' lines go to LOG; the terminal shows them from the first build
# step on (ninja's "[1/N]"; its step 0 only checks whether there is work), from the start on a
# build folder still to be made, all of them when the build fails, and none when there was
# nothing to build.
build_quietly() { # LOG
  local log="$1" shown=0 statuses
  [ -f build/build.ninja ] || shown=1
  : >"$log"
  set +e
  scripts/build.sh 2>&1 | $BRINDLECAP_AWK -v LOG="$log" -v shown="$shown" '
    { print >> LOG; fflush(LOG) }
    shown { print; fflush(); next }
    /^\[[1-9][0-9]*\/[0-9]+\] / { shown = 1; for (i = 1; i <= n; i++) print held[i]; print; fflush(); next }
    { held[++n] = $0 }
    END { exit shown ? 0 : 3 }'
  statuses=("${PIPESTATUS[@]}")
  set -e
  [ "${statuses[0]}" -eq 0 ] && return 0
  [ "${statuses[1]}" -eq 0 ] || cat "$log"
  echo "run-local: the build failed (its lines are also in $log)" >&2
  exit 1
}

if [ "$build" = yes ]; then
  scripts/setup.sh
  build_quietly "$logs/build.log"
fi
app=build/brindlecap
service=build/service/brindlecap-service
if [ ! -x "$app" ] || [ ! -f build/CMakeCache.txt ]; then
  echo "run-local: no $app: build first (scripts/build.sh), or run without --no-build" >&2
  exit 1
fi

# Chromium's sandbox cannot run as root.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1

setting() { sed -n "s/^$1:[A-Z]*=//p" build/CMakeCache.txt; }
host="$(setting BRINDLECAP_SERVICE_HOST)"
port=""
case "$host" in 127.0.0.1:*) port="${host#127.0.0.1:}" ;; esac
# The STUN host the build hands the page, as the program works it out (port 19302).
stun="$(setting BRINDLECAP_STUN_HOST)"
if [ -z "$stun" ]; then
  case "$host" in
    \[*) stun="${host%%]*}]" ;;
    *) stun="${host%%:*}" ;;
  esac
fi

# Every process started here runs in a session of its own, so the terminal's Ctrl+C reaches only
# this script, which then ends them all by their process group; nothing else is touched.
groups=()
spawn() { # COMMAND...: in the background, in a new session
  setsid "$@" 9>&- &
  groups+=("$!")
  printf '%s\n' "$!" >&9
}
# A session has ended once only exited processes are left in it: where nobody reaps orphans at once
# (a container's first process, a subreaper), those can stay for a while.
alive() {
  if command -v ps >/dev/null; then
    ps -o stat= -s "$1" 2>/dev/null | grep -qv '^Z'
  else
    kill -0 -- "-$1" 2>/dev/null
  fi
}
# All at once, the last started first (the windows still talk to the service); each gets 15 s
# to end.
stop_groups() { # GROUP...
  local g i pending
  for ((i = $#; i >= 1; i--)); do
    g="${!i}"
    alive "$g" && kill -TERM -- "-$g" 2>/dev/null
  done
  for _ in $(seq 150); do
    pending=no
    for g in "$@"; do alive "$g" && pending=yes; done
    [ "$pending" = no ] && break
    sleep 0.1
  done
  for g in "$@"; do
    if alive "$g"; then
      say "process group $g ($(ps -o args= -p "$g" 2>/dev/null || true)) did not end in 15 s; killing it"
      kill -KILL -- "-$g" 2>/dev/null || true
    fi
  done
}
# Should this script end without stopping them (killed outright, or its terminal gone with no
# signal reaching it), a guard outside the terminal's job stops them: it learns each group from a
# pipe whose only writer is this script, and the pipe's end without the word "end" is its cue.
exec 9> >(exec setsid bash -c "trap '' INT HUP TERM
  $(declare -f alive stop_groups say)
  started=()
  while read -r line; do
    [ \"\$line\" = end ] && exit 0
    started+=(\"\$line\")
  done
  stop_groups \"\${started[@]}\"" >/dev/null 2>&1)
stopping=no
stop_all() {
  [ "$stopping" = no ] || return 0
  stopping=yes
  stop_groups "${groups[@]+"${groups[@]}"}"
  printf 'end\n' >&9 2>/dev/null || true
  exec 9>&-
  wait 2>/dev/null || true
}
trap stop_all EXIT
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM
trap 'stop_all; exit 129' HUP

# The web engine's diagnostics (Chromium's log lines with the lines that continue them, its
# start-up report) and the private bus's go to LOG; every other line of the program's standard
# error goes to LOG and to the terminal.
engine_filter='
  function keep(line) { print line >> LOG; fflush(LOG) }
  block && (/^$/ || /^[ \t]/ || /^-----/ || /^[A-Z][A-Za-z ]*:( |$)/) { keep($0); next }
  { block = 0 }
  /^qt\.webengine/ || /^\[[0-9]+:[0-9]+:[0-9]+\/[0-9]+\.[0-9]+:[A-Z0-9_]+:/ { block = 1; keep($0); next }
  /^dbus-daemon\[/ || /^Sandboxing disabled by user\.$/ || /gnome-keyring-daemon/ { keep($0); next }
  { keep($0); print; fflush() }
'
export BRINDLECAP_ENGINE_FILTER="$engine_filter"
spawn_logged() { # LOG COMMAND...: as spawn, its standard error through the filter
  local file="$1"
  shift
  : >"$file"
  # The filter outlives a TERM to the group, so the program's last lines still reach the log.
  spawn bash -c 'file="$1"; shift
    "$@" 2> >(trap "" TERM; exec $BRINDLECAP_AWK -v LOG="$file" "$BRINDLECAP_ENGINE_FILTER" >&2)
    status=$?
    wait
    exit "$status"' run-local-window "$file" "$@"
}

# The STUN server the build points direct connections at, when it is on this machine.
start_stun() {
  case "$stun" in 127.0.0.1 | localhost) ;; *) return 0 ;; esac
  local turnserver
  turnserver="$(PATH="$PATH:/usr/sbin:/sbin" command -v turnserver || true)"
  if [ -z "$turnserver" ]; then
    say "coturn is not installed (scripts/setup.sh installs it), so no STUN server runs on"
    say "127.0.0.1:19302; direct connections go ahead without it after a few seconds, with the"
    say "computer's own addresses"
    return 0
  fi
  local folder="$state/stun"
  rm -rf "$folder"
  mkdir -p "$folder"
  spawn "$turnserver" -n -v --stun-only --no-cli --no-tls --no-dtls --no-tcp --no-tcp-relay \
    --no-rfc5780 --listening-ip 127.0.0.1 --listening-port 19302 --log-file "$folder/turn.log" \
    --simple-log --no-stdout-log --pidfile "$folder/turnserver.pid" --db "$folder/turndb" \
    >"$folder/stderr.log" 2>&1
  local pid="${groups[-1]}"
  for _ in $(seq 100); do
    if grep -qs "UDP listener opened on" "$folder/turn.log"; then return 0; fi
    alive "$pid" || break
    sleep 0.1
  done
  kill -TERM -- "-$pid" 2>/dev/null || true
  say "the STUN server did not start on 127.0.0.1:19302 (is the port taken? see $folder/turn.log);"
  say "direct connections go ahead without it after a few seconds, with the computer's own addresses"
}

# Starts the local service on a data folder and waits until it listens.
start_service() {
  BRINDLECAP_SERVICE_PORT="$port" BRINDLECAP_SERVICE_DATA="$1" spawn scripts/start-local-service.sh
  local pid="${groups[-1]}"
  for _ in $(seq 300); do
    if ! alive "$pid"; then break; fi
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "run-local: the service did not start on 127.0.0.1:$port (is the port taken?)" >&2
  exit 1
}

# A desktop keyring the app can use: a session bus is there (none is started for the question),
# the Secret Service runs on it (none is started for it either), and its default collection is
# unlocked, or locked on a desktop that can show the unlock prompt.
secret_service_usable() {
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ] || return 1
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  fi
  local bus=(timeout 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus /
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets)
  "${bus[@]}" 2>/dev/null | grep -q 'boolean true' || return 1
  local call=(timeout 10 dbus-send --session --print-reply --dest=org.freedesktop.secrets)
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

# Waits until every window has ended; says so where one did not end well.
wait_windows() {
  local i status
  for i in "${!windows[@]}"; do
    status=0
    wait "${windows[i]}" || status=$?
    # 143 and 130: ended by this script's stop, or by a signal from elsewhere.
    case "$status" in
      0 | 130 | 143) ;;
      *) say "the app ended with status $status; its diagnostics are in ${window_logs[i]}" ;;
    esac
  done
}

start_stun

if [ "$mode" = app ]; then
  if [ -n "$port" ] && [ -x "$service" ]; then
    start_service "$state/service"
  else
    say "the build's service host is $host; opening the app against it"
  fi
  log="$logs/app.log"
  say "the web engine's diagnostics go to $log"
  if secret_service_usable; then
    spawn_logged "$log" "$app"
  else
    say "no Secret Service (desktop keyring) answers here, so the app runs on a private session bus"
    say "with a keyring of its own in $state/keyring (kept for the next run)."
    spawn_logged "$log" dbus-run-session -- bash scripts/with-keyring.sh --dir "$state/keyring" "$app"
  fi
  windows=("${groups[-1]}")
  window_logs=("$log")
  say "quit with \"Quit Brindlecap\" in the tray menu, or Ctrl+C here (closing the window only hides"
  say "it, or minimizes it where the desktop has no tray, as the app does)"
  wait_windows
  exit 0
fi

# --demo: a fresh service of its own, two accounts that are friends, one window each.
if [ -z "$port" ] || [ ! -x "$service" ]; then
  echo "run-local: --demo needs a build against a local service (127.0.0.1:PORT), not $host" >&2
  exit 1
fi
demo="$state/demo"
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

# Side by side: half the screen each where its size can be read, else a size that fits two on a
# common screen; the account's name in each window's title. Both through Qt's own options.
width=900
height=700
if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null; then
  read -r screen_width screen_height < <(xdpyinfo 2>/dev/null |
    sed -n 's/^ *dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p' | head -n 1) || true
  if [ -n "${screen_width:-}" ] && [ -n "${screen_height:-}" ]; then
    width=$((screen_width / 2 - 1))
    height=$((screen_height - 120))
    [ "$width" -gt 1100 ] && width=1100
    [ "$height" -gt 720 ] && height=720
    [ "$width" -lt 720 ] && width=720
    [ "$height" -lt 520 ] && height=520
  fi
fi

# One window: its own data folders, and its own keyring holding the account's saved session,
# which the app restores at start.
windows=()
window_logs=()
open_window() { # NAME TOKEN GEOMETRY
  local home="$demo/$1"
  mkdir -p "$home/data" "$home/cache" "$home/config"
  BRINDLECAP_DEMO_TOKEN="$2" BRINDLECAP_DEMO_TARGET="Brindlecap/$host/v1/session" \
    XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    spawn_logged "$logs/$1.log" dbus-run-session -- \
    bash scripts/with-keyring.sh --dir "$home/keyring" bash -c '
      token="$BRINDLECAP_DEMO_TOKEN"; target="$BRINDLECAP_DEMO_TARGET"
      unset BRINDLECAP_DEMO_TOKEN BRINDLECAP_DEMO_TARGET
      printf %s "$token" | secret-tool store --label="Brindlecap session" \
        xdg:schema app.brindlecap.net.Credential target "$target"
      exec "$@"' open-window "$app" -qwindowtitle "Brindlecap · $1" -qwindowgeometry "$3"
  windows+=("${groups[-1]}")
  window_logs+=("$logs/$1.log")
}
open_window "$owner" "$owner_token" "${width}x${height}+0+0"
open_window "$friend" "$friend_token" "${width}x${height}-0+0"
cat <<MSG
Demo: two windows side by side, "Brindlecap · $owner" on the left and "Brindlecap · $friend" on
the right, signed in as two accounts that are friends. In one, open the other's chat, press ＋,
choose a file and press Send; it arrives in the other's chat, checked by SHA-256.
The web engine's diagnostics go to $logs/$owner.log and $logs/$friend.log.
The demo ends when both windows have quit ("Quit Brindlecap" in each tray menu; closing a window
only hides it, or minimizes it where the desktop has no tray), or on Ctrl+C here. It starts afresh
on every run.
MSG
wait_windows
