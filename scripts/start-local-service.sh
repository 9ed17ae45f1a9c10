#!/usr/bin/env bash
# Starts the reference service built into build/ on 127.0.0.1, with the local CA's certificate
# from .local/tls and its database and updates folder in .local/service. The port is the one the
# build's service host names (127.0.0.1:8443 unless configured otherwise); BRINDLECAP_SERVICE_PORT
# and BRINDLECAP_SERVICE_DATA (another data folder) override. Builds nothing; extra arguments go
# to the service.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/service/brindlecap-service
if [ ! -x "$bin" ]; then
  echo "No $bin: build first (scripts/build.sh)." >&2
  exit 1
fi
host="$(sed -n 's/^BRINDLECAP_SERVICE_HOST:[A-Z]*=//p' build/CMakeCache.txt 2>/dev/null || true)"
default_port=8443
case "$host" in 127.0.0.1:*) default_port="${host#127.0.0.1:}" ;; esac
port="${BRINDLECAP_SERVICE_PORT:-$default_port}"
data="${BRINDLECAP_SERVICE_DATA:-.local/service}"
scripts/local-ca.sh .local/tls >/dev/null
mkdir -p "$data/updates"
db="$data/service.sqlite"
cat <<MSG
Brindlecap service on https://127.0.0.1:$port (database $db).
Create the owner account once (one command; it asks for a password of 15-128 characters):
  read -rsp 'Owner password: ' pw && echo && printf '%s\n' "\$pw" | $bin create-owner NAME --db $db
MSG
exec "$bin" serve --listen "127.0.0.1:$port" --cert .local/tls/server.pem \
  --key .local/tls/server.key --db "$db" --updates "$data/updates" "$@"
