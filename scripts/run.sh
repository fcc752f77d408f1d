#!/usr/bin/env bash
# Sets everything up and runs Vostrel. With no programmer attached (no
# /dev/ttyUSB* or /dev/ttyACM*), or with VOSTREL_SIM=1, a virtual programmer
# stands in for it: an empty chip board unless VOSTREL_SIM_CHIP names a chip
# (olva or kirn).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

sim_pid=""
sim_link=/dev/ttyVostrelSim0
linked_in_dev=""
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

window_pid=""
cleanup() {
  if [ -n "$window_pid" ]; then kill "$window_pid" 2>/dev/null || true; wait "$window_pid" 2>/dev/null || true; fi
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$linked_in_dev" ] && [ -L "$sim_link" ]; then $SUDO rm -f "$sim_link"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The port scan takes the names /dev/tty<letter>... . Rather than write into
# the machine's /dev (root), the window gets a /dev of its own in an
# unprivileged user and mount namespace: every device of the machine but its
# serial ports, and the virtual programmer's terminal $1 under the name $2.
# The machine's own ports (ttyS0...) are out of sight, so no port choice comes
# up. Runs inside the namespace, then becomes the command that follows.
# mount -n: an ordinary user may not write the machine's table of mounts.
run_with_private_dev() {
  local port=$1 link_name=$2
  shift 2
  local entry name
  # Not local: the exit trap needs it. The mounts die with the namespace; the
  # folder in /tmp would not.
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
      mkdir "$stage/$name" && mount -n --rbind "$entry" "$stage/$name" || echo "run.sh: $entry left out" >&2
    else
      touch "$stage/$name" && mount -n --bind "$entry" "$stage/$name" || echo "run.sh: $entry left out" >&2
    fi
  done
  # A terminal instance of its own: the machine's keeps its multiplexer closed
  # to users (ptmxmode=000) and only answers through a /dev/ptmx of its own.
  mkdir "$stage/pts"
  mount -n -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$stage/pts"
  ln -s pts/ptmx "$stage/ptmx"
  touch "$stage/$link_name"
  mount -n --bind "$port" "$stage/$link_name"
  mount -n --move "$stage" /dev
  rmdir "$stage"
  # The serial port's lock file is named after the port, and every run of this
  # script, whoever starts it, calls its port the same: each keeps its locks
  # to itself, and a lock left by a killed window blocks no later run.
  local locks
  locks=$(readlink -f /var/lock)
  if [ -d "$locks" ]; then mount -n -t tmpfs -o mode=1777 vostrel-lock "$locks"; fi
  # The window itself keeps none of the namespace's capabilities.
  exec setpriv --inh-caps=-all --ambient-caps=-all "$@"
}

# Whether this kernel lets an ordinary user do the above (some systems turn
# unprivileged user namespaces off, or allow them without the right to mount).
private_dev_works() {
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

launch=(./vostrel "$@")
if [ "${VOSTREL_SIM:-}" = 1 ] || ! ls /dev/ttyUSB* /dev/ttyACM* >/dev/null 2>&1; then
  sim_out=$(mktemp)
  build/simulator/vostrel-sim --quiet --chip "${VOSTREL_SIM_CHIP:-none}" >"$sim_out" &
  sim_pid=$!
  for _ in $(seq 50); do [ -s "$sim_out" ] && break; sleep 0.1; done
  sim_port=$(head -n 1 "$sim_out" | cut -d ' ' -f 1)
  rm -f "$sim_out"
  if [ -z "$sim_port" ]; then echo "the virtual programmer did not start" >&2; exit 1; fi
  if private_dev_works; then
    launch=(unshare --user --map-current-user --keep-caps --mount
      bash -c "set -euo pipefail; $(declare -f run_with_private_dev); run_with_private_dev \"\$@\""
      run-with-private-dev "$sim_port" "${sim_link##*/}" ./vostrel "$@")
  else
    echo "This system allows no private /dev for an ordinary user: linking $sim_link needs root." >&2
    $SUDO ln -sf "$sim_port" "$sim_link"
    linked_in_dev=1
  fi
  echo "No programmer attached: the virtual programmer answers on $sim_link ($sim_port)"
fi

cd build/src
# In the background, so that a signal to this script reaches the cleanup at once.
"${launch[@]}" &
window_pid=$!
wait "$window_pid"
