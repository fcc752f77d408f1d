#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# vostrel-cli's bash completion, loaded into a plain bash: it offers every
# long option vostrel-cli --help lists, after each command (and sub-command)
# the options vostrel-cli takes there and no other, as found by trying each
# option with each command, a value only after an option that takes one, and
# the right words and files in each place of a command line.
#   cli_completion.sh COMPLETION_FILE VOSTREL_CLI
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 COMPLETION_FILE VOSTREL_CLI" >&2; exit 2; }
completion=$1
cli=$2

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC1090 # the completion under test, as the caller names it
source "$completion"
complete -p vostrel-cli >/dev/null || fail "the completion is not registered for vostrel-cli"

# What the completion offers for a command line whose last word is being
# typed, sorted, one per line.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _vostrel_cli
  if [ ${#COMPREPLY[@]} -gt 0 ]; then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort; fi
}

# EXPECTED (the offers, blank-separated, sorted) for a command line.
expect() {
  local expected=$1 actual
  shift
  actual=$(offered "$@" | tr '\n' ' ')
  actual=${actual% }
  [ "$actual" = "$expected" ] || fail "[$*] offers '$actual', expected '$expected'"
}

options=$(offered vostrel-cli --)
help=$("$cli" --help)
listed=$(grep -oE -- '(^|[^A-Za-z0-9-])--[a-z][a-z0-9-]*' <<<"$help" | sed -E 's/^[^-]+//' | sort -u)
[ -n "$listed" ] || fail "vostrel-cli --help lists no long option"
for option in $listed; do
  grep -qx -- "$option" <<<"$options" || fail "the completion does not offer $option, which vostrel-cli --help lists"
done

# The options of --help's Options block, a line each: short form (or -),
# long form, and the value's placeholder (or nothing).
option_table=$(sed -n '/^Options:/,/^$/p' <<<"$help" |
  sed -nE 's/^  (-([A-Za-z]), )?(--[a-z][a-z0-9-]*)( <([^>]*)>)?.*/\2 \3 \5/p' | sed -E 's/^ /- /')
[ "$(wc -l <<<"$option_table")" -ge 10 ] || fail "vostrel-cli --help's Options block lists too few options: $option_table"
# The commands of its Commands block, record's and job's sub-commands as
# "record summary" and "job create".
commands=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | sed -nE 's/^  ([a-z]+).*/\1/p' | sort -u)
record_subs=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | sed -nE 's/^  record ([a-z|]+).*/\1/p' | tr '|' ' ')
[ -n "$record_subs" ] || fail "vostrel-cli --help names no sub-command of record"
job_subs=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | sed -nE 's/^  job ([a-z]+).*/\1/p' | tr '\n' ' ')
[ -n "$job_subs" ] || fail "vostrel-cli --help names no sub-command of job"

# A value vostrel-cli takes for OPTION's placeholder, so that a value is
# never what it refuses (--until a date after --since's).
value_for() {
  case $2 in
  *date*) if [ "$1" = --until ]; then echo 2027-01-01; else echo 2026-01-01; fi ;;
  *olva*) echo olva ;;
  grouping) echo lot ;;
  ?*) echo "$trials/value" ;;
  esac
}

# The long options vostrel-cli takes after COMMAND, sorted: every option of
# --help is given, and each one refused (a usage error, status 2, that names
# that option alone) is taken out, until none is. Two operands are more than
# any command takes, so the run ends in a usage error and nothing is done;
# record's sub-commands, which check their options after their operand, query
# a record that is not there.
taken_by() {
  local command=$1 option status said named
  local -a base remaining=() line
  read -r -a base <<<"$command"
  if [ "${base[0]}" = record ]; then base+=(--record "$trials/none.sqlite"); else base+=(operand operand); fi
  while read -r _ option _; do
    case $option in --help | --version) ;; *) remaining+=("$option") ;; esac
  done <<<"$option_table"
  while [ ${#remaining[@]} -gt 0 ]; do
    line=("${base[@]}")
    for option in "${remaining[@]}"; do
      line+=("$option")
      if [ -n "${value_of[$option]}" ]; then line+=("${value_of[$option]}"); fi
    done
    status=0
    said=$(timeout 20 "$cli" "${line[@]}" 2>&1 >/dev/null </dev/null) || status=$?
    named=$(head -n 1 <<<"$said" | { grep -oE -- '--[a-z][a-z0-9-]*' || true; } | sort -u)
    if [ "$status" -ne 2 ] || [ "$(wc -w <<<"$named")" -ne 1 ]; then break; fi
    [[ " ${remaining[*]} " == *" $named "* ]] || break
    for option in "${!remaining[@]}"; do
      if [ "${remaining[option]}" = "$named" ]; then unset 'remaining[option]'; fi
    done
    remaining=("${remaining[@]}")
  done
  if [ ${#remaining[@]} -gt 0 ]; then printf '%s\n' "${remaining[@]}" | LC_ALL=C sort; fi
}

trials=$(mktemp -d)
trap 'rm -rf "$work" "$trials"' EXIT
declare -A value_of
while read -r _ option placeholder; do value_of[$option]=$(value_for "$option" "$placeholder"); done <<<"$option_table"
keys=()
for command in $commands; do
  if [ "$command" = record ]; then
    for sub in $record_subs; do keys+=("record $sub"); done
  elif [ "$command" = job ]; then
    for sub in $job_subs; do keys+=("job $sub"); done
  else
    keys+=("$command")
  fi
done
for key in "${keys[@]}"; do
  taken_by "$key" >"$trials/taken.$key" &
done
wait

# Long options as offered, sorted, and the short forms offered with them.
long_only() { grep -E -- '^--' | LC_ALL=C sort; }
for key in "${keys[@]}"; do
  read -r -a words <<<"$key"
  offers=$(offered vostrel-cli "${words[@]}" -)
  taken=$(cat "$trials/taken.$key")
  [ -n "$taken" ] || fail "'$key' takes no option at all: is the trial broken?"
  [ "$(wc -l <<<"$taken")" -lt "$(wc -l <<<"$option_table")" ] ||
    fail "'$key' takes every option: is the trial broken?"
  expected=$(printf '%s\n' "$taken" --help --version | LC_ALL=C sort -u)
  actual=$(long_only <<<"$offers")
  if [ "$actual" != "$expected" ]; then
    fail "after '$key' the completion offers [$(tr '\n' ' ' <<<"$actual")], vostrel-cli takes [$(tr '\n' ' ' <<<"$expected")]"
  fi
  while read -r short long _; do
    [ "$short" != - ] || continue
    short=-$short
    if [[ $'\n'$actual$'\n' == *$'\n'$long$'\n'* ]]; then
      [[ $'\n'$offers$'\n' == *$'\n'$short$'\n'* ]] || fail "after '$key' the completion offers $long without $short"
    elif [[ $'\n'$offers$'\n' == *$'\n'$short$'\n'* ]]; then
      fail "after '$key' the completion offers $short, not taken there"
    fi
  done <<<"$option_table"
done
echo "completion: each of ${#keys[@]} commands offers the options vostrel-cli takes after it"
# Before its sub-command, record (and job) offers what either of them takes.
for command in record job; do
  if [ "$command" = record ]; then subs=$record_subs; else subs=$job_subs; fi
  either=$(for sub in $subs; do cat "$trials/taken.$command $sub"; done | cat - <(printf '%s\n' --help --version) |
    LC_ALL=C sort -u)
  [ "$(offered vostrel-cli "$command" - | long_only)" = "$either" ] ||
    fail "after '$command' the completion offers [$(offered vostrel-cli "$command" - | long_only | tr '\n' ' ')], its sub-commands take [$(tr '\n' ' ' <<<"$either")]"
done

# An option's value is completed as a value, never as a command: exactly the
# options with a placeholder take one.
while read -r short long placeholder; do
  forms=("$long")
  if [ "$short" != - ]; then forms+=("-$short"); fi
  for option in "${forms[@]}"; do
    if [ -n "$placeholder" ]; then
      if offered vostrel-cli "$option" '' | grep -qx burn; then fail "after $option (which takes a value) the completion offers commands"; fi
    else
      offered vostrel-cli "$option" '' | grep -qx burn || fail "after $option (which takes no value) the completion offers no command"
    fi
  done
done <<<"$option_table"

cd "$work"
mkdir sub
touch keys.txt notes.md fw.hex

expect 'burn check identify job load ports prin record serve update version' vostrel-cli ''
expect 'burn' vostrel-cli -P /dev/ttyUSB0 --json b
expect 'burn' vostrel-cli --port=/dev/ttyUSB0 --trace - b
expect '--json' vostrel-cli --js
expect 'kirn olva' vostrel-cli --kind ''
expect 'olva' vostrel-cli --kind = o
expect '--kind=kirn' vostrel-cli --kind=k
expect 'hard soft' vostrel-cli prin ''
expect '' vostrel-cli prin soft ''
expect 'export summary' vostrel-cli record ''
expect '' vostrel-cli record summary ''
# Key files and folders first; any file when no key file matches.
expect 'keys.txt sub' vostrel-cli burn ''
expect 'keys.txt' vostrel-cli check --kind kirn k
expect 'notes.md' vostrel-cli load n
expect '' vostrel-cli burn keys.txt ''
expect '' vostrel-cli update ''
expect 'fw.hex keys.txt notes.md sub' vostrel-cli --firmware ''
expect '--firmware=fw.hex' vostrel-cli update --firmware=f
expect '- fw.hex keys.txt notes.md sub' vostrel-cli --trace ''
expect '' vostrel-cli --station ''
expect '' vostrel-cli record export --until ''
expect 'fw.hex keys.txt notes.md sub' vostrel-cli serve --token-file ''
expect '' vostrel-cli serve --listen ''
# Each command's own options, whatever comes before it.
expect '--auto' vostrel-cli -P /dev/ttyUSB0 burn --a
expect '' vostrel-cli burn --cs
expect '--csv' vostrel-cli record export --c
# The summary's groupings; a lot is the operator's to type.
expect 'day job lot operator programmer station' vostrel-cli record summary --by ''
expect '--by=programmer' vostrel-cli record summary --by=pr
expect '--by' vostrel-cli record summary --b
expect '' vostrel-cli record export --b
expect '' vostrel-cli record export --lot ''
expect '' vostrel-cli ports --k
expect '--no-auth' vostrel-cli serve --no
expect '' vostrel-cli serve --js
# Jobs: made from key files, shown and run.
mkdir jobs
touch jobs/keys.txt jobs/notes.md jobs/wo1042.json
cd jobs
expect 'create show' vostrel-cli job ''
expect 'keys.txt' vostrel-cli job create --kind kirn ''
expect 'wo1042.json' vostrel-cli job show ''
expect 'wo1042.json' vostrel-cli -P /dev/ttyUSB0 burn --auto --job ''
expect '--job=wo1042.json' vostrel-cli burn --job=w
expect '' vostrel-cli job show wo1042.json ''
expect 'keys.txt notes.md wo1042.json' vostrel-cli job create keys.txt -o ''
expect '' vostrel-cli job create --lot ''
expect '' vostrel-cli job create --quota ''
expect '--output' vostrel-cli job create --ou
expect '' vostrel-cli job show --k
expect '--job' vostrel-cli burn --auto --jo
cd ..
# Serial ports: the names the port scan takes.
ports=$(find /dev -maxdepth 1 -name 'tty[A-Za-z]*' | LC_ALL=C sort | tr '\n' ' ')
expect "${ports% }" vostrel-cli -P ''
expect "${ports% }" vostrel-cli burn keys.txt --port ''

[ "$failures" -eq 0 ] || exit 1
echo "completion: offers the $(wc -w <<<"$listed") long options of vostrel-cli --help and the right words in each place"
