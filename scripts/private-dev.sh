#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command with a /dev of its own, in an unprivileged user and mount
# namespace: every device of the machine but its serial ports, plus the
# terminals given with --port under the names given. The port scan takes the
# names /dev/tty<letter>...: the machine's own ports (ttyS0...) are out of
# sight, so no port choice comes up, and no root is needed to name a port.
#
#   scripts/private-dev.sh --check
#       succeeds when this kernel lets an ordinary user do this (some systems
#       turn unprivileged user namespaces off, or allow them without mounts)
#   scripts/private-dev.sh [--port TERMINAL NAME]... -- COMMAND [ARG]...
#       runs COMMAND in the same process (exec), so its process id is this
#       script's; /dev/NAME is TERMINAL there
set -euo pipefail

usage() {
  echo "usage: $0 --check | [--port TERMINAL NAME]... -- COMMAND [ARG]..." >&2
  exit 2
}

check() {
  local probe status=0
  probe=$(mktemp -d)
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare --user --map-current-user --keep-caps --mount \
    sh -c 'mount -n -t tmpfs none "$1" && touch "$1/null" && mount -n --bind /dev/null "$1/null" &&
      mkdir "$1/pts" && mount -n -t devpts -o newinstance devpts "$1/pts"' probe "$probe" \
    >/dev/null 2>&1 || status=$?
  rmdir "$probe"
  return "$status"
}

# Inside the namespace: builds the /dev, then becomes the command.
# mount -n: an ordinary user may not write the machine's table of mounts.
inside() {
  local ports=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    ports+=("$1" "$2")
    shift 2
  done
  shift
  local entry name i
  # Not local: the exit trap reads it once this function is left.
  # The mounts die with the namespace; the folder in /tmp would not.
  stage=$(mktemp -d)
  trap 'umount -n -l "$stage" 2>/dev/null; rmdir "$stage" 2>/dev/null' EXIT
  mount -n -t tmpfs -o mode=0755 vostrel-dev "$stage"
  for entry in /dev/* /dev/.[!.]*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry##*/}
    case $name in tty[A-Za-z]* | pts | ptmx) continue ;; esac
    if [ -L "$entry" ]; then
      ln -s "$(readlink "$entry")" "$stage/$name"
    elif [ -d "$entry" ]; then
      mkdir "$stage/$name" && mount -n --rbind "$entry" "$stage/$name" || echo "private-dev.sh: $entry left out" >&2
    else
      touch "$stage/$name" && mount -n --bind "$entry" "$stage/$name" || echo "private-dev.sh: $entry left out" >&2
    fi
  done
  # A terminal instance of its own: the machine's keeps its multiplexer closed
  # to users (ptmxmode=000) and only answers through a /dev/ptmx of its own.
  mkdir "$stage/pts"
  mount -n -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$stage/pts"
  ln -s pts/ptmx "$stage/ptmx"
  for ((i = 0; i < ${#ports[@]}; i += 2)); do
    touch "$stage/${ports[i + 1]}"
    mount -n --bind "${ports[i]}" "$stage/${ports[i + 1]}"
  done
  mount -n --move "$stage" /dev
  rmdir "$stage"
  trap - EXIT
  # The serial port's lock file is named after the port, and every run calls
  # its port the same: each keeps its locks to itself, and a lock left by a
  # killed program blocks no later run.
  local locks
  locks=$(readlink -f /var/lock)
  if [ -d "$locks" ]; then mount -n -t tmpfs -o mode=1777 vostrel-lock "$locks"; fi
  # The command itself keeps none of the namespace's capabilities.
  exec setpriv --inh-caps=-all --ambient-caps=-all "$@"
}

[ $# -gt 0 ] || usage
case $1 in
  --check)
    check
    exit
    ;;
  --inside)
    shift
    inside "$@"
    ;;
esac

args=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  if [ "$1" != --port ] || [ $# -lt 3 ]; then usage; fi
  case $3 in */* | "" | .*) echo "private-dev.sh: $3 is not a name in /dev" >&2; exit 2 ;; esac
  args+=("$2" "$3")
  shift 3
done
[ $# -ge 2 ] || usage
exec unshare --user --map-current-user --keep-caps --mount "$(readlink -f "$0")" --inside "${args[@]}" "$@"
