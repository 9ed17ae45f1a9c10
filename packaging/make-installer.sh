#!/usr/bin/env bash
# Makes the self-extracting per-user installer Brindlecap_<version>_x64-setup.run (makeself) in
# OUT_DIR from the program, the icons folder of the source tree, the list of Debian packages
# the program needs (one dependency a line, alternatives separated by "|") and the folder of the
# notices that go with the program (copyright, changelog.gz). Prints its path.
#   packaging/make-installer.sh VERSION PROGRAM ICONS_DIR PACKAGES OUT_DIR DOC_DIR
set -euo pipefail
if [ $# -ne 6 ]; then
  echo "usage: $0 VERSION PROGRAM ICONS_DIR PACKAGES OUT_DIR DOC_DIR" >&2
  exit 2
fi
version=$1 program=$2 icons=$3 packages=$4 out=$5 doc=$6
here="$(cd "$(dirname "$0")" && pwd)"
command -v makeself >/dev/null || { echo "$0: makeself is not installed" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
payload="$work/payload"
mkdir -p "$payload/icons" "$payload/doc"
install -m 755 "$program" "$payload/brindlecap"
install -m 644 "$icons/32x32.png" "$payload/icons/32x32.png"
install -m 644 "$icons/128x128.png" "$payload/icons/128x128.png"
install -m 644 "$icons/128x128@2x.png" "$payload/icons/256x256.png"
install -m 644 "$here/brindlecap.desktop.in" "$payload/brindlecap.desktop.in"
install -m 644 "$packages" "$payload/packages.txt"
install -m 644 "$doc/copyright" "$doc/changelog.gz" "$payload/doc/"
install -m 644 "$here/install.sh" "$payload/install.sh"
printf '%s\n' "$version" > "$payload/VERSION"

# makeself's archive unpacks into $TMPDIR/selfgz<pid><$RANDOM>, and /bin/sh has no $RANDOM: in
# /tmp anyone could make that folder first and so stop the install. This archive unpacks into
# a new folder that mktemp names instead (its own, mode 0700), removed after as before.
header="$work/makeself-header.sh"
stock=/usr/share/makeself/makeself-header.sh
awk '
  $0 == "\ttmpdir=\"\\$TMPROOT/selfgz\\$\\$\\$RANDOM\"" {
    print "\ttmpdir=\\`mktemp -d \"\\$TMPROOT/selfgz.XXXXXXXXXX\"\\`"
    getline
    if ($0 != "\tdashp=\"\"") exit 1
    print "\tdashp=\"-p\""
    changed++
    next
  }
  { print }
  END { if (changed != 1) exit 1 }
' "$stock" >"$header" || {
  echo "$0: $stock is not the makeself header this script knows; check where it unpacks" >&2
  exit 1
}

mkdir -p "$out"
run="$(cd "$out" && pwd)/Brindlecap_${version}_x64-setup.run"
# No terminal window of its own (the app starts it without one), no progress lines; the
# installer is run by sh, so a temporary folder mounted noexec does not stop it.
makeself --quiet --nox11 --noprogress --sha256 --tar-quietly --header "$header" \
  "$payload" "$run" "Brindlecap $version" /bin/sh ./install.sh
echo "$run"
