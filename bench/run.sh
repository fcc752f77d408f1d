#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window's figures, measured as an operator meets them: the real `vostrel`
# on an X server (Xvfb, xcb platform, as on a desktop) against the virtual
# programmer, driven with xdotool where an operator presses keys (F2 and the
# file dialog to load a key file, Ctrl+F4 and Yes to burn). Not a test: it
# prints a table, one row per figure, as min/median/max over the runs and as a
# ratio against the figure's limit, with the machine's load.
#
#   bench/run.sh [--runs N] [--rev COMMIT] [--idle-seconds S] [--ticks N]
#                [--tick-ms M] [--burns K] [--startup-only] [--out DIR]
#
#   --runs N          fresh window processes per state (default 5)
#   --rev COMMIT      measure that commit's window instead of this tree's: it
#                     is built from a throw-away export (git archive) that is
#                     removed afterwards, with this tree's UI trace (and, where
#                     the commit has none, bench/ui_trace_hooks.patch), never
#                     committed; everything else comes from this tree
#   --idle-seconds S  how long each idle state is watched (default 20)
#   --ticks, --tick-ms  progress ticks of each burn and their spacing
#                     (default 70 and 20: more ticks than either bar takes to
#                     fill, and a burn lasts about one monitor pause)
#   --burns K         KIRN and OLVA burns per run (default 1)
#   --startup-only    only the start-up (and its memory), for many quick runs
#   --out DIR         where the logs and the table go (default
#                     build-bench/results/<revision>-<time>)
#
# This script starts the programs, gives them the X server and a /dev of their
# own, presses the keys and waits for events. It reads nothing itself: the
# virtual programmer writes its events (--events), the window its UI trace
# (VOSTREL_UI_TRACE), bench_clock the process starts and CPU and memory
# samples, and bench_figures waits on those files and works out the table.
# Whatever the figures need of the program (its waits, its line speed, its
# completion line) bench_figures takes from the program's own code.
#
# Figures and limits:
#   start-up overhead   process start -> chip label shown, minus the two settle
#                       waits on that path (version gate, port connection);
#                       median, 60 ms
#   start-up ratio      process start -> first frame out (UI trace "shown"),
#                       the window against bench/reference_window.cpp, a bare
#                       window with the same widgets, style sheet and icon
#                       started the same way; both side by side in each run,
#                       each first in every other run; median, 1.10
#   resident memory     VmRSS in each state (and the peak, VmHWM); worst, 40 MB;
#                       just started against the reference's once shown; 1.1
#   OLVA / KIRN burn    host time from the programmer receiving the burn
#                       request to the last host byte before its first tick,
#                       against the time the bytes of that stretch (both ways)
#                       take on the line (10 bits a byte); worst, 0.25
#   tick -> progress    the programmer's stamp of each burn tick -> the UI
#                       trace's progress line for it; p99 of all, 2 ms. Ticks
#                       sent while the monitor still sits out its pause wait in
#                       the port until it reads again (its first progress
#                       line), a mandated wait: they are counted apart, and
#                       Ctrl+F4 is pressed shortly before a pause ends so that
#                       most ticks come after it
#   idle CPU            utime+stime over the idle seconds (read in ns from the
#                       process's CPU clock, the sum /proc/PID/stat gives in
#                       its ticks) in each monitor state; median, 0.1 %
#
# States: "chip present" (KIRN, after start-up), "silent" (`silent on`),
# "no port" (a window started with no port in its /dev), "monitor ended"
# (a window started against `--report 3,1,3,1,3,3,5`, which the version gate
# refuses). The window gets a /dev of its own (scripts/private-dev.sh) and a
# plain environment: no session bus, no GL or platform-theme settings.
set -euo pipefail

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2
  exit 2
}

note() { printf '%s\n' "bench: $*" >&2; }

# shellcheck disable=SC2317 # run by the exit trap
cleanup() {
  stop_program
  stop_sim
  if [ -n "$xvfb_job" ]; then
    kill "$xvfb_job" 2>/dev/null || true
    wait "$xvfb_job" 2>/dev/null || true
  fi
  if [ -n "$export_dir" ]; then rm -rf "$export_dir"; fi
  if [ -n "${work:-}" ]; then rm -rf "$work"; fi
}

# Waits up to $1 s for the command that follows to succeed, looking again
# every $poll_interval s.
poll_interval=0.05
wait_until() {
  local bound=$1
  shift
  local deadline=$((SECONDS + bound))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep "$poll_interval"
  done
}

now() { "$clock" now; }

# Waits up to $1 s for an event of kind $3 in session $2's UI trace; the
# options of `bench_figures wait` follow. Prints its time.
await_trace() {
  local bound=$1 name=$2 kind=$3
  shift 3
  "$figures" wait "$bound" "$out/$name.trace" "$kind" "$@"
}

# Program $2 (the window, ./vostrel, or the reference) as session $1, in the
# window's folder, environment and a /dev of its own with the terminal $3 as
# its only port (none if empty). Sets program_pid: every step down to the
# program is an exec.
start_program() {
  local name=$1 program=$2 port=$3
  local ports=()
  if [ -n "$port" ]; then ports=(--port "$port" ttyVostrelSim0); fi
  (cd "$subject" && exec "${window_env[@]}" "VOSTREL_UI_TRACE=$out/$name.trace" \
    "$repo/scripts/private-dev.sh" "${ports[@]}" -- "$clock" exec "$out/$name.start" "$program") \
    >"$out/$name.out" 2>"$out/$name.err" &
  program_pid=$!
}

stop_program() {
  [ -n "$program_pid" ] || return 0
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}

# The virtual programmer with options "$@" as session $1; its commands go
# through sim_in. Sets sim_port.
start_sim() {
  local name=$1
  shift
  rm -f "$work/sim-in"
  mkfifo "$work/sim-in"
  "$sim" --events "$out/$name.events" "$@" <"$work/sim-in" >"$out/$name.sim" 2>"$out/$name.sim-err" &
  sim_job=$!
  exec {sim_in}>"$work/sim-in"
  sim_port=$("$figures" wait 10 "$out/$name.events" serving --print port) || {
    note "the virtual programmer did not start (see $out/$name.sim-err)"
    return 1
  }
}

# In a subshell: a write to a virtual programmer that has died raises SIGPIPE,
# which ends the subshell with a failure instead of this script without its
# clean-up.
sim_command() { (printf '%s\n' "$1" >&"$sim_in"); }

stop_sim() {
  if [ -n "$sim_in" ]; then
    sim_command quit 2>/dev/null || true
    exec {sim_in}>&-
    sim_in=""
  fi
  [ -n "$sim_job" ] || return 0
  # quit ends it; a virtual programmer that does not is stopped.
  wait_until 5 sim_ended || kill "$sim_job" 2>/dev/null || true
  wait "$sim_job" 2>/dev/null || true
  sim_job=""
}

# shellcheck disable=SC2317 # run by wait_until
sim_ended() { ! kill -0 "$sim_job" 2>/dev/null; }

# CPU time and memory of the program over the idle seconds, as state $2 of
# session $1.
measure_idle() {
  local name=$1 state=$2
  kill -0 "$program_pid" 2>/dev/null || {
    note "the window has gone"
    return 1
  }
  "$clock" sample "$out/$name.samples" "idle-begin $state" "$program_pid" || return 1
  sleep "$idle_seconds"
  "$clock" sample "$out/$name.samples" "idle-end $state" "$program_pid"
}

# The program's top-level windows on screen, by the process id Qt gives them;
# the first is its main window until a dialog opens.
program_windows() { xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null || true; }

dialog_id() { program_windows | grep -vx "$main_window" | head -n 1; }

# shellcheck disable=SC2317 # run by wait_until
dialog_shown() { [ -n "$(dialog_id)" ]; }

# Waits for a dialog of the program beside its main window; prints its id.
await_dialog() {
  wait_until 20 dialog_shown || return 1
  dialog_id
}

focus_and_key() {
  local id=$1
  shift
  xdotool windowfocus --sync "$id" && xdotool key --clearmodifiers "$@"
}

# A burn of chip $2 (kirn or olva) in session $1: F2, the file dialog, the
# key file's path typed, Enter; then, shortly before the monitor's pause
# ends, Ctrl+F4 and Yes in the question box; waits for the completion line.
burn_chip() {
  local name=$1 chip=$2 since dialog
  since=$(now)
  focus_and_key "$main_window" F2 || return 1
  dialog=$(await_dialog) || {
    note "no file dialog"
    return 1
  }
  xdotool windowfocus --sync "$dialog" && xdotool type --delay 2 "$work/keys/$chip.txt" && xdotool key Return ||
    return 1
  # The log says the file was taken, or why not.
  await_trace 10 "$name" log --after "$since" >/dev/null || return 1
  "$figures" pause-end "$out/$name.events" "$chip" "$press_before_pause_end" || return 1
  since=$(now)
  focus_and_key "$main_window" ctrl+F4 || return 1
  dialog=$(await_dialog) || {
    note "no burn question"
    return 1
  }
  focus_and_key "$dialog" y || return 1
  await_trace 60 "$name" log --after "$since" --burn-completed "$chip" >/dev/null
}

# The bare reference window: start-up, then its memory once settled.
run_reference() {
  local run=$1 name="run$1-reference"
  start_program "$name" "$reference" ""
  await_trace 30 "$name" shown >/dev/null || return 1
  sleep 1
  "$clock" sample "$out/$name.samples" shown "$program_pid"
}

# Start-up with a KIRN chip, idle with it, burns, idle with a silent programmer.
run_with_chip() {
  local run=$1 name="run$1-chip" since burn
  start_sim "$name" --chip kirn --ticks "$ticks" --tick-ms "$tick_ms" || return 1
  start_program "$name" ./vostrel "$sim_port"
  await_trace 30 "$name" label --text nonempty >/dev/null || return 1
  await_trace 10 "$name" shown >/dev/null || return 1
  "$clock" sample "$out/$name.samples" started "$program_pid"
  [ -z "$startup_only" ] || return 0
  main_window=$(program_windows | head -n 1)
  [ -n "$main_window" ] || return 1
  measure_idle "$name" chip-present || return 1

  for ((burn = 1; burn <= burns; burn++)); do
    if [ "$burn" -gt 1 ]; then
      since=$(now)
      sim_command "chip kirn"
      await_trace 30 "$name" label --text nonempty --after "$since" >/dev/null || return 1
    fi
    burn_chip "$name" kirn || return 1
    since=$(now)
    sim_command "chip olva"
    await_trace 30 "$name" label --text nonempty --after "$since" >/dev/null || return 1
    burn_chip "$name" olva || return 1
  done
  "$clock" sample "$out/$name.samples" after-burns "$program_pid"

  since=$(now)
  sim_command "silent on"
  await_trace 30 "$name" label --text empty --after "$since" >/dev/null || return 1
  measure_idle "$name" silent
}

run_without_port() {
  local run=$1 name="run$1-no-port"
  start_program "$name" ./vostrel ""
  await_trace 10 "$name" shown >/dev/null || return 1
  sleep 1
  measure_idle "$name" no-port
}

run_monitor_ended() {
  local run=$1 name="run$1-ended" refused
  start_sim "$name" --chip kirn --report 3,1,3,1,3,3,5 || return 1
  start_program "$name" ./vostrel "$sim_port"
  # The refusal, then the port connection opened for the commands that still
  # work, its settle wait, and the monitor's end.
  refused=$(await_trace 30 "$name" log) || return 1
  "$figures" settle "$refused" 1
  measure_idle "$name" monitor-ended
}

# The steps, in one function read whole before it runs: editing this file
# during a run changes nothing.
main() {

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=5
rev=""
idle_seconds=20
ticks=70
tick_ms=20
# Ctrl+F4 this long before the monitor's pause ends: the question box and its
# Yes take about 0.3 s, so the burn starts shortly before the monitor reads.
press_before_pause_end=0.5
burns=1
startup_only=""
out=""

while [ $# -gt 0 ]; do
  if [ "$1" = --startup-only ]; then
    startup_only=1
    shift
    continue
  fi
  [ $# -ge 2 ] || usage
  case $1 in
    --runs) runs=$2 ;;
    --rev) rev=$2 ;;
    --idle-seconds) idle_seconds=$2 ;;
    --ticks) ticks=$2 ;;
    --tick-ms) tick_ms=$2 ;;
    --burns) burns=$2 ;;
    --out) out=$2 ;;
    *) usage ;;
  esac
  shift 2
done
for n in "$runs" "$idle_seconds" "$ticks" "$tick_ms" "$burns"; do
  case $n in '' | *[!0-9]* | 0) usage ;; esac
done

"$repo/scripts/ensure-packages.sh" cmake make g++ qtbase5-dev help2man fonts-dejavu-core \
  git xvfb xdotool procps util-linux

# --- builds ----------------------------------------------------------------

# The instruments (virtual programmer, clocks, figures, reference window)
# always come from this tree, so that both sides of a comparison are measured
# alike.
build=$repo/build-bench
note "building in $build (Release)"
nice -n 10 cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(vostrel-sim bench_clock bench_figures reference_window)
[ -n "$rev" ] || targets+=(vostrel)
nice -n 10 cmake --build "$build" -j2 --target "${targets[@]}" >"$build/bench-build.log" 2>&1 ||
  {
    tail -n 30 "$build/bench-build.log" >&2
    exit 1
  }
sim=$build/simulator/vostrel-sim
clock=$build/bench/bench_clock
figures=$build/bench/bench_figures
reference=$build/bench/reference_window

export_dir=""
# Only what this script started, each by its own id, and only while it runs.
program_pid=""
main_window=""
sim_job=""
sim_in=""
xvfb_job=""
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

if [ -n "$rev" ]; then
  sha=$(git -C "$repo" rev-parse --verify "$rev^{commit}")
  label=$(git -C "$repo" rev-parse --short "$sha")
  export_dir=$(mktemp -d /tmp/vostrel-bench-rev.XXXXXX)
  mkdir "$export_dir/src"
  git -C "$repo" archive "$sha" | tar -x -C "$export_dir/src"
  # The trace as this tree writes it, which bench_figures reads; its calls
  # stay the same, so an older window's own calls write it too.
  had_trace=""
  [ ! -f "$export_dir/src/src/app/ui_trace.h" ] || had_trace=1
  cp "$repo/src/app/ui_trace.h" "$repo/src/app/ui_trace.cpp" "$export_dir/src/src/app/"
  if [ -z "$had_trace" ]; then
    note "$label has no UI trace: adding it to the throw-away copy"
    (cd "$export_dir/src" && git apply "$repo/bench/ui_trace_hooks.patch") ||
      {
        note "bench/ui_trace_hooks.patch does not apply to $label"
        exit 1
      }
  fi
  note "building $label in $export_dir (Release)"
  nice -n 10 cmake -S "$export_dir/src" -B "$export_dir/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  nice -n 10 cmake --build "$export_dir/build" -j2 --target vostrel >"$export_dir/build.log" 2>&1 ||
    {
      tail -n 30 "$export_dir/build.log" >&2
      exit 1
    }
  subject=$export_dir/build/src
else
  label=$(git -C "$repo" rev-parse --short HEAD)
  if [ -n "$(git -C "$repo" status --porcelain -- src)" ]; then label="$label+changes"; fi
  subject=$build/src
fi

out=${out:-$build/results/$label-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d /tmp/vostrel-bench.XXXXXX)

# --- the X server -------------------------------------------------------------

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$out/xvfb.log" &
xvfb_job=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || {
  note "Xvfb did not start (see $out/xvfb.log)"
  exit 1
}
display=:$(head -n 1 "$work/display")
export DISPLAY=$display

# The window's environment: an operator's desktop session without a session
# bus or desktop-specific settings, the same for every run and revision.
mkdir -m 0700 "$work/runtime"
window_env=(env -i "PATH=/usr/local/bin:/usr/bin:/bin" "HOME=$work" "LANG=C.UTF-8" "DISPLAY=$display"
  "QT_QPA_PLATFORM=xcb" "XDG_RUNTIME_DIR=$work/runtime")

# --- the key files the burns load -----------------------------------------------

mkdir -p "$work/keys"
seq 0 63 >"$work/keys/kirn.txt"
seq 0 3 369 >"$work/keys/olva.txt"

# --- the runs -------------------------------------------------------------------

uptime_before=$(uptime)
{
  echo "revision      $label${rev:+ (--rev $rev)}"
  echo "date          $(date -Is)"
  echo "machine       $(nproc) cores; $uptime_before"
  echo "settings      runs $runs, idle $idle_seconds s, ticks $ticks every $tick_ms ms, burns $burns per run${startup_only:+, start-up only}"
} >"$out/header.txt"
cat "$out/header.txt" >&2

for ((run = 1; run <= runs; run++)); do
  "$clock" sample "$out/run$run.samples" load
  # Side by side, each first in every other run, so that neither always
  # finds the caches the other has warmed.
  if ((run % 2)); then order=(reference chip); else order=(chip reference); fi
  for part in "${order[@]}"; do
    case $part in
      reference)
        note "run $run/$runs: reference window"
        if ! run_reference "$run"; then note "run $run: reference window: incomplete"; fi
        stop_program
        ;;
      chip)
        note "run $run/$runs: with a chip"
        if ! run_with_chip "$run"; then note "run $run: with a chip: incomplete"; fi
        stop_program
        stop_sim
        ;;
    esac
  done
  [ -z "$startup_only" ] || continue
  note "run $run/$runs: no port"
  if ! run_without_port "$run"; then note "run $run: no port: incomplete"; fi
  stop_program
  note "run $run/$runs: monitor ended"
  if ! run_monitor_ended "$run"; then note "run $run: monitor ended: incomplete"; fi
  stop_program
  stop_sim
done
uptime_after=$(uptime)

# --- the table -----------------------------------------------------------------

{
  cat "$out/header.txt"
  echo "load after    $uptime_after"
  echo
  "$figures" table "$out"
} | tee "$out/table.txt"
note "logs and table in $out"
}
main "$@"; exit
