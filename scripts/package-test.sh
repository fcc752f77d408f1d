#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package (Release, with Debian's hardening flags), checks
# it with Debian's own tools (lintian, desktop-file-validate, appstreamcli
# validate) and tries it the way a user would: apt installs it into a clean
# Debian 12 (a debootstrap'ed bookworm minbase on a tmpfs), where an ordinary
# user starts the menu entry's command on an X server (Xvfb with a window
# manager) against the installed virtual programmer, until the window shows
# the KIRN chip; the window is then photographed with its frame and icon
# (build-package/window-from-menu-entry.png), and a firmware update runs in
# the folder the menu entry started it in. Also checks that the package's
# Depends cover what dpkg-shlibdeps finds.
# Needs root for the clean system (sudo is used when not root).
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
phase() { echo "--- $1 ($((SECONDS - started)) s)"; }

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

scripts/ensure-packages.sh cmake make g++ qtbase5-dev qttools5-dev qttools5-dev-tools dpkg-dev help2man libpq-dev \
  debootstrap debian-archive-keyring lintian desktop-file-utils appstream xvfb openbox x11-utils imagemagick

phase "building the package"
build="build-package"
# Debian's own build flags, every hardening feature on: fortified functions,
# the stack protector, relocations read-only and bound at start.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
# cpack builds nothing of its own: what the package holds is built here, and
# not the tests.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
if ! nice -n 10 cmake --build "$build" -j2 --target vostrel vostrel-sim vostrel-cli vostrel-station vostrel_man_pages vostrel_docs \
  >"$build/package-build.log" 2>&1; then
  tail -n 30 "$build/package-build.log" >&2
  exit 1
fi
if grep -i 'warning:' "$build/package-build.log"; then
  echo "the package's build warned (see $build/package-build.log)" >&2
  exit 1
fi
rm -f "$build"/vostrel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/vostrel_*_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "cpack made no single vostrel_<version>_<arch>.deb" >&2
  exit 1
fi
deb=${debs[0]}
echo "$deb"
dpkg-deb --field "$deb" Depends

work=$(mktemp -d)
xvfb=""
openbox=""
# shellcheck disable=SC2317 # called by the trap
clean_up() {
  if [ -n "$openbox" ]; then kill "$openbox" 2>/dev/null || true; wait "$openbox" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 130' INT TERM HUP

phase "checking the package with Debian's tools"
mkdir -p "$work/files"
dpkg-deb -x "$deb" "$work/files"
dpkg-deb -c "$deb" | awk '{print "    " $NF}' |
  grep -E 'bin/|man1/|completions/|metainfo/|applications/|doc/vostrel/|libexec/' || true
echo "lintian $(lintian --version | sed 's/^Lintian v//') (error and warning fail; overrides with their reasons):"
# Root is how CI runs; lintian only warns about it, on standard error.
lintian --fail-on error,warning --display-info --show-overrides "$deb" 2> >(grep -v 'root privileges' >&2) |
  sed 's/^/    /'
echo "    lintian: no error, no warning"
for entry in vostrel vostrel-station; do
  desktop-file-validate "$work/files/usr/share/applications/$entry.desktop"
  echo "desktop-file-validate: $entry.desktop valid"
done
readme=usr/share/doc/vostrel/README.md.gz
if ! zcat "$work/files/$readme" 2>/dev/null | cmp -s - README.md; then
  echo "the package's /$readme is not this README.md" >&2
  exit 1
fi
echo "/$readme: this README.md"
# No network here or in CI: the screenshots' and home page's addresses are
# not fetched.
appstreamcli validate --no-net --explain "$work"/files/usr/share/metainfo/*.metainfo.xml | sed 's/^/    /'
phase "checking Depends against dpkg-shlibdeps"
mkdir -p "$work/shlibs/debian"
touch "$work/shlibs/debian/control"
dpkg-deb -x "$deb" "$work/shlibs/debian/vostrel"
binaries=()
for f in "$work"/shlibs/debian/vostrel/usr/bin/*; do binaries+=("-e${f#"$work/shlibs/"}"); done
found=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${binaries[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
echo "dpkg-shlibdeps: $found"
[ -n "$found" ] || { echo "dpkg-shlibdeps found no library packages" >&2; exit 1; }
declared=$(dpkg-deb --field "$deb" Depends)
# Every package dpkg-shlibdeps names (first of its alternatives) is declared,
# at a version no lower than it asks for.
version_of() { sed -n 's/.*(>= *\([^)]*\)).*/\1/p' <<<"$1"; }
missing=0
while IFS= read -r clause; do
  first=${clause%%|*}
  name=$(awk '{print $1}' <<<"$first")
  wanted=$(version_of "$first")
  ours=$(tr ',' '\n' <<<"$declared" | sed 's/|.*//' | awk -v n="$name" '$1 == n')
  if [ -z "$ours" ]; then
    echo "Depends lacks $name" >&2
    missing=1
  elif [ -n "$wanted" ]; then
    have=$(version_of "$ours")
    if ! dpkg --compare-versions "${have:-0}" ge "$wanted"; then
      echo "Depends has $name (>= ${have:-0}), the programs need (>= $wanted)" >&2
      missing=1
    fi
  fi
done < <(tr ',' '\n' <<<"$found" | sed 's/^ *//')
[ "$missing" -eq 0 ]
tr ',' '\n' <<<"$declared" | grep -w avrdude >/dev/null || { echo "Depends lacks avrdude" >&2; exit 1; }

# The clean system uses this machine's Debian 12 sources; debootstrap takes
# the first of them (its own default when there is none).
# shellcheck disable=SC2016 # apt's own placeholders
mirror=${VOSTREL_DEBIAN_MIRROR:-$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Created-By: Packages' |
  awk '$2 == "bookworm" && !seen { print $1; seen = 1 }')}
# shellcheck disable=SC2016 # apt's own placeholders
sources=$(apt-get indextargets --format 'deb $(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
  awk '$3 ~ /^bookworm(-updates|-security)?$/' | sort -u)

# Runs as root. The clean system lives on a tmpfs, so that leaving it is
# unmounting it: every mount made below ends under "$root".
test_in_clean_system() {
  local deb=$1 mirror=$2 sources=$3 smoke=$4 display=$5 shot=$6
  # Not local: the exit trap needs it after this function has returned.
  root=$(mktemp -d -t vostrel-bookworm.XXXXXX)
  # shellcheck disable=SC2317 # called by the trap
  leave() {
    # The smoke test's exit trap ends the window and the virtual programmer.
    if [ -n "${smoke_pid:-}" ]; then kill "$smoke_pid" 2>/dev/null || true; wait "$smoke_pid" 2>/dev/null || true; fi
    if mountpoint -q "$root"; then umount -R "$root" 2>/dev/null || umount -R -l "$root"; fi
    rmdir "$root"
  }
  trap leave EXIT
  trap 'exit 130' INT TERM HUP
  mount -t tmpfs -o size=4g,mode=0755 vostrel-bookworm "$root"

  echo "--- debootstrap bookworm minbase from ${mirror:-the default mirror}"
  local t=$SECONDS
  if ! debootstrap --variant=minbase bookworm "$root" ${mirror:+"$mirror"} >"$root/debootstrap.log" 2>&1; then
    tail -n 20 "$root/debootstrap.log" >&2
    echo "debootstrap could not build a Debian 12 system${mirror:+ from $mirror}: is a Debian mirror reachable?" >&2
    return 1
  fi
  echo "    took $((SECONDS - t)) s"

  # A /dev of a few nodes and a pseudo-terminal instance of its own: the only
  # serial port name the window's scan can find is the virtual programmer's.
  mount -t proc proc "$root/proc"
  mount -t tmpfs -o mode=0755 vostrel-dev "$root/dev"
  local node
  for node in null zero full random urandom tty; do
    touch "$root/dev/$node"
    mount --bind "/dev/$node" "$root/dev/$node"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
  ln -s pts/ptmx "$root/dev/ptmx"
  ln -s /proc/self/fd "$root/dev/fd"
  # The X server's socket, and the lock files' folder an ordinary user's
  # serial port needs.
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  mkdir -p "$root/run/lock"
  chmod 1777 "$root/run/lock"

  if [ -n "$sources" ]; then printf '%s\n' "$sources" >"$root/etc/apt/sources.list"; fi
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
  cp "$deb" "$root/tmp/"

  echo "--- apt-get install ./$(basename "$deb") (no recommends: Depends alone must do)"
  t=$SECONDS
  chroot "$root" apt-get update -q >"$root/apt.log" 2>&1 || { tail -n 20 "$root/apt.log" >&2; return 1; }
  chroot "$root" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "./tmp/$(basename "$deb")" >>"$root/apt.log" 2>&1 ||
    { tail -n 20 "$root/apt.log" >&2; return 1; }
  grep -E '^[0-9]+ upgraded' "$root/apt.log" | sed 's/^/    /' || true
  echo "    took $((SECONDS - t)) s"

  echo "--- menu entry, icon, launcher and what Debian wants beside the programs"
  local entry=$root/usr/share/applications/vostrel.desktop
  desktop-file-validate "$entry"
  grep -qx 'Icon=vostrel' "$entry"
  local size
  for size in 16 32 48 64; do
    [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/vostrel.png" ] || { echo "no ${size}px icon" >&2; return 1; }
  done
  chroot "$root" dpkg -L vostrel |
    grep -E 'applications/|hicolor/64|Merkan.ico|libexec/.|man1/.|completions/.|metainfo/.|doc/vostrel/.' |
    sed 's/^/    /'
  local readme=/usr/share/doc/vostrel/README.md.gz
  if [ "$(chroot "$root" setpriv --reuid=nobody --regid=nogroup --clear-groups zcat "$readme" | head -n 1)" != "# Vostrel" ]; then
    echo "an ordinary user cannot read the README at $readme" >&2
    return 1
  fi
  echo "    $readme: the README, readable by an ordinary user"

  echo "--- an ordinary user starts the menu entry's command on X, against the installed virtual programmer"
  printf '%s\n' "$smoke" >"$root/tmp/smoke.sh"
  chroot "$root" env DISPLAY="$display" /bin/bash /tmp/smoke.sh &
  # Not local: the exit trap ends it.
  smoke_pid=$!
  local t=$SECONDS
  # Once the window shows its chip, it is photographed from out here, where
  # the tools for it are, while the clean system keeps it up.
  until [ -e "$root/tmp/window.ready" ]; do
    if ! kill -0 "$smoke_pid" 2>/dev/null; then
      local status=0
      wait "$smoke_pid" || status=$?
      smoke_pid=""
      echo "the smoke test ended (status $status) before the window was ready" >&2
      return 1
    fi
    if [ $((SECONDS - t)) -ge 90 ]; then
      echo "the window was not ready within 90 s" >&2
      return 1
    fi
    sleep 0.2
  done
  local id
  local windows id icon
  windows=$(DISPLAY=$display xwininfo -root -tree)
  id=$(awk '$2 == "\"Vostrel\":" && !found { print $1; found = 1 }' <<<"$windows")
  if [ -z "$id" ]; then
    echo "$windows" >&2
    echo "no window named Vostrel on the display" >&2
    return 1
  fi
  # The window's icon is Merkan.ico from the working folder the launcher chose.
  icon=$(DISPLAY=$display xprop -id "$id" _NET_WM_ICON)
  if ! grep -q 'Icon (' <<<"$icon"; then
    echo "the window has no icon ($icon): Merkan.ico was not found in its working folder" >&2
    return 1
  fi
  echo "    the window ($id) has its icon"
  DISPLAY=$display import -window "$id" -frame "$shot"
  echo "    its picture, with the window manager's frame: $shot"
  touch "$root/tmp/window.photographed"
  local status=0
  wait "$smoke_pid" || status=$?
  smoke_pid=""
  return "$status"
}

# Runs inside the clean system as root; the window and the virtual programmer
# run as an ordinary user. Writes /tmp/window.ready once the window shows the
# chip, and waits for /tmp/window.photographed before it closes the window.
read -r -d '' smoke <<'SMOKE' || true
set -euo pipefail
entry=/usr/share/applications/vostrel.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
useradd --create-home --shell /bin/bash tester
home=/home/tester
folder=$home/.local/share/vostrel
mkdir -m 0700 /tmp/runtime-tester
chown tester:tester /tmp/runtime-tester
# A command run through this, in the background too, is the process whose id
# $! gives: setpriv and env replace themselves with it.
as_user=(setpriv --reuid=tester --regid=tester --init-groups
  env -i HOME="$home" USER=tester LOGNAME=tester PATH=/usr/local/bin:/usr/bin:/bin
  DISPLAY="$DISPLAY" XDG_RUNTIME_DIR=/tmp/runtime-tester)

sim=""
window=""
stop() {
  if [ -n "$window" ]; then kill "$window" 2>/dev/null || true; wait "$window" 2>/dev/null || true; fi
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi
}
trap stop EXIT
trap 'exit 143' INT TERM HUP
# A virtual programmer under the name a programmer's port has; the user may
# not write /dev.
plug_in_programmer() {
  if [ -n "$sim" ]; then kill "$sim"; wait "$sim" 2>/dev/null || true; fi
  : >/tmp/sim.out
  "${as_user[@]}" vostrel-sim --chip kirn >/tmp/sim.out 2>&1 &
  sim=$!
  for _ in $(seq 50); do [ -s /tmp/sim.out ] && break; sleep 0.1; done
  terminal=$(head -n 1 /tmp/sim.out | cut -d ' ' -f 1)
  [ -c "$terminal" ] || { echo "vostrel-sim gave no terminal: $(cat /tmp/sim.out)" >&2; exit 1; }
  ln -sfn "$terminal" /dev/ttyVostrelSim0
  echo "    vostrel-sim: $terminal as /dev/ttyVostrelSim0"
}
plug_in_programmer
ports=$(ls /dev | grep -E '^tty[A-Za-z]' || true)
[ "$ports" = ttyVostrelSim0 ] || { echo "port names in /dev: $ports" >&2; exit 1; }

# A menu starts its programs anywhere; the launcher chooses the folder.
cd /
echo "    Exec=$exec_line"
"${as_user[@]}" VOSTREL_UI_TRACE=/tmp/ui.trace $exec_line >/tmp/window.out 2>&1 &
window=$!
start=$SECONDS
until grep -qF '"kind":"label","text":"VX-220 (KIRN)"' /tmp/ui.trace 2>/dev/null; do
  if ! kill -0 "$window" 2>/dev/null || [ $((SECONDS - start)) -ge 30 ]; then
    echo "the window showed no KIRN chip within 30 s; trace:" >&2
    cat /tmp/ui.trace >&2 2>/dev/null || true
    cat /tmp/window.out >&2
    exit 1
  fi
  sleep 0.2
done
echo "    window shows the chip after $((SECONDS - start)) s:"
sed 's/^/      /' /tmp/ui.trace

# The window works in a folder of the user's own, with the shipped icon and
# avrdude configuration linked in.
cwd=$(readlink "/proc/$window/cwd")
[ "$cwd" = "$folder" ] || { echo "the window works in $cwd, not $folder" >&2; exit 1; }
[ "$(stat -c %U "$folder")" = tester ] || { echo "$folder belongs to $(stat -c %U "$folder")" >&2; exit 1; }
for name in Merkan.ico avrdude.conf; do
  [ "$(readlink "$folder/$name")" = "/usr/share/vostrel/$name" ] ||
    { echo "$folder/$name: $(ls -l "$folder/$name" 2>&1)" >&2; exit 1; }
done
cmp -s "$folder/avrdude.conf" /etc/avrdude.conf || { echo "$folder/avrdude.conf is not avrdude's" >&2; exit 1; }
echo "    the window works in $folder:"
ls -l "$folder" | sed 's/^/      /'

touch /tmp/window.ready
for _ in $(seq 300); do [ -e /tmp/window.photographed ] && break; sleep 0.1; done
kill "$window"
wait "$window" 2>/dev/null || true
window=""
if grep -E 'QObject::|QSocketNotifier|QThread:|Cannot create children|moveToThread|QTimer can only|QBasicTimer' /tmp/window.out; then
  echo "Qt warned about threads or object ownership" >&2
  exit 1
fi

# What the window's firmware update runs in that folder, by the user: the
# programmer's image put there as firmware.hex, with the linked avrdude.conf.
# On a programmer of its own: the killed window left its terminal in
# exclusive mode, which lasts while the virtual programmer keeps it.
plug_in_programmer
"${as_user[@]}" sh -c 'printf ":0400000000000000FC\n:00000001FF\n" >"$1/firmware.hex"' sh "$folder"
cd "$folder"
if ! "${as_user[@]}" vostrel-cli -P /dev/ttyVostrelSim0 update --firmware firmware.hex --avrdude-conf avrdude.conf \
  >/tmp/update.out 2>&1; then
  cat /tmp/update.out >&2
  exit 1
fi
echo "    firmware update from $folder: $(tail -n 1 /tmp/update.out)"
SMOKE

phase "starting an X server with a window manager"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
display=":$(cat "$work/display")"
DISPLAY=$display openbox >"$work/openbox.log" 2>&1 &
openbox=$!
# Windows get their frame once the window manager has taken the screen.
wm_check() { DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null || true; }
for _ in $(seq 100); do
  [[ $(wm_check) == *'window id'* ]] && break
  sleep 0.1
done
[[ $(wm_check) == *'window id'* ]] || { cat "$work/openbox.log" >&2; echo "openbox did not take the screen" >&2; exit 1; }
echo "    Xvfb $display, openbox"

phase "installing into a clean Debian 12"
shot=$PWD/$build/window-from-menu-entry.png
"${SUDO[@]}" bash -c "set -euo pipefail; $(declare -f test_in_clean_system); test_in_clean_system \"\$@\"" \
  package-test "$PWD/$deb" "$mirror" "$sources" "$smoke" "$display" "$shot"
phase "package test passed"
