#!/usr/bin/env bash
# Builds and runs every test: native (CTest), page (Vitest) and whole-system runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
# Every reader of outside input fuzzed for a short while, so a change that crashes on its own
# seeds is caught.
mkdir -p build
if ! scripts/fuzz.sh "${FUZZ_SECONDS:-20}" > build/fuzz.log 2>&1; then
  tail -n 60 build/fuzz.log
  echo "fuzz run failed (full log: build/fuzz.log)" >&2
  exit 1
fi
grep -E '^== |stat::number_of_executed_units' build/fuzz.log || true
export QT_QPA_PLATFORM=offscreen
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
# A private session bus with an unlocked keyring, for the credential store.
exec dbus-run-session -- bash scripts/with-keyring.sh ctest --test-dir build --output-on-failure -j"$(nproc)"
