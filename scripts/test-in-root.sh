#!/usr/bin/env bash
# Runs README.md's set-up and test commands on another Debian release, in a minimal root of it
# (scripts/debian-root.sh), on a copy of this tree's files.
#   scripts/test-in-root.sh RELEASE [COMMAND...]         RELEASE: 12 or bookworm, 13 or trixie
#   scripts/test-in-root.sh --page RELEASE [COMMAND...]  the page alone: set-up of what it needs
#                                                        (scripts/setup.sh --page), its build and
#                                                        its tests (types, layers, lint, format,
#                                                        Vitest), with the release's own Node.js
# The root itself stays clean: everything installed, built and tested lands in an overlay kept in
# .cache/roots/<codename>-test, or <codename>-page for the page alone (beside the root;
# BRINDLECAP_ROOTS names another folder), so a second run installs and builds only what changed.
# The tree is copied to /brindlecap there; scripts/setup.sh runs with this machine's network
# (package registries), then scripts/test.sh, or COMMAND in /brindlecap, in a private network
# namespace that reaches nothing, not even this machine's loopback (BRINDLECAP_OFFLINE=1 tells
# the tests that need a package mirror). /proc, /dev, /dev/pts, /dev/shm and /sys are mounted in
# a mount namespace of the run's own, and every process is in a process namespace of its own:
# the mounts and the processes are gone when the run ends, whatever way it ends (failure, Ctrl+C,
# a kill).
# CI, FUZZ_*, CTEST_*, CMAKE_BUILD_PARALLEL_LEVEL, BRINDLECAP_* and proxy and CA variables are
# passed in. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "test-in-root: $*" >&2; }

part=test
if [ "${1:-}" = --page ]; then
  part=page
  shift
fi
case "${1:-}" in
  12 | bookworm) codename=bookworm ;;
  13 | trixie) codename=trixie ;;
  *)
    echo "usage: scripts/test-in-root.sh [--page] 12|13 (or bookworm|trixie) [COMMAND...]" >&2
    exit 2
    ;;
esac
shift
if [ "$(id -u)" -ne 0 ]; then
  say "needs root (chroot, mounts and namespaces)"
  exit 1
fi

base="$(scripts/debian-root.sh "$codename")"
roots="$(dirname "$base")"
area="$roots/$codename-$part"
mkdir -p "$area"
exec 9>"$area.lock"
if ! flock -n 9; then
  say "another run uses $area; waiting for it to end"
  flock 9
fi
# The overlay belongs to one made root: a root made afresh starts it afresh.
stamp="$(cat "$base/.brindlecap-root")"
if [ "$(cat "$area/base" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$area/upper" "$area/work"
fi
mkdir -p "$area/upper" "$area/work" "$area/root"
printf '%s\n' "$stamp" >"$area/base"

# What the run passes in: the files of the tree as they are now (committed or not) and the
# variables that steer the scripts, the proxies and the CA files of the package managers.
files="$area/tree.tar"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf "$files"
environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
  LANG=C.UTF-8 "TERM=${TERM:-dumb}")
for name in $(compgen -e); do
  case "$name" in
    BRINDLECAP_ROOTS) ;;
    CI | FUZZ_* | CTEST_* | CMAKE_BUILD_PARALLEL_LEVEL | BRINDLECAP_* | NODE_EXTRA_CA_CERTS | \
      SSL_CERT_FILE | SSL_CERT_DIR | CURL_CA_BUNDLE | npm_config_* | NPM_CONFIG_*)
      environment+=("$name=${!name}")
      ;;
    *)
      case "${name,,}" in
        http_proxy | https_proxy | no_proxy) environment+=("$name=${!name}") ;;
      esac
      ;;
  esac
done
setup=(bash scripts/setup.sh)
command=(bash scripts/test.sh)
if [ "$part" = page ]; then
  setup=(bash scripts/setup.sh --page)
  command=(bash -c 'cd ui && echo "Node.js $(node --version), npm $(npm --version)" &&
    npm run build && npm test')
fi
[ $# -eq 0 ] || command=("$@")

# The part that runs inside the namespaces, as their first process: when it ends, the kernel
# ends every process left in them and takes the mounts away.
inner() {
  set -euo pipefail
  local root="$area/root"
  trap 'exit 130' INT
  trap 'exit 143' TERM
  mount -t overlay overlay -o "lowerdir=$base,upperdir=$area/upper,workdir=$area/work" "$root"
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
  mount -t sysfs sysfs "$root/sys"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  find "$root/tmp" -mindepth 1 -delete
  # The tree afresh; what earlier runs installed and built into it stays.
  mkdir -p "$root/brindlecap/ui"
  find "$root/brindlecap" -mindepth 1 -maxdepth 1 -not -name build -not -name build-fuzz \
    -not -name .local -not -name ui -exec rm -rf {} +
  find "$root/brindlecap/ui" -mindepth 1 -maxdepth 1 -not -name node_modules -exec rm -rf {} +
  tar -xf "$files" -C "$root/brindlecap"
  local run=(chroot "$root" env -i "${environment[@]}" bash -c)
  "${run[@]}" 'cd /brindlecap && exec "$@"' - "${setup[@]}"
  # BRINDLECAP_OFFLINE tells the tests that need a package mirror that none is reachable.
  unshare --net bash -c 'ip link set lo up && exec "$@"' - \
    chroot "$root" env -i "${environment[@]}" BRINDLECAP_OFFLINE=1 \
    bash -c 'cd /brindlecap && exec "$@"' - "${command[@]}"
}

say "Debian $codename in $area/root (from $base)$([ "$part" = test ] || echo ", the page alone")"
# The namespaces' first process dies with unshare (--kill-child), and unshare with this script
# (--pdeathsig), even when this script is killed outright.
setpriv --pdeathsig KILL -- unshare --mount --propagation private --pid --fork --kill-child \
  bash -c "$(declare -p area base files environment setup command); $(declare -f inner); inner" &
run_pid=$!
stopped=""
# unshare ignores INT and TERM while its child runs, and a namespace's first process takes only
# the signals it handles: Ctrl+C kills that first process, which ends the whole run at once.
stop_run() {
  local child
  for child in $(cat /proc/"$run_pid"/task/*/children 2>/dev/null); do
    kill -KILL "$child" 2>/dev/null || true
  done
}
trap 'stopped=1; stop_run' INT TERM
status=0
wait "$run_pid" || status=$?
# A signal ends the first wait early; the second collects the run's own end.
[ -z "$stopped" ] || { wait "$run_pid" 2>/dev/null || true; status=130; }
rm -f "$files"
case "$status" in
  0) say "passed on Debian $codename" ;;
  130) say "stopped" ;;
  *) say "failed on Debian $codename (exit $status)" ;;
esac
exit "$status"
