#!/usr/bin/env bash
# Installs what building and testing Brindlecap needs on Debian 12 (bookworm) or Debian 13
# (trixie), then the page's npm packages. Quick when nothing changed: apt is asked only for
# packages that are not installed, and `npm ci` runs only when ui/package.json,
# ui/package-lock.json or the installed packages changed since the last install that succeeded.
# A package registry that fails or does not answer ends it with a message and a non-zero exit.
# Packages: scripts/apt-packages.txt (every release), scripts/apt-packages-<codename>.txt (the
# names that differ), and the fuzz build's clang (scripts/toolchain.sh).
#   scripts/setup.sh          everything
#   scripts/setup.sh --page   only what the page's build and tests need (Node.js with npm, and
#                             openssl, which the tests check SHA-256 against), then its packages
#   BRINDLECAP_NPM_LIMIT   seconds an `npm ci` may take in all (default 900)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/toolchain.sh

say() { echo "setup: $*" >&2; }

page_only=no
case "${1:-}" in
  "") ;;
  --page) page_only=yes ;;
  *)
    echo "usage: scripts/setup.sh [--page]" >&2
    exit 2
    ;;
esac

codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
release_list="scripts/apt-packages-${codename}.txt"
if [ ! -f "$release_list" ]; then
  say "no package list for this system's release '${codename:-unknown}' ($release_list);" \
    "Debian 12 (bookworm) and Debian 13 (trixie) are supported"
  exit 1
fi

wanted=()
if [ "$page_only" = yes ]; then
  wanted=(nodejs npm openssl)
else
  while read -r line || [ -n "$line" ]; do
    line="${line%%#*}"
    line="${line//[[:space:]]/}"
    [ -n "$line" ] && wanted+=("$line")
  done < <(cat scripts/apt-packages.txt; echo; cat "$release_list")
  wanted+=("clang-${BRINDLECAP_CLANG_VERSION}" "libclang-rt-${BRINDLECAP_CLANG_VERSION}-dev")
fi

# Installed packages and every name they provide: a listed name that is only virtual on a
# release (libqt6opengl6-dev on Debian 13) counts as installed once a provider is.
declare -A have=()
while read -r name; do
  have["$name"]=1
done < <(dpkg-query -W -f='${Status}\t${Package}\t${Provides}\n' 2>/dev/null |
  awk -F'\t' '$1 ~ / ok installed$/ {
    print $2
    n = split($3, provided, ",")
    for (i = 1; i <= n; i++) {
      sub(/^ +/, "", provided[i]); sub(/[ (].*/, "", provided[i])
      if (provided[i] != "") print provided[i]
    }
  }')
# The page's build tools need this Node.js (both releases' own nodejs has it). Node and npm may
# come from elsewhere than Debian: a new enough pair on PATH is kept; Debian's own, where it is
# the one on PATH and too old (a system not upgraded since), is brought up to date with the rest.
page_node=18.19
node_new_enough() {
  local version
  version="$(node --version 2>/dev/null)" || return 1
  printf '%s\n%s\n' "$page_node" "${version#v}" | sort -V -C
}
if command -v node >/dev/null && command -v npm >/dev/null; then
  if node_new_enough || ! dpkg -S "$(readlink -f "$(command -v node)")" 2>/dev/null |
    grep -q '^nodejs:'; then
    have[nodejs]=1
    have[npm]=1
  else
    unset 'have[nodejs]'
  fi
fi
missing=()
for pkg in "${wanted[@]}"; do
  [ -n "${have[$pkg]:-}" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
      say "missing Debian packages (${missing[*]}); run this as root or install sudo"
      exit 1
    }
    sudo_cmd=(sudo)
  fi
  say "installing ${#missing[@]} Debian packages: ${missing[*]}"
  # A mirror that stops answering fails the run instead of holding it.
  apt_opts=(-q -o Acquire::http::Timeout=20 -o Acquire::https::Timeout=20 -o Acquire::Retries=1)
  # A source that fails here (one unrelated to these packages, say) is apt's warning; a mirror
  # that cannot serve them fails the install below.
  if ! "${sudo_cmd[@]}" apt-get update "${apt_opts[@]}"; then
    say "apt-get update failed (its message above); nothing was installed"
    exit 1
  fi
  # A configuration file already there (one copied from the host into a Debian root, say) is
  # kept as it is instead of asking about it with nobody to answer.
  if ! "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${apt_opts[@]}" \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${missing[@]}"; then
    say "apt-get install failed (its message above: is the package mirror of" \
      "/etc/apt/sources.list* reachable?); the packages are still missing"
    exit 1
  fi
fi

[ -f ui/package-lock.json ] || exit 0
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  say "the page's build tools need Node.js $page_node or newer, with npm; this machine has" \
    "$(command -v node >/dev/null && echo "Node.js $(node --version) without npm" ||
      echo "no Node.js")"
  exit 1
fi
if ! node_new_enough; then
  say "the page's build tools need Node.js $page_node or newer; the one on PATH is" \
    "$(command -v node) (Node.js $(node --version))."
  say "Install a newer one, or put Debian's own (nodejs and npm) first on PATH, then run" \
    "scripts/setup.sh again"
  exit 1
fi

stamp=ui/node_modules/.brindlecap-installed
# What an install leaves behind: the manifest and lock file it installed from, the Node.js it
# installed for, npm's own record of what it installed, and the package folders (tool caches
# such as node_modules/.vite left out).
npm_state() {
  {
    sha256sum ui/package.json ui/package-lock.json
    node --version
    sha256sum ui/node_modules/.package-lock.json 2>/dev/null || echo "no record"
    find ui/node_modules -mindepth 1 -maxdepth 2 -not -path 'ui/node_modules/.*' \
      -printf '%P %T@\n' 2>/dev/null | LC_ALL=C sort
  } | sha256sum | cut -d' ' -f1
}
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(npm_state)" ]; then
  exit 0
fi

# npm in the background: it ignores Ctrl+C while a request is under way, so the script ends it
# on Ctrl+C or at its time limit; a request that stalls fails within the fetch time-out.
npm_pid=""
timer_pid=""
stop_npm() {
  local pid
  for pid in "$npm_pid" "$timer_pid"; do
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  npm_pid=""
  timer_pid=""
}
# run_npm SECONDS ARGS...: npm's exit status, or 124 when it ran out of time.
run_npm() {
  local limit="$1" finished="" status=0
  shift
  (cd ui && exec npm "$@") &
  npm_pid=$!
  sleep "$limit" &
  timer_pid=$!
  wait -n -p finished "$npm_pid" "$timer_pid" || status=$?
  if [ "$finished" = "$timer_pid" ]; then
    timer_pid=""
    status=124
  else
    npm_pid=""
  fi
  stop_npm
  return "$status"
}
interrupted="stopped; the page's npm packages are not installed"
trap 'stop_npm; say "$interrupted"; exit 130' INT
trap 'stop_npm; exit 143' TERM

registry="$(cd ui && npm config get registry)"
fetch=(--fetch-timeout=30000 --fetch-retries=2 --fetch-retry-mintimeout=2000
  --fetch-retry-maxtimeout=10000)
# A registry that does not answer at all is told at once rather than after every package's
# time-outs. An HTTP error means it answers (some mirrors have no ping), so npm ci goes ahead.
ping_log="$(mktemp)"
trap 'rm -f "$ping_log"' EXIT
if ! run_npm 60 ping --fetch-timeout=20000 --fetch-retries=0 >"$ping_log" 2>&1 &&
  ! grep -qE 'code E[0-9]{3}' "$ping_log"; then
  sed -n 's/^npm error //p' "$ping_log" | grep -vE 'complete log|^$' | head -n 3 >&2 || true
  say "the npm registry $registry does not answer; the page's npm packages are not installed" \
    "(check the network or npm's registry setting, then run scripts/setup.sh again)"
  exit 1
fi

rm -f "$stamp"
limit="${BRINDLECAP_NPM_LIMIT:-900}"
status=0
run_npm "$limit" ci --no-audit --no-fund "${fetch[@]}" || status=$?
if [ "$status" -ne 0 ]; then
  if [ "$status" -eq 124 ]; then
    say "npm ci did not finish within $limit s (registry $registry)"
  else
    say "npm ci failed (registry $registry; npm's message above)"
  fi
  say "the page's npm packages are not installed; run scripts/setup.sh again once the registry" \
    "answers"
  exit 1
fi
npm_state >"$stamp"
