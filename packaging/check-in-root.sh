#!/usr/bin/env bash
# Checks a release's two packages on a clean Debian root (a minimal debootstrap root with its apt
# sources), each on a throw-away overlay of it so the root stays clean:
#   the .deb: `apt-get install ./brindlecap_<version>_amd64.deb` brings in what it depends on,
#     and the installed program starts and reports its version;
#   the .run, run by a plain user: it names the one apt command for what is missing (packages
#     the .deb depends on) and stops; once root has installed the .deb's dependencies it installs
#     into the user's home, and the installed program starts and reports its version.
# Each program runs as a plain user of the root, in a network namespace of its own.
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

# Starts a program in the root as a plain user, in a network namespace of its own (nothing
# outside it can reach the web engine's debugging server, which it opens there), and waits until
# it reports "Brindlecap/<version>"; ends it after.
reports_version() { # USER HOME PROGRAM
  local reported
  reported=$(unshare -n bash -s -- "$merged" "$layer" "$@" <<'PROGRAM'
set -euo pipefail
merged=$1 layer=$2 user=$3 home=$4 program=$5
ip link set lo up
port=9222
chroot --userspec="$user" "$merged" /usr/bin/env -i PATH=/usr/bin:/bin HOME="$home" \
  XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 \
  QTWEBENGINE_REMOTE_DEBUGGING="127.0.0.1:$port" "$program" >/dev/null 2>"$layer/program.log" &
pid=$! reported=""
for _ in $(seq 600); do
  reported=$(curl -s --max-time 2 "http://127.0.0.1:$port/json/version" |
    sed -n 's/.*"Browser": *"\([^"]*\)".*/\1/p') || true
  [ -n "$reported" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
# Who answered, and in which network namespace.
ran_as=$(stat -c %u "/proc/$pid" 2>/dev/null || echo "?")
ran_in=$(readlink "/proc/$pid/ns/net" 2>/dev/null || echo "?")
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
printf '%s %s %s' "$ran_as" "$ran_in" "$reported"
PROGRAM
  ) || true
  local ran_as=${reported%% *}
  reported=${reported#* }
  local ran_in=${reported%% *}
  reported=${reported#* }
  if [ "$ran_as" = 0 ] || [ "$ran_in" = "$(readlink /proc/self/ns/net)" ]; then
    echo "the program ran as user $ran_as in network namespace $ran_in, not as a plain user" \
      "in one of its own" >&2
    return 1
  fi
  if [ "$reported" != "Brindlecap/$version" ]; then
    echo "the installed program reported \"$reported\", not Brindlecap/$version:" >&2
    tail -n 20 "$layer/program.log" >&2
    return 1
  fi
  echo "the installed program reports $reported"
}
# A user of the root with a home and a private runtime folder.
add_user() { # NAME
  in_root useradd --create-home --shell /bin/sh "$1"
  mkdir -p "$merged/home/$1/run" && chmod 700 "$merged/home/$1/run"
  in_root chown "$1:$1" "/home/$1/run"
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
  add_user bob
  reports_version bob:bob /home/bob /usr/bin/brindlecap
  exit 0
fi

# The installer, run by a person who is not root.
add_user ann
cp "$run" "$merged/home/ann/"
installer="/home/ann/$(basename "$run")"
in_root chown ann:ann "$installer"
as_ann() { chroot --userspec=ann:ann "$merged" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/ann "$@"; }
status=0
as_ann "$installer" </dev/null >"$layer/first.log" 2>&1 || status=$?
named=$(sed -n 's/^  sudo apt install //p' "$layer/first.log")
if [ "$status" -eq 0 ] || [ -z "$named" ] || [ -e "$merged/home/ann/.local/share/brindlecap" ]; then
  echo "the installer did not stop with the apt command for what is missing:" >&2
  cat "$layer/first.log" >&2
  exit 1
fi
echo "the installer stopped with: sudo apt install $named"
# What root installs comes from the .deb, never from what the installer printed; the names it
# printed must be among the .deb's dependencies.
depends=$(dpkg-deb -f "$deb" Depends)
depended=$(printf '%s\n' "$depends" | tr ',|' '\n\n' | sed -e 's/(.*//' -e 's/[[:space:]]//g')
for name in $named; do
  if ! printf '%s\n' "$depended" | grep -qxF -- "$name"; then
    echo "the installer named $name, which the .deb does not depend on" >&2
    exit 1
  fi
done
apt_get satisfy --no-install-recommends "$depends" >"$layer/apt.log" 2>&1 ||
  { tail -n 30 "$layer/apt.log" >&2; exit 1; }
if ! as_ann "$installer" </dev/null >"$layer/second.log" 2>&1 ||
  ! grep -q "Brindlecap $version is installed for ann" "$layer/second.log"; then
  echo "the installer did not install after the apt command:" >&2
  cat "$layer/second.log" >&2
  exit 1
fi
echo "the installer installed Brindlecap $version for ann"
reports_version ann:ann /home/ann /home/ann/.local/bin/brindlecap
INSIDE
}

check deb deb
check run run
