#!/usr/bin/env bash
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
#                     removed afterwards; a commit without the UI trace gets
#                     it there (bench/ui_trace_hooks.patch), never committed
#   --idle-seconds S  how long each idle state is watched (default 20)
#   --ticks, --tick-ms  progress ticks of each burn and their spacing
#                     (default 70 and 20: the bar's values take 64 KIRN and
#                     37 OLVA ticks, and a burn lasts about one pause)
#   --burns K         KIRN and OLVA burns per run (default 1)
#   --startup-only    only the start-up (and its memory), for many quick runs
#   --out DIR         where the logs and the table go (default
#                     build-bench/results/<revision>-<time>)
#
# Figures and limits:
#   start-up overhead   process start -> chip label shown (UI trace), minus the
#                       two 2 s settle waits (version gate, port connection),
#                       the only mandated waits on that path; median, 60 ms
#   resident memory     VmRSS in each state (and the peak, VmHWM); worst, 40 MB
#   OLVA / KIRN burn    host time from the programmer receiving "z" to the last
#                       of the 370 switch bytes ("l" to "q" for 64 KIRN keys),
#                       against the time the bytes of that stretch (both ways)
#                       take on the wire at 115200 baud, 10 bits a byte
#                       (373 bytes, 32.4 ms; 66 bytes, 5.7 ms); worst, 0.25
#   tick -> progress    the programmer's stamp of each burn tick it sends ->
#                       the UI trace's progress line for it; p99 of all, 2 ms.
#                       Ticks sent while the monitor still sits out its pause
#                       (3 s OLVA, 4 s KIRN) wait in the port until it reads
#                       again (its first progress line), a mandated wait: they
#                       are counted apart, and Ctrl+F4 is pressed shortly
#                       before a pause ends so that most ticks come after it
#   idle CPU            utime+stime over the idle seconds (read in ns from the
#                       process's CPU clock, the sum /proc/PID/stat gives in
#                       10 ms ticks) in each monitor state; median, 0.1 %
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
  stop_window
  stop_sim
  if [ -n "$xvfb_job" ]; then
    kill "$xvfb_job" 2>/dev/null || true
    wait "$xvfb_job" 2>/dev/null || true
  fi
  if [ -n "$export_dir" ]; then rm -rf "$export_dir"; fi
  if [ -n "${work:-}" ]; then rm -rf "$work"; fi
}

record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$values"; }

# Waits up to $1 s for the command that follows to succeed, looking again
# every $poll_interval s. Each look starts processes, which compete with the
# window for the two cores: where the window is being measured, a caller sets
# a longer interval.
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

# The stamp of the first UI trace line after stamp $2 that is exactly "$3"
# (or starts with it when $4 is "prefix"); nothing if there is none.
trace_stamp() {
  [ -f "$1" ] || return 0
  awk -v since="$2" -v want="$3" -v mode="${4:-exact}" '
    $1 + 0 > since + 0 {
      line = substr($0, index($0, " ") + 1)
      if (line == want || (mode == "prefix" && substr(line, 1, length(want)) == want)) { print $1; exit }
    }' "$1"
}

# shellcheck disable=SC2317 # run by wait_until
trace_seen() { [ -n "$(trace_stamp "$@")" ]; }

# Waits for the UI trace line; prints its stamp.
await_trace() {
  local bound=$1 file=$2 since=$3 want=$4 mode=${5:-exact}
  if ! wait_until "$bound" trace_seen "$file" "$since" "$want" "$mode"; then
    note "no \"$want\" within $bound s"
    return 1
  fi
  trace_stamp "$file" "$since" "$want" "$mode"
}

now() { "$clock" now; }

# The window: $1 names the run's files, $2 is the virtual programmer's
# terminal or empty for none. Sets window_pid and window_start.
start_window() {
  local name=$1 port=$2
  local ports=()
  if [ -n "$port" ]; then ports=(--port "$port" ttyVostrelSim0); fi
  rm -f "$work/start"
  (cd "$subject" && exec "${window_env[@]}" "VOSTREL_UI_TRACE=$out/$name.trace" \
    "$repo/scripts/private-dev.sh" "${ports[@]}" -- "$clock" exec "$work/start" ./vostrel) \
    >"$out/$name.window-out" 2>"$out/$name.window-err" &
  window_job=$!
  # Its start-up is being measured and takes the two settle waits: nothing
  # from here until they are over.
  sleep 4.5
  wait_until 10 test -s "$work/start" || {
    note "the window did not start (see $out/$name.window-err)"
    return 1
  }
  read -r window_pid window_start <"$work/start"
}

stop_window() {
  [ -n "$window_job" ] || return 0
  kill "$window_job" 2>/dev/null || true
  wait "$window_job" 2>/dev/null || true
  window_job=""
}

# The virtual programmer with options "$@"; its commands go through sim_in.
# Sets sim_port.
start_sim() {
  local name=$1
  shift
  rm -f "$work/sim-in"
  mkfifo "$work/sim-in"
  "$sim" "$@" <"$work/sim-in" >"$out/$name.sim" 2>"$out/$name.sim-err" &
  sim_job=$!
  exec {sim_in}>"$work/sim-in"
  wait_until 10 test -s "$out/$name.sim" || {
    note "the virtual programmer did not start"
    return 1
  }
  sim_port=$(head -n 1 "$out/$name.sim" | cut -d ' ' -f 1)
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

# utime+stime of the window over the idle seconds, as % of one core, and its
# resident memory at the end; recorded under the state's name.
measure_idle() {
  local state=$1 run=$2
  local cpu0 cpu1 t0 t1 ticks0 ticks1
  kill -0 "$window_pid" 2>/dev/null || {
    note "the window has gone"
    return 1
  }
  cpu0=$("$clock" cpu "$window_pid")
  ticks0=$(stat_ticks "$window_pid")
  t0=$(now)
  sleep "$idle_seconds"
  cpu1=$("$clock" cpu "$window_pid")
  ticks1=$(stat_ticks "$window_pid")
  t1=$(now)
  kill -0 "$window_pid" 2>/dev/null || return 1
  record "cpu $state" "$run" "$(awk -v a="$cpu0" -v b="$cpu1" -v s="$t0" -v e="$t1" 'BEGIN { printf "%.4f", (b - a) / (e - s) * 100 }')"
  # The same from /proc/PID/stat, in its 10 ms ticks, to check the above.
  record "cpu-stat $state" "$run" "$(awk -v a="$ticks0" -v b="$ticks1" -v s="$t0" -v e="$t1" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.4f", (b - a) / hz / (e - s) * 100 }')"
  record "rss $state" "$run" "$(rss_mb "$window_pid" VmRSS)"
}

stat_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

rss_mb() { awk -v key="$2:" '$1 == key { printf "%.1f", $2 / 1024 }' "/proc/$1/status"; }

window_id() { xdotool search --onlyvisible --name '^Vostrel$' 2>/dev/null | head -n 1; }

dialog_id() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }

# shellcheck disable=SC2317 # run by wait_until
window_shown() { [ -n "$(window_id)" ]; }

# shellcheck disable=SC2317 # run by wait_until
dialog_shown() { [ -n "$(dialog_id "$1")" ]; }

focus_and_key() {
  local id=$1
  shift
  xdotool windowfocus --sync "$id" && xdotool key --clearmodifiers "$@"
}

# F2, the file dialog, the path typed, Enter; waits for the log line.
load_key_file() {
  local trace=$1 path=$2 since main dialog
  since=$(now)
  main=$(window_id)
  [ -n "$main" ] || return 1
  focus_and_key "$main" F2 || return 1
  wait_until 10 dialog_shown '^config$' || {
    note "no file dialog"
    return 1
  }
  dialog=$(dialog_id '^config$')
  xdotool windowfocus --sync "$dialog" && xdotool type --delay 2 "$path" && xdotool key Return || return 1
  await_trace 10 "$trace" "$since" "log Выбран файл $path" >/dev/null
}

# Ctrl+F4, then Yes in the question box; waits for the completion line.
burn_chip() {
  local trace=$1 done_line=$2 since main question
  since=$(now)
  main=$(window_id)
  [ -n "$main" ] || return 1
  focus_and_key "$main" ctrl+F4 || return 1
  wait_until 20 dialog_shown '^Прожиг' || {
    note "no burn question"
    return 1
  }
  question=$(dialog_id '^Прожиг')
  focus_and_key "$question" y || return 1
  # The burn's ticks are being measured: look seldom.
  local poll_interval=0.5
  await_trace 60 "$trace" "$since" "log $done_line" >/dev/null
}

# Host time of the last burn in the simulator's log $1 after stamp $2 (ms):
# from the byte named $3 received to the end of the host's bytes ($4: the
# byte so named, or "tick": the last host byte before the first tick), against
# the wire time of every byte after the first up to the last. Prints
# "host_ms wire_ms bytes".
burn_host_time() {
  awk -v since="$2" -v first="$3" -v last="$4" '
    function meaning(   i, s) { s = ""; for (i = 4; i <= NF; i++) s = s (s == "" ? "" : " ") $i; return s }
    $1 + 0 <= since + 0 { next }
    $2 != "host>sim" && $2 != "sim>host" { next }
    !started { if ($2 == "host>sim" && index(meaning(), first)) { started = 1; t0 = $1; n = 0 } ; next }
    {
      if (last == "tick" && $2 == "sim>host" && index(meaning(), "burn tick")) { done = 1; exit }
      n++
      if ($2 == "host>sim") { t1 = $1; counted = n }
      if (last != "tick" && $2 == "host>sim" && index(meaning(), last)) { done = 1; exit }
    }
    END {
      if (!done) exit 1
      printf "%.3f %.3f %d\n", t1 - t0, counted * 10 / 115200 * 1000, counted
    }' "$1"
}

# Tick -> progress latencies (ms) of the burn of kind $4 in the simulator's
# log $1 and the UI trace $2 after stamp $3 (s). The bar's value after tick i
# is the program's: 26 + 2i for OLVA, floor((i - 1) * 100 / 64) for 64 KIRN
# keys; a tick whose value the bar does not take (0, above 100) has no line.
# Ticks sent before the monitor reads again (its first progress line) waited
# in the port for its pause to end, a mandated wait: "held <ms>" lines; the
# others "live <ms>".
tick_latencies() {
  local sim_log=$1 trace=$2 since=$3 kind=$4
  awk -v since="$since" -v kind="$kind" '
    FNR == 1 { file++ }
    file == 1 {
      t = $1 / 1000
      if (t > since + 0 && $2 == "sim>host" && index($0, kind " burn tick")) tick[++n] = t
      next
    }
    $1 + 0 > since + 0 && $2 == "progress" {
      v = $3 + 0
      if (v < 1 || v > 100) next
      if (kind == "OLVA") {
        if ((v - 26) % 2) next
        i = (v - 26) / 2
      } else {
        for (i = 1; int((i - 1) * 100 / 64) < v; i++) {}
        if (int((i - 1) * 100 / 64) != v) next
      }
      if (i < 1 || i > n || (i in used)) next
      used[i] = 1
      if (!reading) reading = $1
      printf "%s %.3f\n", tick[i] < reading + 0 ? "held" : "live", ($1 - tick[i]) * 1000
    }' "$sim_log" "$trace"
}

# Waits until $3 s before the monitor's pause of $2 s ends (its last
# chip-present answer in the simulator's log $1 plus the pause), so that the
# burn that follows sends its ticks while the monitor reads, not into its pause.
await_pause_end() {
  local sim_log=$1 pause=$2 before=$3 answered wait
  local deadline=$((SECONDS + 20))
  while [ "$SECONDS" -lt "$deadline" ]; do
    answered=$(awk '$2 == "sim>host" && /chip present/ { t = $1 } END { if (t != "") printf "%.6f", t / 1000 }' "$sim_log")
    if [ -n "$answered" ]; then
      wait=$(awk -v a="$answered" -v p="$pause" -v b="$before" -v n="$(now)" 'BEGIN { printf "%.3f", a + p - b - n }')
      if awk -v w="$wait" 'BEGIN { exit !(w > 0.05) }'; then
        sleep "$wait"
        return 0
      fi
    fi
    sleep 0.2
  done
  note "no chip-present answer to time the burn by"
  return 1
}

# One burn of kind $2 (KIRN or OLVA) in run $1: key file, burn, figures.
burn_and_measure() {
  local run=$1 kind=$2 name=$3 trace=$4 since=$5 keys done_line pause first last line
  case $kind in
    KIRN) keys=kirn.txt done_line="Микросхема KIRN запрограммирована" pause=4 first="KIRN burn request" last="end of the KIRN key list" ;;
    OLVA) keys=olva.txt done_line="Микросхема OLVA запрограммирована в ПЗУ" pause=3 first="OLVA burn request" last=tick ;;
  esac
  load_key_file "$trace" "$work/keys/$keys" || return 1
  await_pause_end "$out/$name.sim" "$pause" "$press_before_pause_end" || return 1
  burn_chip "$trace" "$done_line" || return 1
  line=$(burn_host_time "$out/$name.sim" "$(awk -v s="$since" 'BEGIN { printf "%.3f", s * 1000 }')" "$first" "$last") || {
    note "no $kind burn in the programmer's log"
    return 1
  }
  record "$kind burn" "$run" "$(awk -v l="$line" 'BEGIN { split(l, f, " "); printf "%.4f", f[1] / f[2] }')"
  record "$kind burn host ms" "$run" "${line%% *}"
  tick_latencies "$out/$name.sim" "$trace" "$since" "$kind" >"$work/ticks"
  awk -v r="$run" -v k="$kind" '$1 == "live" { printf "%s\t%s\t%s\n", r, k, $2 }' "$work/ticks" >>"$tick_values"
  record "$kind ticks held by the pause" "$run" "$(grep -c '^held' "$work/ticks" || true)"
  record "$kind ticks live" "$run" "$(grep -c '^live' "$work/ticks" || true)"
}

# Start-up with a KIRN chip, idle with it, burns, idle with a silent programmer.
run_with_chip() {
  local run=$1 name="run$1-chip" trace since t_label t_q t_last_report t_a9 t_u burn
  trace=$out/$name.trace
  start_sim "$name" --chip kirn --ticks "$ticks" --tick-ms "$tick_ms" || return 1
  start_window "$name" "$sim_port" || return 1
  t_label=$(await_trace 30 "$trace" 0 "label VX-220 (KIRN)") || return 1
  record "start-up" "$run" "$(awk -v a="$window_start" -v b="$t_label" 'BEGIN { printf "%.2f", (b - a - 4) * 1000 }')"
  # Where the start-up goes: to the gate's first byte, from the version report
  # to the identification request, and from the chip's answer to the label.
  t_q=$(awk '$2 == "host>sim" && /version request/ { printf "%.6f", $1 / 1000; exit }' "$out/$name.sim")
  t_last_report=$(awk '$2 == "sim>host" && /version report/ { t = $1 / 1000 } $2 == "host>sim" && /identification request/ { printf "%.6f", t; exit }' "$out/$name.sim")
  t_a9=$(awk '$2 == "host>sim" && /identification request/ { printf "%.6f", $1 / 1000; exit }' "$out/$name.sim")
  t_u=$(awk '$2 == "sim>host" && /chip present/ { printf "%.6f", $1 / 1000; exit }' "$out/$name.sim")
  if [ -n "$t_q" ] && [ -n "$t_last_report" ] && [ -n "$t_a9" ] && [ -n "$t_u" ]; then
    record "start -> gate's first byte" "$run" "$(awk -v a="$window_start" -v b="$t_q" 'BEGIN { printf "%.2f", (b - a - 2) * 1000 }')"
    record "report -> identification" "$run" "$(awk -v a="$t_last_report" -v b="$t_a9" 'BEGIN { printf "%.2f", (b - a - 2) * 1000 }')"
    record "chip answer -> label" "$run" "$(awk -v a="$t_u" -v b="$t_label" 'BEGIN { printf "%.2f", (b - a) * 1000 }')"
  fi

  wait_until 10 window_shown || return 1
  record "rss start-up" "$run" "$(rss_mb "$window_pid" VmRSS)"
  [ -z "$startup_only" ] || return 0
  measure_idle "chip present" "$run"

  for ((burn = 1; burn <= burns; burn++)); do
    since=$(now)
    if [ "$burn" -gt 1 ]; then
      sim_command "chip kirn"
      await_trace 30 "$trace" "$since" "label VX-220 (KIRN)" >/dev/null || return 1
    fi
    burn_and_measure "$run" KIRN "$name" "$trace" "$since" || return 1
    since=$(now)
    sim_command "chip olva"
    await_trace 30 "$trace" "$since" "label VX-140 (OLVA)" >/dev/null || return 1
    burn_and_measure "$run" OLVA "$name" "$trace" "$since" || return 1
  done
  record "rss peak (VmHWM)" "$run" "$(rss_mb "$window_pid" VmHWM)"
  record "rss after burns" "$run" "$(rss_mb "$window_pid" VmRSS)"

  since=$(now)
  sim_command "silent on"
  await_trace 30 "$trace" "$since" "label " >/dev/null || return 1
  measure_idle "silent" "$run"
}

run_without_port() {
  local run=$1 name="run$1-no-port"
  start_window "$name" "" || return 1
  wait_until 10 window_shown || return 1
  sleep 1
  measure_idle "no port" "$run"
}

run_monitor_ended() {
  local run=$1 name="run$1-ended"
  start_sim "$name" --chip kirn --report 3,1,3,1,3,3,5 || return 1
  start_window "$name" "$sim_port" || return 1
  # The refusal, then the port connection opened for the commands that still
  # work, its settle wait, and the monitor's end.
  await_trace 30 "$out/$name.trace" 0 "log " prefix >/dev/null || return 1
  sleep 3
  measure_idle "monitor ended" "$run"
}

# min median max of the values on standard input.
summary() {
  sort -g | awk '{ a[NR] = $1 }
    END {
      if (NR == 0) { print "- - - 0"; exit }
      m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
      print a[1], m, a[NR], NR
    }'
}

# The p-th percentile (nearest rank) of the values on standard input.
percentile() {
  sort -g | awk -v p="$1" '{ a[NR] = $1 }
    END { if (NR == 0) { print "-"; exit } k = int(p * NR); if (k < p * NR - 1e-9) k++; if (k < 1) k = 1; print a[k] }'
}

values_of() { awk -F '\t' -v f="$1" '$1 == f { print $3 }' "$values"; }

# A row: name, unit, values on stdin summarised, the basis (median or worst)
# and the limit.
row() {
  local name=$1 unit=$2 basis=$3 limit=$4 stats min med max n value
  stats=$(summary)
  read -r min med max n <<<"$stats"
  case $basis in
    median) value=$med ;;
    worst) value=$max ;;
    *) value=$basis basis="all ticks" ;;
  esac
  awk -v name="$name" -v unit="$unit" -v min="$min" -v med="$med" -v max="$max" -v n="$n" \
    -v basis="$basis" -v value="$value" -v limit="$limit" 'BEGIN {
      ratio = "-"; verdict = ""
      if (value != "-" && limit != "-") { ratio = sprintf("%.2f", value / limit); verdict = value <= limit + 0 ? "ok" : "MISSED" }
      printf "%-34s %-6s %10s %10s %10s %3s  %-9s %8s %6s  %s\n", name, unit, min, med, max, n, basis, limit, ratio, verdict
    }'
}

tick_rows() {
  local all=$1 per_run_p99 per_run_median
  per_run_median=$(for ((r = 1; r <= runs; r++)); do awk -F '\t' -v r="$r" '$1 == r { print $3 }' "$tick_values" | summary | awk '$4 > 0 { print $2 }'; done)
  per_run_p99=$(for ((r = 1; r <= runs; r++)); do awk -F '\t' -v r="$r" '$1 == r { print $3 }' "$tick_values" | percentile 0.99 | awk '$1 != "-"'; done)
  printf '%s\n' "$per_run_median" | awk NF | row "tick -> progress, median ($all)" ms "$(cut -f 3 "$tick_values" | summary | cut -d ' ' -f 2)" -
  printf '%s\n' "$per_run_p99" | awk NF | row "tick -> progress, p99 ($all)" ms "$(cut -f 3 "$tick_values" | percentile 0.99)" 2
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

"$repo/scripts/ensure-packages.sh" cmake make g++ qtbase5-dev libqt5serialport5-dev help2man fonts-dejavu-core \
  git xvfb xdotool procps util-linux

# --- builds ----------------------------------------------------------------

# The instruments (virtual programmer, clocks) always come from this tree, so
# that both sides of a comparison are measured alike.
build=$repo/build-bench
note "building in $build (Release)"
nice -n 10 cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(vostrel-sim bench_clock)
[ -n "$rev" ] || targets+=(vostrel)
nice -n 10 cmake --build "$build" -j2 --target "${targets[@]}" >"$build/bench-build.log" 2>&1 ||
  {
    tail -n 30 "$build/bench-build.log" >&2
    exit 1
  }
sim=$build/simulator/vostrel-sim
clock=$build/bench/bench_clock

export_dir=""
# Only what this script started, each by its own id, and only while it runs.
window_job=""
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
  if [ ! -f "$export_dir/src/src/app/ui_trace.h" ]; then
    note "$label has no UI trace: adding it to the throw-away copy"
    cp "$repo/src/app/ui_trace.h" "$repo/src/app/ui_trace.cpp" "$export_dir/src/src/app/"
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
values=$out/values.tsv     # figure <tab> run <tab> value
tick_values=$out/ticks.tsv # run <tab> kind <tab> latency in ms
: >"$values"
: >"$tick_values"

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
  record "load (1 min)" "$run" "$(cut -d ' ' -f 1 /proc/loadavg)"
  note "run $run/$runs: chip present, burns, silent"
  if ! run_with_chip "$run"; then note "run $run: with a chip: incomplete"; fi
  stop_window
  stop_sim
  [ -z "$startup_only" ] || continue
  note "run $run/$runs: no port"
  if ! run_without_port "$run"; then note "run $run: no port: incomplete"; fi
  stop_window
  note "run $run/$runs: monitor ended"
  if ! run_monitor_ended "$run"; then note "run $run: monitor ended: incomplete"; fi
  stop_window
  stop_sim
done
uptime_after=$(uptime)

# --- the table -----------------------------------------------------------------

{
  cat "$out/header.txt"
  echo "load after    $uptime_after"
  echo
  printf '%-34s %-6s %10s %10s %10s %3s  %-9s %8s %6s\n' figure unit min median max n basis limit ratio
  values_of "start-up" | row "start-up overhead" ms median 60
  values_of "rss start-up" | row "resident memory, just started" MB worst 40
  for state in "no port" "silent" "chip present" "after burns" "monitor ended"; do
    values_of "rss $state" | row "resident memory, $state" MB worst 40
  done
  values_of "rss peak (VmHWM)" | row "resident memory, peak (VmHWM)" MB worst 40
  values_of "OLVA burn" | row "OLVA burn host / wire time" ratio worst 0.25
  values_of "KIRN burn" | row "KIRN burn host / wire time" ratio worst 0.25
  tick_rows "$(wc -l <"$tick_values") ticks"
  for state in "no port" "silent" "chip present" "monitor ended"; do
    values_of "cpu $state" | row "idle CPU, $state" "%core" median 0.1
  done
  echo
  echo "details (not judged)"
  values_of "start -> gate's first byte" | row "  start -> gate's first byte - 2 s" ms median -
  values_of "report -> identification" | row "  report -> identification - 2 s" ms median -
  values_of "chip answer -> label" | row "  chip answer -> label" ms median -
  values_of "OLVA burn host ms" | row "  OLVA burn host time" ms worst -
  values_of "KIRN burn host ms" | row "  KIRN burn host time" ms worst -
  for kind in OLVA KIRN; do
    awk -F '\t' -v k="$kind" '$2 == k { print $3 }' "$tick_values" | row "  tick -> progress, $kind" ms "$(awk -F '\t' -v k="$kind" '$2 == k { print $3 }' "$tick_values" | percentile 0.99)" 2
  done
  for state in "no port" "silent" "chip present" "monitor ended"; do
    values_of "cpu-stat $state" | row "  idle CPU from /proc stat, $state" "%core" median 0.1
  done
  for kind in OLVA KIRN; do
    values_of "$kind ticks live" | row "  $kind ticks read live per burn" "" median -
    values_of "$kind ticks held by the pause" | row "  $kind ticks held by the pause" "" median -
  done
  values_of "load (1 min)" | row "  load average (1 min) at each run" "" median -
} | tee "$out/table.txt"
note "logs and table in $out"
}
main "$@"; exit
