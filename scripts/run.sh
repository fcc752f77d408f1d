#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets everything up and runs Vostrel. With no programmer attached (no
# /dev/ttyUSB* or /dev/ttyACM*), or with VOSTREL_SIM=1, a virtual programmer
# stands in for it: an empty chip board unless VOSTREL_SIM_CHIP names a chip
# (olva or kirn).
set -euo pipefail
cd "$(dirname "$0")/.."

# Whether X answers at DISPLAY: a local display's socket (a file, or the
# abstract one Linux lists in /proc/net/unix), a remote one's TCP port. A
# form not recognised here is given the benefit of the doubt.
x_display_answers() {
  local host=${1%:*} number=${1##*:}
  number=${number%%.*}
  [[ $number =~ ^[0-9]+$ ]] || return 0
  if [ -z "$host" ] || [ "$host" = unix ]; then
    local socket=/tmp/.X11-unix/X$number
    [ -S "$socket" ] || grep -qE "[ @]$socket\$" /proc/net/unix 2>/dev/null
  else
    # shellcheck disable=SC2016 # expanded by the inner bash
    timeout 3 bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$host" $((6000 + number)) 2>/dev/null
  fi
}

# Whether the window has somewhere to open. Asked before the build, which
# takes minutes, and whose end is no place to learn that there is no screen.
display_answers() {
  case ${QT_QPA_PLATFORM:-} in
  '' | xcb* | wayland*) ;;
  *) return 0 ;; # offscreen, vnc...: the caller's own choice
  esac
  if [ -n "${DISPLAY:-}" ] && x_display_answers "$DISPLAY"; then return 0; fi
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    local socket=$WAYLAND_DISPLAY
    [[ $socket == /* ]] || socket=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$socket
    [ -S "$socket" ] && return 0
  fi
  return 1
}

if ! display_answers; then
  given=()
  for name in DISPLAY WAYLAND_DISPLAY; do
    if [ -n "${!name:-}" ]; then given+=("$name=${!name}"); fi
  done
  if [ ${#given[@]} -eq 0 ]; then
    echo "No display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the window cannot open." >&2
  else
    echo "No display: nothing answers at ${given[*]}, so the window cannot open." >&2
  fi
  cat >&2 <<'HINT'
Nothing was installed or built. Either
  - run the window on a virtual X server:  xvfb-run -a scripts/run.sh  (apt-get install xvfb), or
  - use the command-line tool:  scripts/setup.sh, then build/src/vostrel-cli --help
HINT
  exit 1
fi

scripts/setup.sh

sim_pid=""
sim_link=/dev/ttyVostrelSim0
linked_in_dev=""
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

window_pid=""
cleanup() {
  # The window runs in a process group of its own, which the programs it
  # starts join: a dbus-launch it runs for want of a session bus stays after
  # the window, and ends its dbus-daemon when it is ended itself.
  if [ -n "$window_pid" ]; then kill -- "-$window_pid" 2>/dev/null || true; wait "$window_pid" 2>/dev/null || true; fi
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$linked_in_dev" ] && [ -L "$sim_link" ]; then $SUDO rm -f "$sim_link"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

launch=(./vostrel "$@")
if [ "${VOSTREL_SIM:-}" = 1 ] || ! ls /dev/ttyUSB* /dev/ttyACM* >/dev/null 2>&1; then
  sim_out=$(mktemp)
  build/simulator/vostrel-sim --quiet --chip "${VOSTREL_SIM_CHIP:-none}" >"$sim_out" &
  sim_pid=$!
  for _ in $(seq 50); do [ -s "$sim_out" ] && break; sleep 0.1; done
  sim_port=$(head -n 1 "$sim_out" | cut -d ' ' -f 1)
  rm -f "$sim_out"
  if [ -z "$sim_port" ]; then echo "the virtual programmer did not start" >&2; exit 1; fi
  # The window gets a /dev of its own with the virtual programmer's port in
  # it, where the machine's own serial ports are out of sight (no root needed).
  if scripts/private-dev.sh --check; then
    launch=("$PWD/scripts/private-dev.sh" --port "$sim_port" "${sim_link##*/}" -- ./vostrel "$@")
  else
    echo "This system allows no private /dev for an ordinary user: linking $sim_link needs root." >&2
    $SUDO ln -sf "$sim_port" "$sim_link"
    linked_in_dev=1
  fi
  echo "No programmer attached: the virtual programmer answers on $sim_link ($sim_port)"
fi

cd build/src
# In the background, so that a signal to this script reaches the cleanup at
# once; with job control on, in a process group of its own (its id is the
# window's process id), which the cleanup ends whole.
set -m
"${launch[@]}" &
window_pid=$!
set +m
wait "$window_pid"
