#!/usr/bin/env bash
# Makes a release of Brindlecap from a Release build with no test hooks:
#   Brindlecap_<version>_x64-setup.run   the per-user installer (makeself)
#   brindlecap_<version>_amd64.deb       the system-wide package (CPack), with the Debian packages
#                                        the program needs as its dependencies
#   Brindlecap_<version>_x64-setup.run.minisig and latest.json, when given the signing key
#
#   scripts/package.sh --service-host HOST[:PORT] --update-pubkey KEY.pub [options]
#     --service-ca FILE     PEM of the service's own CA, where its certificate is not publicly
#                           trusted (default: system trust only)
#     --stun-host HOST      STUN server of direct connections (port 19302); "none" for none
#                           (default: the service host's name)
#     --version X.Y.Z[-PRE] the release's version (default: the project's)
#     --sign-key KEY.sec    minisign secret key of KEY.pub: also signs the installer and writes
#                           latest.json for https://HOST/updates/
#     --build-dir DIR       build folder (default: build-release)
#     --out DIR             where the files go (default: BUILD_DIR/packages/VERSION)
#     --test-package        a package for tests: allows the development update key and local CA
#                           that scripts/build.sh makes (never publish it)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
die() {
  echo "package.sh: $*" >&2
  exit 1
}

service_host="" service_ca="" stun_host="" pubkey_file="" sign_key="" version=""
build_dir=build-release out="" test_package=no
while [ $# -gt 0 ]; do
  case $1 in
    --service-host) service_host=${2:?}; shift 2 ;;
    --service-ca) service_ca=${2:?}; shift 2 ;;
    --stun-host) stun_host=${2:?}; shift 2 ;;
    --update-pubkey) pubkey_file=${2:?}; shift 2 ;;
    --sign-key) sign_key=${2:?}; shift 2 ;;
    --version) version=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    --test-package) test_package=yes; shift ;;
    -h | --help) usage ;;
    *) echo "package.sh: unknown option $1" >&2; usage ;;
  esac
done

# A version that the app reads back unchanged (its rules are strict semver in normal form):
# MAJOR.MINOR.PATCH with an optional -PRE.RELEASE, numbers without leading zeros and within 64
# bits. No "v" in front and no +BUILD: the build takes no build metadata.
release_version() {
  local number='(0|[1-9][0-9]*)' pre='(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)' n
  [[ $1 =~ ^$number\.$number\.$number(-$pre(\.$pre)*)?$ ]] || return 1
  local IFS=.
  for n in ${1%%-*}; do
    # Digits of the same length: their text order is their numeric order.
    # shellcheck disable=SC2071
    [ ${#n} -lt 20 ] || { [ ${#n} -eq 20 ] && [[ ! $n > 18446744073709551615 ]]; } || return 1
  done
}
if [ -n "$version" ] && ! release_version "$version"; then
  die "--version \"$version\" is not a release version: MAJOR.MINOR.PATCH or" \
    "MAJOR.MINOR.PATCH-PRE.RELEASE, as 1.4.0 or 1.4.0-rc.1 (no \"v\", no leading zeros, no +BUILD)"
fi

[ -n "$service_host" ] || die "--service-host is required"
[[ "$service_host" =~ ^([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?$ ]] ||
  die "--service-host \"$service_host\" is not HOST or HOST:PORT"
[ -z "$stun_host" ] || [[ "$stun_host" =~ ^([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])$ ]] ||
  die "--stun-host \"$stun_host\" is not a host name or address"
[ -n "$pubkey_file" ] || die "--update-pubkey is required (the minisign public-key file)"
[ -f "$pubkey_file" ] || die "no public-key file $pubkey_file"
# A minisign public-key file: a comment line, then the key (Ed, key id, Ed25519 key) in base64.
if [ "$(wc -l <"$pubkey_file")" -ne 2 ] || ! head -n 1 "$pubkey_file" | grep -q '^untrusted comment: ' ||
  ! sed -n 2p "$pubkey_file" | grep -Eq '^RW[A-Za-z0-9+/]{54}$'; then
  die "$pubkey_file is not a minisign public-key file"
fi
if [ -n "$service_ca" ]; then
  [ -f "$service_ca" ] || die "no CA file $service_ca"
  openssl x509 -in "$service_ca" -noout 2>/dev/null || die "$service_ca is not a PEM certificate"
  service_ca="$(cd "$(dirname "$service_ca")" && pwd)/$(basename "$service_ca")"
fi

# The development key and CA that scripts/build.sh makes have their secret halves in this
# checkout: a package that trusts them is for tests only.
if [ "$test_package" = no ]; then
  dev_key=.local/update-key/key.pub
  if [ -f "$dev_key" ] && [ "$(sed -n 2p "$dev_key")" = "$(sed -n 2p "$pubkey_file")" ]; then
    die "$pubkey_file is the development update key; a release needs its own key" \
      "(minisign -G), or --test-package for a package that tests use"
  fi
  if [ -n "$service_ca" ] && [ -f .local/tls/ca.pem ] && cmp -s "$service_ca" .local/tls/ca.pem; then
    die "$service_ca is the local development CA; give the service's own CA, or --test-package"
  fi
fi

project_version="$(sed -n 's/^project(Brindlecap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
version=${version:-$project_version}
out=${out:-$build_dir/packages/$version}
run_name="Brindlecap_${version}_x64-setup.run"

for tool in cmake ninja cpack dpkg-deb dpkg-shlibdeps makeself; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/setup.sh installs it)"
done
[ -z "$sign_key" ] || command -v minisign >/dev/null || die "minisign is not installed"
[ -z "$sign_key" ] || command -v jq >/dev/null || die "jq is not installed (scripts/setup.sh installs it)"
[ -z "$sign_key" ] || [ -f "$sign_key" ] || die "no secret-key file $sign_key"

werror=OFF
[ "${CI:-}" = true ] && werror=ON
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBRINDLECAP_TEST_HOOKS=OFF -DBRINDLECAP_TESTS=OFF -DBRINDLECAP_BENCH=OFF \
  -DBRINDLECAP_SERVICE=OFF -DBRINDLECAP_FUZZ=OFF -DBRINDLECAP_WERROR="$werror" \
  -DBRINDLECAP_VERSION="$version" -DBRINDLECAP_SERVICE_HOST="$service_host" \
  -DBRINDLECAP_SERVICE_CA="$service_ca" -DBRINDLECAP_STUN_HOST="$stun_host" \
  -DBRINDLECAP_UPDATE_PUBKEY="$(base64 -w0 "$pubkey_file")" >/dev/null
cmake --build "$build_dir" --target brindlecap brindlecap_notices -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

# A release answers no test script, dialog script or test request.
if grep -aq -e BRINDLECAP_TEST_ -e brindlecap-test- "$build_dir/brindlecap"; then
  die "$build_dir/brindlecap has test hooks built in"
fi

mkdir -p "$out"
out="$(cd "$out" && pwd)"
# The .deb: CPack installs the files, strips the program and asks dpkg-shlibdeps for the
# packages of the libraries it links.
rm -f "$out"/brindlecap_*.deb
(cd "$build_dir" && cpack -G DEB -B "$out/cpack" >/dev/null)
deb="$(ls "$out"/cpack/brindlecap_*.deb)"
mv "$deb" "$out/"
deb="$out/$(basename "$deb")"
rm -rf "$out/cpack"

# The installer: the same stripped program and notices, and the .deb's dependencies for its
# check.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build_dir" --prefix /usr --strip >/dev/null
dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed -e 's/([^)]*)//g' -e 's/  */ /g' \
  -e 's/^ //' -e 's/ $//' -e 's/ | /|/g' | awk 'NF && !seen[$0]++' >"$stage/packages.txt"
packaging/make-installer.sh "$version" "$stage/usr/lib/brindlecap/brindlecap" icons \
  "$stage/packages.txt" "$out" "$stage/usr/share/doc/brindlecap" >/dev/null

if [ -n "$sign_key" ]; then
  run="$out/$run_name"
  rm -f "$run.minisig"
  minisign -S -s "$sign_key" -m "$run" -x "$run.minisig" -t "version:$version" >/dev/null
  # The secret key must be the half of the public key built into the program.
  minisign -V -q -p "$pubkey_file" -m "$run" -x "$run.minisig" ||
    die "$sign_key is not the secret key of $pubkey_file"
  jq -n --arg version "$version" --arg date "$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
    --arg url "https://$service_host/updates/$run_name" \
    --arg signature "$(base64 -w0 "$run.minisig")" \
    '{version: $version, pub_date: $date,
      platforms: {"linux-x86_64": {url: $url, signature: $signature}}}' >"$out/latest.json"
fi

echo "Brindlecap $version for $service_host:"
for f in "$out/$run_name" "$deb" "$out/$run_name.minisig" "$out/latest.json"; do
  [ -f "$f" ] && echo "  $f"
done
[ "$test_package" = no ] || echo "(a test package: it trusts the development key)"
