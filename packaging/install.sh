#!/bin/sh
# The installer inside Brindlecap_<version>_x64-setup.run. The archive unpacks itself into a
# temporary folder and runs this script there. It installs Brindlecap for the user who runs it,
# in that user's own folders only:
#   $XDG_DATA_HOME/brindlecap/versions/   one folder per installed version (program and the link
#                                         to the system's FFmpeg beside it, notices in doc/)
#   $XDG_DATA_HOME/brindlecap/current     link to the version in use, replaced in one rename
#   ~/.local/bin/brindlecap               the command
#   $XDG_DATA_HOME/applications, icons    the desktop entry and its icons
# The version in use stays as it is until the new one is complete, and the one before it is kept
# until the next install, so a failed or interrupted install, or an instance still running,
# leaves a working program.
#
# Switches, after the archive's own "--":
#   --passive   ask nothing
#   --update    as the app starts it: wait for the running app to exit, install, start the new
#               version (after a failure, the installed one again)
set -u
umask 022

payload=$(pwd)
version=$(cat "$payload/VERSION")
installer="Brindlecap_${version}_x64-setup.run"
# The FFmpeg encoders the app's previews, conversions and profile pictures use.
encoders="png mjpeg gif libx264 aac ppm"

passive=no
update=no
for arg in "$@"; do
  case $arg in
    --passive) passive=yes ;;
    --update) update=yes ;;
    -h | --help)
      cat <<EOF
Installs Brindlecap $version for you (no administrator rights needed).
Usage: ./$installer [-- [--passive] [--update]]
  --passive   ask nothing
  --update    wait for the running Brindlecap to exit, then install and start the new version
EOF
      exit 0
      ;;
    *)
      echo "$installer: unknown switch $arg (see ./$installer -- --help)" >&2
      exit 2
      ;;
  esac
done

log=""
# Messages: one line per argument, also in the update's log.
say() {
  printf '%s\n' "$@"
  if [ -n "$log" ]; then printf '%s\n' "$@" >>"$log"; fi
}
complain() {
  printf '%s\n' "$@" >&2
  if [ -n "$log" ]; then printf '%s\n' "$@" >>"$log"; fi
}

# An absolute XDG folder from its variable, or the default (a relative value is ignored).
xdg_dir() {
  case ${1:-} in
    /*) printf '%s' "$1" ;;
    *) printf '%s' "$2" ;;
  esac
}

case ${HOME:-} in
  /*) ;;
  *)
    complain "Brindlecap cannot be installed: HOME is not set to your home folder."
    exit 1
    ;;
esac
data_home=$(xdg_dir "${XDG_DATA_HOME:-}" "$HOME/.local/share")
cache_home=$(xdg_dir "${XDG_CACHE_HOME:-}" "$HOME/.cache")
state_home=$(xdg_dir "${XDG_STATE_HOME:-}" "$HOME/.local/state")
root="$data_home/brindlecap"
bin_dir="$HOME/.local/bin"
# Where the app keeps the installers it downloads.
updates_dir="$cache_home/Brindlecap/updates"
me=$(id -u)

case $root$bin_dir in
  *'
'*)
    complain "Brindlecap cannot be installed into a folder whose name has a line break."
    exit 1
    ;;
esac

# Starts a program as a person would, detached from this installer.
start_program() {
  (
    # Not the install lock: a program that holds it would keep the next install waiting.
    exec 9>&-
    cd "$HOME" || exit 1
    unset USER_PWD ARCHIVE_DIR
    if command -v setsid >/dev/null 2>&1; then
      setsid -f "$1" </dev/null
    else
      "$1" </dev/null &
    fi
  )
}

# After a failed update the app has exited: start the installed program again, but only once in
# ten minutes for the same version, so that an update that cannot succeed does not restart the
# app over and over.
restart_previous() {
  [ "$update" = yes ] || return 0
  program=""
  if [ -x "$root/current/brindlecap" ]; then
    program="$root/current/brindlecap"
  elif [ -x /usr/bin/brindlecap ]; then
    program=/usr/bin/brindlecap
  fi
  [ -n "$program" ] || return 0
  mkdir -p "$updates_dir" 2>/dev/null || return 0
  guard="$updates_dir/failed-$version"
  if [ -n "$(find "$guard" -mmin -10 2>/dev/null)" ]; then
    complain "The update to $version failed again; Brindlecap was not restarted."
    return 0
  fi
  : >"$guard" 2>/dev/null
  complain "Starting the installed Brindlecap again."
  start_program "$program"
}

staged=""
entries_added=no
discard_stage() {
  if [ -n "$staged" ]; then rm -rf -- "$staged"; fi
  staged=""
  # A first install that did not finish leaves no menu entry or command behind.
  if [ "$entries_added" = yes ] && [ ! -e "$root/current" ]; then
    rm -f -- "$data_home/applications/brindlecap.desktop" "$bin_dir/brindlecap"
    for size in 32x32 128x128 256x256; do
      rm -f -- "$data_home/icons/hicolor/$size/apps/brindlecap.png"
    done
  fi
  entries_added=no
}
# The installers the app downloaded are spent once one has run (this one is unpacked already).
discard_downloads() {
  if [ "$update" = yes ] && [ -n "${ARCHIVE_DIR:-}" ] && [ -d "$updates_dir" ] &&
    [ "$(cd "$ARCHIVE_DIR" 2>/dev/null && pwd -P)" = "$(cd "$updates_dir" && pwd -P)" ]; then
    rm -f -- "$updates_dir"/brindlecap-installer-*
  fi
}
# Before anything is touched: nothing to undo, and nothing is started again (it may not be this
# user's to start).
refuse() {
  complain "$@"
  exit 1
}
fail() {
  complain "$@"
  discard_stage
  discard_downloads
  restart_previous
  exit 1
}
trap 'discard_stage; exit 130' INT TERM HUP

if [ "$(uname -m)" != x86_64 ]; then
  refuse "This installer is for 64-bit x86 (amd64) systems; this one is $(uname -m)."
fi

# Everything goes into the home of the user who runs this, and only for that user.
home_owner=$(stat -c %u -- "$HOME" 2>/dev/null)
if [ "$home_owner" != "$me" ]; then
  refuse "Brindlecap installs for the user who runs the installer, but $HOME belongs to another user." \
    "Run the installer as that user (without sudo)."
fi
if [ -e "$root" ] || [ -L "$root" ]; then
  root_owner=$(stat -c %u -- "$root" 2>/dev/null)
  if [ -L "$root" ] || [ ! -d "$root" ] || [ "$root_owner" != "$me" ]; then
    owner_name=$(id -nu "$root_owner" 2>/dev/null || echo "$root_owner")
    refuse "Brindlecap in $root belongs to user $owner_name. Run the installer as that user."
  fi
fi

# Whether another user (other than root) could put something else in place of CHILD, an entry
# of the folder DIR: DIR is theirs, or they may write to it, unless it is sticky (as /tmp is) and
# CHILD is this user's. A folder's group counts as this user's alone when it is the user's own
# group (the same name, no other member), as Debian gives each user one.
own_group() { # GID
  entry=$(getent group "$1" 2>/dev/null) || return 1
  [ "${entry%%:*}" = "$user_name" ] && case ${entry##*:} in "" | "$user_name") ;; *) false ;; esac
}
others_can_replace() { # DIR CHILD
  info=$(stat -L -c '%u %g %a' -- "$1" 2>/dev/null) || return 1
  owner=${info%% *} info=${info#* }
  group=${info%% *} mode=$((0${info#* }))
  case $owner in 0 | "$me") ;; *) return 0 ;; esac
  if [ $((mode & 2)) -eq 0 ] && { [ $((mode & 16)) -eq 0 ] || own_group "$group"; }; then
    return 1
  fi
  [ $((mode & 512)) -ne 0 ] || return 0
  child_owner=$(stat -c %u -- "$2" 2>/dev/null || echo "$me")
  case $child_owner in 0 | "$me") return 1 ;; esac
  return 0
}
# Checks every folder on the way to the absolute path FOLDER, as written and where each step's
# links lead; prints the first one through which another user could replace what lies below it.
unsafe_parent() { # FOLDER
  checked=/ rest=${1#/}
  while [ -n "$rest" ]; do
    name=${rest%%/*}
    rest=${rest#"$name"}
    rest=${rest#/}
    [ -n "$name" ] || continue
    [ -d "$checked" ] || return 0
    real=$(readlink -f -- "$checked") || return 0
    # The real folder's own chain, then the entry that leads on.
    step=/ tail=${real#/}
    while [ -n "$tail" ]; do
      part=${tail%%/*}
      tail=${tail#"$part"}
      tail=${tail#/}
      if others_can_replace "$step" "${step%/}/$part"; then
        printf '%s' "$step"
        return 0
      fi
      step=${step%/}/$part
    done
    if others_can_replace "$real" "${real%/}/$name"; then
      printf '%s' "$real"
      return 0
    fi
    checked=${checked%/}/$name
  done
}

user_name=$(id -nu 2>/dev/null || echo "$me")
# Nobody else may be able to swap a folder on the way to what is installed, or the program they
# put there would run as this user.
for folder in "$root" "$bin_dir"; do
  shared=$(unsafe_parent "$folder")
  if [ -n "$shared" ]; then
    refuse "Brindlecap cannot be installed in $folder: another user can write to $shared." \
      "Install it under folders that only you can change (set XDG_DATA_HOME or HOME accordingly)."
  fi
done

# This user's running Brindlecap programs (installed here or system-wide), one process id a line.
running_programs() {
  root_pattern=$(printf '%s' "$root" | sed 's/[][*?\\]/\\&/g')
  find /proc -mindepth 2 -maxdepth 2 -name exe -uid "$me" \
    \( -lname "$root_pattern/*" -o -lname '/usr/lib/brindlecap/*' \) -printf '%h\n' 2>/dev/null |
    sed 's|^/proc/||'
}

if [ "$update" = yes ]; then
  if mkdir -p "$state_home/brindlecap" 2>/dev/null; then
    log="$state_home/brindlecap/update.log"
    printf 'Update to %s, %s\n' "$version" "$(date -u '+%Y-%m-%dT%H:%M:%SZ')" >"$log"
  fi
  # The app exits right after starting this; another instance may not, and the new version is
  # installed beside it after a minute.
  waited=0
  while [ -n "$(running_programs)" ]; do
    if [ "$waited" -ge 300 ]; then
      say "Brindlecap is still running; installing beside it."
      break
    fi
    sleep 0.2
    waited=$((waited + 1))
  done
fi

# The system packages the program needs, checked with dpkg where there is one; each line of
# packages.txt is one dependency (alternatives separated by "|").
missing_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  installed=$(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Provides}\n' 2>/dev/null |
    awk -F'|' '$1 ~ /^ii/ {
      print $2
      n = split($3, provided, ",")
      for (i = 1; i <= n; i++) {
        name = provided[i]
        sub(/^ +/, "", name)
        sub(/[ (].*/, "", name)
        if (name != "") print name
      }
    }')
  while read -r group; do
    [ -n "$group" ] || continue
    first=""
    found=no
    for alternative in $(printf '%s' "$group" | tr '|' ' '); do
      [ -n "$first" ] || first=$alternative
      if printf '%s\n' "$installed" | grep -qxF -- "$alternative"; then
        found=yes
        break
      fi
    done
    [ "$found" = yes ] || printf '%s ' "$first"
  done <"$payload/packages.txt"
}
missing=$(missing_packages)
if [ -n "$missing" ]; then
  sudo="sudo "
  [ "$me" -eq 0 ] && sudo=""
  fail "Brindlecap needs system packages that are not installed: ${missing% }." \
    "Install them with this command, then run the installer again:" \
    "  ${sudo}apt install ${missing% }"
fi
unresolved=$(ldd "$payload/brindlecap" 2>/dev/null | awk '/not found/ { printf "%s ", $1 }')
if [ -n "$unresolved" ]; then
  fail "Brindlecap needs system libraries that are not installed: ${unresolved% }." \
    "Install the packages of your system that provide them, then run the installer again."
fi

# FFmpeg: the system's program, linked beside Brindlecap's own.
ffmpeg=/usr/bin/ffmpeg
[ -x "$ffmpeg" ] || ffmpeg=$(command -v ffmpeg 2>/dev/null || true)
if [ -z "$ffmpeg" ]; then
  fail "Brindlecap needs FFmpeg (the ffmpeg program), which is not installed." \
    "Install it (on Debian: sudo apt install ffmpeg), then run the installer again."
fi
has=$("$ffmpeg" -hide_banner -encoders 2>/dev/null | awk '{ print $2 }')
lacking=""
for encoder in $encoders; do
  printf '%s\n' "$has" | grep -qxF -- "$encoder" || lacking="$lacking $encoder"
done
if [ -n "$lacking" ]; then
  fail "The FFmpeg at $ffmpeg lacks encoders that Brindlecap uses:$lacking." \
    "Install an FFmpeg that has them (Debian's ffmpeg package does), then run the installer again."
fi

if [ "$passive" = no ] && [ -t 0 ]; then
  printf 'Install Brindlecap %s for %s in %s? [Y/n] ' "$version" "$user_name" "$root"
  read -r answer || answer=n
  case $answer in
    "" | [Yy] | [Yy][Ee][Ss]) ;;
    *)
      say "Nothing was installed."
      exit 1
      ;;
  esac
fi

# Writes a file under its final name in one rename: `put_file MODE DEST` reads standard input.
put_file() {
  dir=$(dirname -- "$2")
  tmp=$(mktemp "$dir/.brindlecap.XXXXXX") || return 1
  if cat >"$tmp" && chmod "$1" "$tmp" && mv -f -- "$tmp" "$2"; then
    return 0
  fi
  rm -f -- "$tmp"
  return 1
}
# Points the link `$2` at `$1` in one rename.
put_link() {
  ln -sfn -- "$1" "$2.new" && mv -fT -- "$2.new" "$2"
}
# The desktop entry's Exec value for a program path: quoted, then escaped as a string value.
desktop_exec() {
  printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/^/"/' -e 's/$/"/' \
    -e 's/\\/\\\\/g'
}

# Steps 1 to 4 run for one installer at a time: two instances of the app start one each for an
# update, and each would remove the other's new version.
mkdir -p "$root/versions" || fail "Could not create $root."
command -v flock >/dev/null 2>&1 || fail "Brindlecap's installer needs flock (util-linux)."
exec 9>>"$root/install.lock" || fail "Could not write to $root."
if ! flock -w 600 9; then
  fail "Another installation of Brindlecap in $root did not finish; try again later."
fi

# The same version may be in use already, installed by the other one just now.
same=no
if [ -x "$root/current/brindlecap" ] &&
  [ "$(cat "$root/current/VERSION" 2>/dev/null)" = "$version" ] &&
  cmp -s -- "$payload/brindlecap" "$root/current/brindlecap" &&
  cmp -s -- "$payload/doc/copyright" "$root/current/doc/copyright"; then
  same=yes
fi

# 1. The new version, complete and on disk, in a folder of its own.
if [ "$same" = no ]; then
  staged=$(mktemp -d "$root/versions/$version.XXXXXX") || fail "Could not write to $root."
  chmod 755 "$staged" &&
    cp -- "$payload/brindlecap" "$staged/brindlecap" &&
    chmod 755 "$staged/brindlecap" &&
    ln -s -- "$ffmpeg" "$staged/ffmpeg" &&
    mkdir -- "$staged/doc" && cp -- "$payload/doc/copyright" "$payload/doc/changelog.gz" "$staged/doc/" &&
    printf '%s\n' "$version" >"$staged/VERSION" &&
    sync -- "$staged/brindlecap" "$staged/VERSION" "$staged" ||
    fail "Could not write Brindlecap $version to $root (is the disk full?). Nothing was changed."
fi

# 2. The command, the desktop entry and the icons; they name the version in use through
# `current`, so they stay the same from one version to the next.
entries_added=yes
program="$root/current/brindlecap"
exec_value=$(desktop_exec "$program")
mkdir -p "$bin_dir" "$data_home/applications" || fail "Could not create $bin_dir."
if [ -e "$bin_dir/brindlecap" ] && [ ! -L "$bin_dir/brindlecap" ]; then
  say "Left $bin_dir/brindlecap as it is: it is not Brindlecap's."
else
  put_link "$program" "$bin_dir/brindlecap" || fail "Could not write $bin_dir/brindlecap."
fi
while IFS= read -r line; do
  case $line in
    Exec=@EXEC@) printf 'Exec=%s\n' "$exec_value" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$payload/brindlecap.desktop.in" | put_file 644 "$data_home/applications/brindlecap.desktop" ||
  fail "Could not write the desktop entry in $data_home/applications."
for size in 32x32 128x128 256x256; do
  icon_dir="$data_home/icons/hicolor/$size/apps"
  mkdir -p "$icon_dir" && put_file 644 "$icon_dir/brindlecap.png" <"$payload/icons/$size.png" ||
    fail "Could not write the icons in $data_home/icons."
done

previous=""
if [ "$same" = no ]; then
  # 3. The switch: one rename makes the new version the one in use.
  previous=$(readlink -- "$root/current" 2>/dev/null || true)
  new="versions/${staged##*/}"
  # From here an interruption must not remove the folder: it may already be the one in use.
  switching=$staged
  staged=""
  if ! put_link "$new" "$root/current"; then
    staged=$switching
    fail "Could not switch $root/current to $version. Nothing was changed."
  fi
  sync -- "$root" 2>/dev/null

  # 4. Older versions go; the previous one stays for instances still running it.
  for dir in "$root"/versions/*; do
    [ -e "$dir" ] || continue
    case "versions/${dir##*/}" in
      "$new" | "$previous") ;;
      *) rm -rf -- "$dir" ;;
    esac
  done
  rm -f -- "$root/current.new"
fi
entries_added=no
exec 9>&-

say "Brindlecap $version is installed for $user_name in $root."
say "Start it from your applications menu or with $bin_dir/brindlecap."
case ":${PATH:-}:" in
  *":$bin_dir:"*) ;;
  *) say "($bin_dir is not on your PATH, so the command needs its full name there.)" ;;
esac

if [ "$update" = yes ]; then
  rm -f -- "$updates_dir/failed-$version"
  discard_downloads
  start_program "$root/current/brindlecap"
elif [ -n "$previous" ] && [ -n "$(running_programs)" ]; then
  say "Brindlecap is running; the new version starts the next time you open it."
fi
exit 0
