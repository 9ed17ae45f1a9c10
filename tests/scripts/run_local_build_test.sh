#!/usr/bin/env bash
# scripts/run-local.sh's set-up and build step against a stand-in build script: the configure and
# build tools' lines reach the terminal only while something is built (or the build fails), and
# always the log under the state folder's logs/.
#   run_local_build_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$(cd "${1:?usage: run_local_build_test.sh SOURCE_DIR}" && pwd)"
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
mkdir -p "$tree/scripts"
cp "$source_dir/scripts/run-local.sh" "$tree/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup.sh"
# The build as CMake and ninja print it; FAKE_BUILD says whether there is work, or a failure.
cat >"$tree/scripts/build.sh" <<'SH'
#!/bin/sh
echo "-- Could NOT find XKB (missing: XKB_LIBRARY XKB_INCLUDE_DIR)"
echo "-- Configuring done"
case "$FAKE_BUILD" in
  none) echo "[0/2] Re-checking globbed directories..."; echo "ninja: no work to do." ;;
  some) echo "[0/2] Re-checking globbed directories..."; echo "[1/2] Building CXX object a.o"
        echo "[2/2] Linking CXX executable brindlecap" ;;
  configure-fails) echo "CMake Error: something is wrong" >&2; exit 1 ;;
esac
SH
chmod +x "$tree/scripts/"*.sh

# run BUILD: run-local with that build; the terminal's lines in $work/out.
run() {
  (cd "$tree" && FAKE_BUILD="$1" bash scripts/run-local.sh --state "$work/state") \
    >"$work/out" 2>&1
}
log="$work/state/logs/build.log"
build_lines='Could NOT find XKB|Configuring done|Re-checking|no work to do|Building CXX|Linking'

# A build folder still to be made: everything shows, as it comes.
run some
grep -q "Configuring done" "$work/out" && grep -q "Linking CXX" "$work/out" && ok ||
  fail "first build: $(cat "$work/out")"

mkdir -p "$tree/build"
touch "$tree/build/build.ninja"
run none
grep -qE "$build_lines" "$work/out" && fail "nothing to build, yet on the terminal: $(cat "$work/out")" || ok
grep -q "no work to do" "$log" && grep -q "Configuring done" "$log" && ok ||
  fail "nothing to build: the log holds $(cat "$log" 2>&1)"
# What run-local says after the build is still there (here: that there is no program).
grep -q "^run-local: no build/brindlecap" "$work/out" && ok || fail "run-local's own line: $(cat "$work/out")"

run some
[ "$(grep -cE "$build_lines" "$work/out")" -eq 5 ] && ok ||
  fail "something to build: not every line of it on the terminal: $(cat "$work/out")"

run configure-fails && fail "a failing build ended in success"
grep -q "CMake Error" "$work/out" && grep -q "Configuring done" "$work/out" &&
  grep -q "the build failed" "$work/out" && ok || fail "a failing build: $(cat "$work/out")"

echo "${passed} passed, ${failures} failed"
[ "$failures" -eq 0 ]
