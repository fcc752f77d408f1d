#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The menu entry, installed under a prefix, starts the window through the
# launcher in $XDG_DATA_HOME/vostrel (~/.local/share/vostrel when that is
# unset or relative), with the shipped Merkan.ico and avrdude.conf linked
# there; a file of the user's own under either name is kept, a link made
# again. The window is asked for its --version, which it answers and ends.
# The station's entry starts the installed vostrel-station directly.
#   menu_start.sh BUILD_DIR VERSION
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR VERSION" >&2; exit 2; }
build=$1
version=$2

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; exit 1; }
entry=$prefix/share/applications/vostrel.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$exec_line" = "$prefix/libexec/vostrel/vostrel-menu-start" ] || fail "the menu entry runs '$exec_line'"
grep -q '^Path=' "$entry" && fail "the menu entry sets a working folder of its own: $(grep '^Path=' "$entry")"

# Starts the menu entry's command with HOME and XDG_DATA_HOME; prints what
# the window printed.
start() { HOME=$1 XDG_DATA_HOME=$2 "$exec_line" --version; }
# FOLDER holds NAME as a link to the shipped file.
linked() {
  [ "$(readlink "$1/$2")" = "$prefix/share/vostrel/$2" ] || fail "$1/$2: $(ls -l "$1/$2" 2>&1)"
}

mkdir -p "$work/home" "$work/data"
answer=$(start "$work/home" "$work/data")
[ "$answer" = "vostrel $version" ] || fail "the window answered '$answer'"
linked "$work/data/vostrel" Merkan.ico
linked "$work/data/vostrel" avrdude.conf

# The user's own avrdude.conf stays; a link to an older installation is made again.
rm "$work/data/vostrel/avrdude.conf"
echo 'programmer' >"$work/data/vostrel/avrdude.conf"
ln -sfn /nowhere/Merkan.ico "$work/data/vostrel/Merkan.ico"
start "$work/home" "$work/data" >/dev/null
[ "$(cat "$work/data/vostrel/avrdude.conf")" = programmer ] || fail "the user's avrdude.conf was replaced"
linked "$work/data/vostrel" Merkan.ico

# The station's own entry starts the installed station itself, which asks
# nothing of its working folder.
station_entry=$prefix/share/applications/vostrel-station.desktop
station_exec=$(sed -n 's/^Exec=//p' "$station_entry")
[ "$station_exec" = "$prefix/bin/vostrel-station" ] || fail "the station's menu entry runs '$station_exec'"
grep -qx 'Icon=vostrel' "$station_entry" || fail "the station's menu entry has no Icon=vostrel"
answer=$(cd / && HOME=$work/home $station_exec --version)
[ "$answer" = "vostrel-station $version" ] || fail "the station answered '$answer'"

for data_home in '' relative/data; do
  rm -rf "$work/home/.local"
  start "$work/home" "$data_home" >/dev/null
  linked "$work/home/.local/share/vostrel" Merkan.ico
  linked "$work/home/.local/share/vostrel" avrdude.conf
done

[ "$failures" -eq 0 ] || exit 1
echo "menu start: the window starts in the user's folder with the shipped files linked; the station starts as it is"
