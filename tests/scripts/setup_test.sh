#!/usr/bin/env bash
# scripts/setup.sh against stand-ins for dpkg-query, dpkg, apt-get, node and npm: what it asks
# apt and npm for, and how it ends when the registry fails, stalls or the run is interrupted.
#   setup_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$(cd "${1:?usage: setup_test.sh SOURCE_DIR}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
passed=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
ok() { passed=$((passed + 1)); }

tree="$work/tree"
bin="$work/bin"
mkdir -p "$tree/scripts" "$tree/ui" "$bin"
cp "$source_dir"/scripts/setup.sh "$source_dir"/scripts/toolchain.sh \
  "$source_dir"/scripts/apt-packages*.txt "$tree/scripts/"
echo '{"name": "page"}' >"$tree/ui/package.json"
echo '{"lockfileVersion": 3}' >"$tree/ui/package-lock.json"

# Installed: every listed package of this release, one of them only as a name that another
# provides (as libqt6opengl6-dev is on Debian 13).
. "$source_dir/scripts/toolchain.sh"
codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
cat "$source_dir/scripts/apt-packages.txt" "$source_dir/scripts/apt-packages-$codename.txt" |
  sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' >"$work/listed"
printf '%s\n' "clang-$BRINDLECAP_CLANG_VERSION" "libclang-rt-$BRINDLECAP_CLANG_VERSION-dev" \
  >>"$work/listed"
virtual="$(sed -n 1p "$work/listed")"
installed_all() {
  grep -vx "$virtual" "$work/listed" | sed 's/$/\t/'
  printf 'provider-of-it\tother-name (= 1.0), %s (= 2.0)\n' "$virtual"
}

cat >"$bin/dpkg-query" <<'EOF'
#!/bin/sh
while IFS="$(printf '\t')" read -r name provides; do
  printf 'install ok installed\t%s\t%s\n' "$name" "$provides"
done <"$FAKE/installed"
printf 'deinstall ok config-files\tremoved-one\t\n'
EOF
cat >"$bin/apt-get" <<'EOF'
#!/bin/sh
echo "$*" >>"$FAKE/apt.calls"
EOF
cat >"$bin/node" <<'EOF'
#!/bin/sh
echo "${FAKE_NODE:-v20.19.0}"
EOF
# dpkg -S: the package that installed a file, here node when FAKE_NODE_PACKAGE names one.
cat >"$bin/dpkg" <<'EOF'
#!/bin/sh
[ "$1" = -S ] && [ -n "${FAKE_NODE_PACKAGE:-}" ] && [ "$2" = "$FAKE/bin/node" ] || exit 1
echo "$FAKE_NODE_PACKAGE: $2"
EOF
# npm as the real one behaves: Ctrl+C does not end a request under way.
cat >"$bin/npm" <<'EOF'
#!/bin/bash
case "$1" in
  config) echo "http://127.0.0.1:9/" ;;
  ping)
    case "${FAKE_PING:-up}" in
      up) echo "npm notice PONG 1ms" ;;
      http) echo "npm error code E404"; exit 1 ;;
      down) echo "npm error code ECONNREFUSED"; exit 1 ;;
    esac ;;
  ci)
    echo "$PWD" >>"$FAKE/npm.calls"
    case "${FAKE_CI:-ok}" in
      ok) rm -rf node_modules; mkdir -p node_modules/some-package
          echo '{"packages": {}}' >node_modules/.package-lock.json ;;
      fail) echo "npm error code E500"; exit 1 ;;
      hang) trap '' INT; touch "$FAKE/npm.started"; exec sleep 600 ;;
    esac ;;
esac
EOF
chmod +x "$bin"/*

# run_setup: setup.sh with the stand-ins; its output in $work/out, its status returned.
run_setup() {
  rm -f "$work/apt.calls" "$work/npm.calls"
  env PATH="$bin:/usr/bin:/bin" FAKE="$work" bash "$tree/scripts/setup.sh" >"$work/out" 2>&1
}
calls() { [ -f "$work/$1.calls" ] && wc -l <"$work/$1.calls" || echo 0; }
# The package names of apt's install call: its words but options and their values, one a line.
asked_apt() {
  sed -n 's/^install //p' "$work/apt.calls" 2>/dev/null | tr ' ' '\n' |
    awk 'skip { skip = 0; next } $0 == "-o" { skip = 1; next } /^-/ || $0 == "" { next } { print }'
}

# apt: asked only for what is missing; a provided name counts as installed.
installed_all >"$work/installed"
run_setup || fail "setup failed with every package installed: $(cat "$work/out")"
[ "$(calls apt)" -eq 0 ] && ok ||
  fail "apt was asked although every package is installed: $(cat "$work/apt.calls")"
missing="$(sed -n 2p "$work/listed")"
installed_all | grep -v "^$missing	" >"$work/installed"
run_setup || fail "setup failed with one package missing: $(cat "$work/out")"
asked="$(asked_apt)"
grep -q '^update' "$work/apt.calls" && [ "$asked" = "$missing" ] && ok ||
  fail "apt was not asked for exactly $missing: $(cat "$work/apt.calls" 2>&1)"
# --page: only the page's own packages, whatever else is missing.
grep -vxE 'nodejs|openssl|cmake' "$work/listed" | sed 's/$/\t/' >"$work/installed"
rm -f "$work/apt.calls"
env PATH="$bin:/usr/bin:/bin" FAKE="$work" bash "$tree/scripts/setup.sh" --page >"$work/out" 2>&1 ||
  fail "setup --page failed: $(cat "$work/out")"
asked="$(asked_apt)"
[ "$(echo $asked)" = "openssl" ] && ok ||
  fail "setup --page asked apt for '$(echo $asked)', not openssl alone"
installed_all >"$work/installed"

# npm ci: once, then only when what it installed from or what it installed changed.
rm -rf "$tree/ui/node_modules"
expect_ci() { # expected-count why
  run_setup || fail "$2: setup failed: $(cat "$work/out")"
  [ "$(calls npm)" -eq "$1" ] && ok || fail "$2: npm ci ran $(calls npm) times, expected $1"
}
expect_ci 1 "first install"
expect_ci 0 "nothing changed"
mkdir -p "$tree/ui/node_modules/.vite" && touch "$tree/ui/node_modules/.vite/deps.json"
expect_ci 0 "a tool cache written into node_modules"
echo '{"lockfileVersion": 3, "packages": {"a": {}}}' >"$tree/ui/package-lock.json"
expect_ci 1 "lock file changed"
rm -rf "$tree/ui/node_modules/some-package"
expect_ci 1 "a package folder removed"
echo '{"packages": {"b": {}}}' >"$tree/ui/node_modules/.package-lock.json"
expect_ci 1 "npm's record of the installed packages changed"
FAKE_NODE=v22.0.0 expect_ci 1 "another Node.js"

# Node.js as Debian 12 and 13 carry it, or newer, builds the page; an older one is told before
# any install. One that Debian's nodejs package put on PATH is upgraded with the other packages.
echo '{"lockfileVersion": 3, "packages": {"f": {}}}' >"$tree/ui/package-lock.json"
FAKE_NODE=v18.20.4 expect_ci 1 "Debian 12's own Node.js"
FAKE_NODE=v18.19.0 expect_ci 1 "the oldest Node.js the page's tools run on"
echo '{"lockfileVersion": 3, "packages": {"g": {}}}' >"$tree/ui/package-lock.json"
for old in v18.18.2 v16.20.2; do
  FAKE_NODE=$old run_setup && fail "Node.js $old ended in success"
  grep -q "need Node.js 18.19 or newer; the one on PATH is $bin/node (Node.js $old)" "$work/out" &&
    [ "$(calls npm)" -eq 0 ] && [ "$(calls apt)" -eq 0 ] && ok ||
    fail "Node.js $old: $(cat "$work/out"), npm ci calls $(calls npm), apt calls $(calls apt)"
done
FAKE_NODE=v18.13.0 FAKE_NODE_PACKAGE=nodejs run_setup &&
  fail "Debian's old Node.js ended in success"
asked="$(asked_apt)"
[ "$asked" = nodejs ] && grep -q "need Node.js 18.19 or newer" "$work/out" && ok ||
  fail "Debian's old Node.js: apt asked for '$asked', $(cat "$work/out")"

# A failed install leaves nothing that passes for installed.
echo '{"lockfileVersion": 3, "packages": {"c": {}}}' >"$tree/ui/package-lock.json"
FAKE_CI=fail run_setup && fail "a failing npm ci ended in success"
grep -q "npm ci failed" "$work/out" && ok ||
  fail "no message for a failing npm ci: $(cat "$work/out")"
expect_ci 1 "after a failed install"

# A registry that answers nothing ends the run at once; one that answers with an HTTP error
# (a mirror without ping) does not stop the install.
echo '{"lockfileVersion": 3, "packages": {"d": {}}}' >"$tree/ui/package-lock.json"
FAKE_PING=down run_setup && fail "an unreachable registry ended in success"
grep -q "registry http://127.0.0.1:9/ does not answer" "$work/out" && [ "$(calls npm)" -eq 0 ] &&
  ok ||
  fail "unreachable registry: $(cat "$work/out"), npm ci calls $(calls npm)"
FAKE_PING=http expect_ci 1 "a registry that answers ping with an HTTP error"

# A stalled install ends at the time limit, and Ctrl+C ends it at once; no npm is left behind.
echo '{"lockfileVersion": 3, "packages": {"e": {}}}' >"$tree/ui/package-lock.json"
FAKE_CI=hang BRINDLECAP_NPM_LIMIT=1 run_setup && fail "a stalled npm ci ended in success"
grep -q "did not finish within 1 s" "$work/out" && ok || fail "stalled install: $(cat "$work/out")"
set -m
rm -f "$work/npm.started"
FAKE_CI=hang env PATH="$bin:/usr/bin:/bin" FAKE="$work" bash "$tree/scripts/setup.sh" \
  >"$work/out" 2>&1 &
group=$!
set +m
for _ in $(seq 600); do
  [ -f "$work/npm.started" ] && break
  sleep 0.1
done
kill -INT -- "-$group"
wait "$group"
status=$?
[ "$status" -eq 130 ] && grep -q "stopped" "$work/out" && ok ||
  fail "Ctrl+C: exit $status, $(cat "$work/out")"
if kill -0 -- "-$group" 2>/dev/null; then
  fail "processes of the interrupted set-up still run: $(ps -o pid,args -g "$group")"
  kill -KILL -- "-$group"
else
  ok
fi

echo "${passed} passed, ${failures} failed"
[ "$failures" -eq 0 ]
