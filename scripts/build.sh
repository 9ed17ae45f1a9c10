#!/usr/bin/env bash
# Configures and builds into build/ (a local build trusting the local service's CA).
set -euo pipefail
cd "$(dirname "$0")/.."
extra=()
[ "${CI:-}" = "true" ] && extra+=(-DBRINDLECAP_WERROR=ON)
if [ -x scripts/local-ca.sh ]; then
  scripts/local-ca.sh .local/tls >/dev/null
  extra+=(-DBRINDLECAP_SERVICE_CA="$PWD/.local/tls/ca.pem")
fi
if [ -x scripts/dev-update-key.sh ]; then
  extra+=(-DBRINDLECAP_UPDATE_PUBKEY="$(scripts/dev-update-key.sh .local/update-key)")
fi
cmake -S . -B build -G Ninja -DBRINDLECAP_TEST_HOOKS=ON "${extra[@]}" "$@"
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
