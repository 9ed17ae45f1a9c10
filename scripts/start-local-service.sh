#!/usr/bin/env bash
# Starts the reference service built into build/ on 127.0.0.1 (port 8443 unless
# BRINDLECAP_SERVICE_PORT says otherwise), with the local CA's certificate from .local/tls and its
# database and updates folder in .local/service. Builds nothing; extra arguments go to the service.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/service/brindlecap-service
if [ ! -x "$bin" ]; then
  echo "No $bin: build first (scripts/build.sh)." >&2
  exit 1
fi
port="${BRINDLECAP_SERVICE_PORT:-8443}"
scripts/local-ca.sh .local/tls >/dev/null
mkdir -p .local/service/updates
db=.local/service/service.sqlite
cat <<MSG
Brindlecap service on https://127.0.0.1:$port (database $db).
Create the owner account once, with the password (15-128 characters) on standard input:
  $bin create-owner NAME --db $db
MSG
exec "$bin" serve --listen "127.0.0.1:$port" --cert .local/tls/server.pem \
  --key .local/tls/server.key --db "$db" --updates .local/service/updates "$@"
