#!/usr/bin/env bash
# Sets everything up and runs Vostrel. With no programmer attached (no
# /dev/ttyUSB* or /dev/ttyACM*), or with VOSTREL_SIM=1, a virtual programmer
# stands in for it: an empty chip board unless VOSTREL_SIM_CHIP names a chip
# (olva or kirn).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

sim_pid=""
sim_link=/dev/ttyVostrelSim0
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -L "$sim_link" ]; then $SUDO rm -f "$sim_link"; fi
}
trap cleanup EXIT

if [ "${VOSTREL_SIM:-}" = 1 ] || ! ls /dev/ttyUSB* /dev/ttyACM* >/dev/null 2>&1; then
  sim_out=$(mktemp)
  build/simulator/vostrel-sim --chip "${VOSTREL_SIM_CHIP:-none}" >"$sim_out" &
  sim_pid=$!
  for _ in $(seq 50); do [ -s "$sim_out" ] && break; sleep 0.1; done
  sim_port=$(head -n 1 "$sim_out" | cut -d ' ' -f 1)
  rm -f "$sim_out"
  if [ -z "$sim_port" ]; then echo "the virtual programmer did not start" >&2; exit 1; fi
  # The port scan looks for /dev/tty<letter>...: make the virtual programmer one of them.
  $SUDO ln -sf "$sim_port" "$sim_link"
  echo "No programmer attached: the virtual programmer answers on $sim_link ($sim_port)"
fi

cd build/src
./vostrel "$@"
