#!/usr/bin/env bash
# Builds the Debian package (Release) and tries it the way a user would: apt
# installs it into a clean Debian 12 (a debootstrap'ed bookworm minbase on a
# tmpfs), then the menu entry's command is run there, on the installed virtual
# programmer, until the window shows the KIRN chip. Also checks the menu entry
# and icon, and that the package's Depends cover what dpkg-shlibdeps finds.
# Needs root for the clean system (sudo is used when not root).
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
phase() { echo "--- $1 ($((SECONDS - started)) s)"; }

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi

scripts/ensure-packages.sh cmake make g++ qtbase5-dev dpkg-dev \
  debootstrap debian-archive-keyring desktop-file-utils

phase "building the package"
build="build-package"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
targets=(vostrel vostrel-sim)
if cmake --build "$build" --target help | grep -w vostrel-cli >/dev/null; then targets+=(vostrel-cli); fi
nice -n 10 cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null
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

phase "checking Depends against dpkg-shlibdeps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
  local deb=$1 mirror=$2 sources=$3 smoke=$4
  # Not local: the exit trap needs it after this function has returned.
  root=$(mktemp -d -t vostrel-bookworm.XXXXXX)
  # shellcheck disable=SC2317 # called by the trap
  leave() {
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

  echo "--- menu entry and icon"
  local entry=$root/usr/share/applications/vostrel.desktop
  desktop-file-validate "$entry"
  grep -qx 'Icon=vostrel' "$entry"
  local size
  for size in 16 32 48 64; do
    [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/vostrel.png" ] || { echo "no ${size}px icon" >&2; return 1; }
  done
  chroot "$root" dpkg -L vostrel | grep -E 'applications/vostrel.desktop|hicolor/.*/vostrel.png|Merkan.ico' | sed 's/^/    /'

  echo "--- the menu entry's command on the installed virtual programmer"
  printf '%s\n' "$smoke" >"$root/tmp/smoke.sh"
  chroot "$root" /bin/bash /tmp/smoke.sh
}

# Runs inside the clean system: what the menu entry starts, in its folder.
read -r -d '' smoke <<'EOF' || true
set -euo pipefail
entry=/usr/share/applications/vostrel.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
folder=$(sed -n 's/^Path=//p' "$entry")
[ -f "$folder/Merkan.ico" ] || { echo "no Merkan.ico in $folder" >&2; exit 1; }
vostrel-sim --chip kirn --link /dev/ttyVostrelSim0 >/tmp/sim.out 2>&1 &
sim=$!
window=""
stop() {
  if [ -n "$window" ]; then kill "$window" 2>/dev/null || true; wait "$window" 2>/dev/null || true; fi
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
}
trap stop EXIT
for _ in $(seq 50); do [ -s /tmp/sim.out ] && break; sleep 0.1; done
echo "    vostrel-sim: $(head -n 1 /tmp/sim.out)"
ports=$(ls /dev | grep -E '^tty[A-Za-z]' || true)
[ "$ports" = ttyVostrelSim0 ] || { echo "port names in /dev: $ports" >&2; exit 1; }
mkdir -m 0700 -p /tmp/runtime
cd "$folder"
QT_QPA_PLATFORM=offscreen VOSTREL_UI_TRACE=/tmp/ui.trace XDG_RUNTIME_DIR=/tmp/runtime $exec_line >/tmp/window.out 2>&1 &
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
if grep -E 'QObject::|QSocketNotifier|QThread:|Cannot create children|moveToThread|QTimer can only|QBasicTimer' /tmp/window.out; then
  echo "Qt warned about threads or object ownership" >&2
  exit 1
fi
EOF

phase "installing into a clean Debian 12"
"${SUDO[@]}" bash -c "set -euo pipefail; $(declare -f test_in_clean_system); test_in_clean_system \"\$@\"" \
  package-test "$PWD/$deb" "$mirror" "$sources" "$smoke"
phase "package test passed"
