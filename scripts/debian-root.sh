#!/usr/bin/env bash
# Makes, or reuses, a minimal root of a Debian release and prints its path.
#   scripts/debian-root.sh RELEASE      RELEASE: 12 or bookworm, 13 or trixie
# The root is made once with debootstrap (minbase) from the package mirror that this machine's
# apt uses, and carries this machine's package-manager configuration: its apt sources rewritten
# for RELEASE, its apt settings, its npm configuration and the CA certificates they trust, so
# that apt and npm work inside wherever they work here. Roots are kept in .cache/roots/<codename>
# of this tree (BRINDLECAP_ROOTS names another folder); remove one to start it afresh.
# The printed root is shared and stays as made: change nothing in it; work in an overlay of it
# (as scripts/test-in-root.sh does) or in a copy. Needs root (debootstrap, chroot). Exits with 3
# when the root is still to be made and its package mirror does not answer.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "debian-root: $*" >&2; }

case "${1:-}" in
  12 | bookworm) codename=bookworm ;;
  13 | trixie) codename=trixie ;;
  *)
    echo "usage: scripts/debian-root.sh 12|13 (or bookworm|trixie)" >&2
    exit 2
    ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  say "needs root (debootstrap and chroot)"
  exit 1
fi
host_codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
[ -n "$host_codename" ] || {
  say "this machine's /etc/os-release names no release"
  exit 1
}

roots="${BRINDLECAP_ROOTS:-$PWD/.cache/roots}"
root="$roots/$codename"
mkdir -p "$roots"
# One maker at a time per release; a second caller waits and then reuses the root.
exec 9>"$roots/$codename.lock"
flock 9
if [ -f "$root/.brindlecap-root" ]; then
  echo "$root"
  exit 0
fi

# This machine's apt sources that serve its own release (its suite, -updates and -security),
# with the suites renamed for RELEASE; other suites are third parties' builds for this machine's
# release alone and stay out. One-line entries (sources.list, *.list):
rewritten_lines() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    # deb [options] URI SUITE COMPONENTS...
    awk -v from="$host_codename" -v to="$codename" '
      { sub(/#.*/, "") }
      $1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        suite = $(i + 1)
        if (suite != from && index(suite, from "-") != 1) next
        $(i + 1) = to substr(suite, length(from) + 1)
        print
      }' "$file"
  done
}
# deb822 paragraphs (*.sources):
rewritten_paragraphs() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v from="$host_codename" -v to="$codename" '
      BEGIN { RS = "" }
      {
        n = split($0, line, "\n")
        keep = 0
        text = ""
        for (l = 1; l <= n; l++) {
          if (line[l] ~ /^#/) continue
          split(line[l], word, /[[:space:]]+/)
          field = tolower(word[1])
          if (field == "enabled:" && tolower(word[2]) == "no") { keep = 0; break }
          if (field == "suites:") {
            m = split(line[l], word, /[[:space:]]+/)
            out = word[1]
            for (w = 2; w <= m; w++) {
              if (word[w] == from || index(word[w], from "-") == 1) {
                keep = 1
                word[w] = to substr(word[w], length(from) + 1)
              }
              if (word[w] != "") out = out " " word[w]
            }
            line[l] = out
          }
          text = text line[l] "\n"
        }
        if (keep) print text
      }' "$file"
  done
}

# The mirror of RELEASE's own suite with component main, for debootstrap.
mirror_of() {
  awk -v suite="$codename" '
    BEGIN { RS = "" }
    /^deb / {
      n = split($0, entry, "\n")
      for (e = 1; e <= n; e++) {
        m = split(entry[e], f, " ")
        i = 2
        if (f[2] ~ /^\[/) { while (i <= m && f[i] !~ /\]$/) i++; i++ }
        if (f[i + 1] != suite) continue
        for (j = i + 2; j <= m; j++) if (f[j] == "main") { print f[i]; exit }
      }
      next
    }
    {
      n = split($0, line, "\n")
      types = ""; uri = ""; has = 0; main = 0
      for (l = 1; l <= n; l++) {
        m = split(line[l], w, /[[:space:]]+/)
        field = tolower(w[1])
        if (field == "types:") for (i = 2; i <= m; i++) if (w[i] == "deb") types = 1
        if (field == "uris:") uri = w[2]
        if (field == "suites:") for (i = 2; i <= m; i++) if (w[i] == suite) has = 1
        if (field == "components:") for (i = 2; i <= m; i++) if (w[i] == "main") main = 1
      }
      if (types && uri != "" && has && main) { print uri; exit }
    }'
}

lines="$(rewritten_lines)"
paragraphs="$(rewritten_paragraphs)"
mirror="$(printf '%s\n\n%s\n' "$lines" "$paragraphs" | mirror_of)"
if [ -z "$mirror" ]; then
  say "no Debian mirror for $host_codename (component main) in this machine's apt sources"
  exit 1
fi

if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >&2 ||
    {
      say "could not install debootstrap"
      exit 1
    }
fi

if ! curl -fsS --max-time 20 -o /dev/null "${mirror%/}/dists/$codename/InRelease"; then
  say "the package mirror $mirror does not answer, so no $codename root can be made"
  exit 3
fi

rm -rf "$root" "$root.new"
say "making a minimal Debian $codename root in $root from $mirror"
if ! debootstrap --variant=minbase --components=main --include=ca-certificates \
  "$codename" "$root.new" "$mirror" >"$roots/$codename.debootstrap.log" 2>&1; then
  tail -n 20 "$roots/$codename.debootstrap.log" >&2
  say "debootstrap failed (log: $roots/$codename.debootstrap.log)"
  rm -rf "$root.new"
  exit 1
fi
new="$root.new"

# apt: the rewritten sources, the keyrings they name, and this machine's apt settings where the
# release has no file of the same name (proxies, validity checks, credentials).
rm -f "$new/etc/apt/sources.list"
[ -z "$lines" ] || printf '%s\n' "$lines" >"$new/etc/apt/sources.list.d/host.list"
[ -z "$paragraphs" ] || printf '%s\n' "$paragraphs" >"$new/etc/apt/sources.list.d/host.sources"
while read -r keyring; do
  [ -f "$keyring" ] && [ ! -e "$new$keyring" ] || continue
  mkdir -p "$new$(dirname "$keyring")"
  cp -p "$keyring" "$new$keyring"
done < <(printf '%s\n%s\n' "$lines" "$paragraphs" | grep -oiE 'signed-by[:=][[:space:]]*/[^] ,]+' |
  sed -E 's/^[^/]*//')
for dir in apt.conf.d auth.conf.d; do
  [ -d "/etc/apt/$dir" ] || continue
  mkdir -p "$new/etc/apt/$dir"
  for file in "/etc/apt/$dir"/*; do
    [ -f "$file" ] && [ ! -e "$new/etc/apt/$dir/$(basename "$file")" ] || continue
    cp -p "$file" "$new/etc/apt/$dir/"
  done
done
[ -f /etc/apt/auth.conf ] && cp -p /etc/apt/auth.conf "$new/etc/apt/auth.conf"

# CA certificates added to this machine's store, then the root's own store rebuilt with them.
if [ -d /usr/local/share/ca-certificates ]; then
  cp -a /usr/local/share/ca-certificates/. "$new/usr/local/share/ca-certificates/"
fi
chroot "$new" update-ca-certificates >"$roots/$codename.ca.log" 2>&1

# npm: the global and the user's configuration, at the places the release's npm reads, and a
# CA file they name that the root lacks.
if command -v npm >/dev/null; then
  globalrc="$(npm config get globalconfig 2>/dev/null || true)"
  [ -f "$globalrc" ] && cp -p "$globalrc" "$new/etc/npmrc"
  cafile="$(npm config get cafile 2>/dev/null || true)"
  if [ -f "$cafile" ] && [ ! -e "$new$cafile" ]; then
    mkdir -p "$new$(dirname "$cafile")"
    cp -p "$cafile" "$new$cafile"
  fi
fi
userrc="${NPM_CONFIG_USERCONFIG:-$HOME/.npmrc}"
[ -f "$userrc" ] && cp -p "$userrc" "$new/root/.npmrc"

# Name resolution as here, localhost always; no service started by a package's installation.
cp -L /etc/resolv.conf "$new/etc/resolv.conf"
grep -qs '^127\.0\.0\.1[[:space:]].*localhost' "$new/etc/hosts" ||
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >>"$new/etc/hosts"
printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
chmod 0755 "$new/usr/sbin/policy-rc.d"

if ! chroot "$new" apt-get update -q --error-on=any >"$roots/$codename.apt.log" 2>&1; then
  tail -n 20 "$roots/$codename.apt.log" >&2
  say "apt-get update in the new root failed (log: $roots/$codename.apt.log)"
  rm -rf "$new"
  exit 1
fi

printf 'release=%s\nmirror=%s\nmade=%s\n' "$codename" "$mirror" "$(date -u +%FT%TZ)" \
  >"$new/.brindlecap-root"
mv "$new" "$root"
say "made $root"
echo "$root"
