#!/usr/bin/env bash
# Makes the releases of the installed-update test with scripts/package.sh, one folder per
# version under OUT_DIR: test packages for this build's service host and local CA, signed with the
# development update key, with no STUN server. They differ only in version, and all are built
# in one build folder, so each after the first rebuilds one file.
#   tests/e2e/update_releases.sh OUT_DIR SERVICE_HOST SERVICE_CA KEY_DIR VERSION...
# Exits with 77 (skipped) when this build has no local CA or development update key.
set -euo pipefail
out=$1 host=$2 ca=$3 keys=$4
shift 4
if [ -z "$ca" ] || [ ! -s "$ca" ] || [ ! -s "$keys/key.sec" ] || [ ! -s "$keys/key.pub" ]; then
  echo "this build has no local CA or development update key (build with scripts/build.sh)"
  exit 77
fi
package="$(cd "$(dirname "$0")/../.." && pwd)/scripts/package.sh"
for version in "$@"; do
  CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} bash "$package" --test-package \
    --service-host "$host" --service-ca "$ca" --stun-host none --update-pubkey "$keys/key.pub" \
    --sign-key "$keys/key.sec" --version "$version" --build-dir "$out/build" --out "$out/$version"
done
