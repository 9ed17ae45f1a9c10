#!/usr/bin/env bash
# Debian's own checks of a release's .deb (lintian), which must find no error; its warnings are
# shown. The installer from the same release must carry the same notices as the .deb.
#   tests/e2e/packages_lintian.sh RELEASE_DIR
# Exits with 77 (skipped) when no release was made there (a build without the development keys).
set -euo pipefail
release_dir=$1
if ! ls "$release_dir"/brindlecap_*_amd64.deb >/dev/null 2>&1; then
  echo "no release in $release_dir to check"
  exit 77
fi
command -v lintian >/dev/null || { echo "lintian is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
deb=$(ls "$release_dir"/brindlecap_*_amd64.deb)
run=$(ls "$release_dir"/Brindlecap_*_x64-setup.run)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# --fail-on error: warnings and notes are reported, errors fail the check.
lintian --fail-on error --no-cfg --display-level '>=info' "$deb" | tee "$scratch/lintian.txt"
echo "lintian: $(grep -c '^E: ' "$scratch/lintian.txt") errors, $(grep -c '^W: ' "$scratch/lintian.txt") warnings"

mkdir "$scratch/deb" "$scratch/run"
dpkg-deb -x "$deb" "$scratch/deb"
sh "$run" --noexec --quiet --target "$scratch/run" >/dev/null
for file in copyright changelog.gz; do
  if ! cmp "$scratch/deb/usr/share/doc/brindlecap/$file" "$scratch/run/doc/$file"; then
    echo "the installer's doc/$file is not the .deb's" >&2
    exit 1
  fi
done
echo "the installer carries the .deb's copyright and changelog"
