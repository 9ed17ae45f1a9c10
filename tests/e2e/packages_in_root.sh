#!/usr/bin/env bash
# The packages of a release made by scripts/package.sh, checked on a clean Debian root of this
# system's release (scripts/debian-root.sh makes or reuses it) by packaging/check-in-root.sh.
#   tests/e2e/packages_in_root.sh SOURCE_DIR RELEASE_DIR
# Exits with 77 (skipped) without root, without scripts/debian-root.sh, or where no package
# mirror can be reached (BRINDLECAP_OFFLINE, set by scripts/test-in-root.sh, or a mirror that
# does not answer).
set -euo pipefail
source_dir=$1 release_dir=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "needs root (chroot and mounts)"
  exit 77
fi
if [ -n "${BRINDLECAP_OFFLINE:-}" ]; then
  echo "no package mirror reachable from this run (BRINDLECAP_OFFLINE) to install from"
  exit 77
fi
if [ ! -x "$source_dir/scripts/debian-root.sh" ]; then
  echo "no scripts/debian-root.sh to make the root"
  exit 77
fi
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
offline() {
  echo "no package mirror answers from here to install from"
  exit 77
}
status=0
root=$("$source_dir/scripts/debian-root.sh" "$release") || status=$?
[ "$status" -ne 3 ] || offline
[ "$status" -eq 0 ] || exit "$status"
bash "$source_dir/packaging/check-in-root.sh" "$root" "$release_dir"/brindlecap_*_amd64.deb \
  "$release_dir"/Brindlecap_*_x64-setup.run || status=$?
[ "$status" -ne 3 ] || offline
exit "$status"
