#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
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
