#!/usr/bin/env bash
# Checks a release's two packages on a clean Debian root (a minimal debootstrap root with its apt
# sources), each on a throw-away overlay of it so the root stays clean:
#   the .deb: `apt-get install ./brindlecap_<version>_amd64.deb` brings in what it depends on,
#     and the installed program starts and reports its version;
#   the .run, run by a plain user: it names the one apt command for what is missing and stops;
#     after that command it installs into the user's home, and the installed program starts and
#     reports its version.
#   packaging/check-in-root.sh ROOT DEB RUN      (as root)
# Exits with 3 when the root's package mirror does not answer.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 ROOT DEB RUN" >&2
  exit 2
fi
root=$(cd "$1" && pwd) deb=$(readlink -f "$2") run=$(readlink -f "$3")
version=$(dpkg-deb -f "$deb" Version | tr '~' '-')
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (chroot, mounts)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/apt-archives/partial"

# One check on a fresh overlay of the root, in a mount namespace of its own (its mounts end
# with it). MODE is deb or run.
check() { # NAME MODE
  local name=$1 mode=$2
  local layer="$scratch/$name"
  mkdir -p "$layer/upper" "$layer/work" "$layer/merged"
  unshare -m bash -s -- "$root" "$layer" "$scratch/apt-archives" "$deb" "$run" "$version" "$mode" \
    <<'INSIDE'
set -euo pipefail
root=$1 layer=$2 archives=$3 deb=$4 run=$5 version=$6 mode=$7
merged="$layer/merged"
mount --make-rprivate /
mount -t overlay overlay -o "lowerdir=$root,upperdir=$layer/upper,workdir=$layer/work" "$merged"
mount -t proc proc "$merged/proc"
mount --rbind /dev "$merged/dev"
mount --rbind /sys "$merged/sys"
mkdir -p "$merged/var/cache/apt/archives"
# Downloads are kept for the next check.
mount --bind "$archives" "$merged/var/cache/apt/archives"
[ -s "$merged/etc/resolv.conf" ] || cp /etc/resolv.conf "$merged/etc/resolv.conf"
in_root() { chroot "$merged" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }
apt_get() { in_root env DEBIAN_FRONTEND=noninteractive apt-get -q -y "$@"; }

# Starts a program in the root with the web engine's debugging server on a free port and waits
# until it reports "Brindlecap/<version>"; ends it after.
reports_version() { # USER HOME PROGRAM
  local port
  port=$(shuf -i 20000-60000 -n 1)
  while [ -n "$(ss -Hltn "sport = :$port")" ]; do port=$(shuf -i 20000-60000 -n 1); done
  chroot --userspec="$1" "$merged" /usr/bin/env -i PATH=/usr/bin:/bin HOME="$2" \
    XDG_RUNTIME_DIR="$2/run" QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 \
    QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$port" "$3" >/dev/null 2>"$layer/program.log" &
  local pid=$! reported=""
  for _ in $(seq 600); do
    reported=$(curl -s --max-time 2 "http://127.0.0.1:$port/json/version" |
      sed -n 's/.*"Browser": *"\([^"]*\)".*/\1/p') || true
    [ -n "$reported" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ "$reported" != "Brindlecap/$version" ]; then
    echo "the installed program reported \"$reported\", not Brindlecap/$version:" >&2
    tail -n 20 "$layer/program.log" >&2
    return 1
  fi
  echo "the installed program reports $reported"
}

if ! apt_get update --error-on=any >"$layer/update.log" 2>&1; then
  tail -n 5 "$layer/update.log" >&2
  echo "the package mirror of the root's apt sources did not answer" >&2
  exit 3
fi
if [ "$mode" = deb ]; then
  cp "$deb" "$merged/tmp/"
  apt_get install --no-install-recommends "/tmp/$(basename "$deb")" >"$layer/apt.log" 2>&1 ||
    { tail -n 30 "$layer/apt.log" >&2; exit 1; }
  in_root dpkg-query -W -f='${Status}\n' brindlecap | grep -qx 'install ok installed'
  if in_root ldd /usr/lib/brindlecap/brindlecap | grep 'not found'; then exit 1; fi
  echo "apt-get installed $(basename "$deb") and what it depends on"
  mkdir -p "$merged/root/run" && chmod 700 "$merged/root/run"
  reports_version 0:0 /root /usr/bin/brindlecap
  exit 0
fi

# The installer, run by a person who is not root.
in_root useradd --create-home --shell /bin/sh ann
cp "$run" "$merged/home/ann/"
installer="/home/ann/$(basename "$run")"
in_root chown ann:ann "$installer"
as_ann() { chroot --userspec=ann:ann "$merged" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/ann "$@"; }
status=0
as_ann "$installer" </dev/null >"$layer/first.log" 2>&1 || status=$?
command=$(sed -n 's/^  sudo apt install /apt-get install --no-install-recommends /p' "$layer/first.log")
if [ "$status" -eq 0 ] || [ -z "$command" ] || [ -e "$merged/home/ann/.local/share/brindlecap" ]; then
  echo "the installer did not stop with the apt command for what is missing:" >&2
  cat "$layer/first.log" >&2
  exit 1
fi
echo "the installer stopped with: ${command/apt-get install --no-install-recommends/sudo apt install}"
# shellcheck disable=SC2086
apt_get ${command#apt-get } >"$layer/apt.log" 2>&1 || { tail -n 30 "$layer/apt.log" >&2; exit 1; }
if ! as_ann "$installer" </dev/null >"$layer/second.log" 2>&1 ||
  ! grep -q "Brindlecap $version is installed for ann" "$layer/second.log"; then
  echo "the installer did not install after the apt command:" >&2
  cat "$layer/second.log" >&2
  exit 1
fi
echo "the installer installed Brindlecap $version for ann"
mkdir -p "$merged/home/ann/run" && chmod 700 "$merged/home/ann/run" && in_root chown ann:ann /home/ann/run
reports_version ann:ann /home/ann /home/ann/.local/bin/brindlecap
INSIDE
}

check deb deb
check run run
