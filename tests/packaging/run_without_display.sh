#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/run.sh on a machine without a display says so at once, before
# scripts/setup.sh installs and builds for minutes, names xvfb-run and
# vostrel-cli as the ways on, and fails; where a display answers (or Qt is
# told a platform of its own) it goes on to the set-up. run.sh runs from a
# copy, beside a setup.sh that only notes that it was called.
#   run_without_display.sh RUN_SH
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 RUN_SH" >&2; exit 2; }
run_sh=$1

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
work=$(mktemp -d)
xvfb_pids=()
# shellcheck disable=SC2317 # called by the trap
clean_up() {
  local pid
  for pid in "${xvfb_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap clean_up EXIT

mkdir -p "$work/tree/scripts"
cp "$run_sh" "$work/tree/scripts/run.sh"
cat >"$work/tree/scripts/setup.sh" <<'SETUP'
#!/usr/bin/env bash
touch "$(dirname "$0")/../setup-called"
exit 97
SETUP
chmod +x "$work/tree/scripts/run.sh" "$work/tree/scripts/setup.sh"

# A display number nothing serves: no socket file, no abstract socket, no lock.
free_display() {
  local n
  for n in $(seq 200 299); do
    if [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; then continue; fi
    if ! grep -q "/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null; then
      echo "$n"
      return 0
    fi
  done
  return 1
}

# Runs run.sh under `env ARGS...` and checks that it refused (at once, with
# the ways on, without the set-up) or went on to the set-up.
check() {
  local name=$1 outcome=$2 said status=0 started elapsed
  shift 2
  rm -f "$work/tree/setup-called"
  started=$(date +%s%N)
  said=$(env "$@" "$work/tree/scripts/run.sh" 2>&1 </dev/null) || status=$?
  elapsed=$((($(date +%s%N) - started) / 1000000))
  case $outcome in
  refuses)
    [ "$status" -ne 0 ] || fail "$name: run.sh ended with 0"
    [ ! -e "$work/tree/setup-called" ] || fail "$name: run.sh ran scripts/setup.sh"
    [ "$elapsed" -lt 5000 ] || fail "$name: run.sh took $elapsed ms to refuse"
    local word
    for word in "No display" "xvfb-run -a scripts/run.sh" "vostrel-cli"; do
      grep -qF -- "$word" <<<"$said" || fail "$name: run.sh does not say '$word': $said"
    done
    ;;
  goes-on)
    if [ ! -e "$work/tree/setup-called" ] || [ "$status" -ne 97 ]; then
      fail "$name: run.sh did not go on to scripts/setup.sh (status $status): $said"
    fi
    ;;
  esac
  echo "$name: $outcome ($elapsed ms)"
}

none=$(free_display) || { echo "no free display number in 200..299" >&2; exit 2; }
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
check "neither DISPLAY nor WAYLAND_DISPLAY" refuses -u DISPLAY -u WAYLAND_DISPLAY
check "empty DISPLAY" refuses DISPLAY=
check "DISPLAY=:$none, no X server" refuses DISPLAY=":$none"
check "DISPLAY=:$none.0, no X server" refuses DISPLAY=":$none.0"
check "DISPLAY=unix:$none, no X server" refuses DISPLAY="unix:$none"
# Nothing listens on TCP 6000 + 5000 there.
check "DISPLAY on a host where nothing listens" refuses DISPLAY=127.0.0.1:5000
check "WAYLAND_DISPLAY without its socket" refuses WAYLAND_DISPLAY=wayland-vostrel XDG_RUNTIME_DIR="$work"
check "WAYLAND_DISPLAY, a path that is no socket" refuses WAYLAND_DISPLAY="$work/tree/scripts/run.sh"
check "Qt told to draw offscreen" goes-on QT_QPA_PLATFORM=offscreen

# Real X servers: one as usual, one on the abstract socket alone.
if command -v Xvfb >/dev/null; then
  for listen in "" "-nolisten unix"; do
    # shellcheck disable=SC2086 # the options are words
    Xvfb -displayfd 3 -nolisten tcp $listen 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pids+=($!)
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb $listen did not start"; continue; }
    number=$(cat "$work/display")
    : >"$work/display"
    check "an X server at :$number${listen:+ ($listen)}" goes-on DISPLAY=":$number"
  done
else
  echo "(no Xvfb here: a display that answers is not tried)"
fi

[ "$failures" -eq 0 ] || exit 1
echo "run.sh: refuses at once without a display, goes on with one"
