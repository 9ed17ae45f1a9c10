#!/usr/bin/env bash
# Installs what is missing, builds, starts the reference service on 127.0.0.1 (when it is part of
# the checkout) and opens the app against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

service_pid=""
if [ -x scripts/start-local-service.sh ]; then
  scripts/start-local-service.sh &
  service_pid=$!
  trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true' EXIT
else
  echo "run-local: scripts/start-local-service.sh is not there; starting the app without the service" >&2
fi

# Chromium's sandbox cannot run as root.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
build/brindlecap
