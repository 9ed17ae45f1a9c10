#!/usr/bin/env bash
# Builds and runs every test: native (CTest), page (Vitest) and whole-system runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
# A short fuzz run of the stored-item reader and the media check.
FUZZ_SECONDS="${FUZZ_SECONDS:-30}" scripts/fuzz-short.sh
export QT_QPA_PLATFORM=offscreen
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
# A private session bus with an unlocked keyring, for the credential store.
exec dbus-run-session -- bash scripts/with-keyring.sh ctest --test-dir build --output-on-failure -j"$(nproc)"
