#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# vostrel-cli's bash completion, loaded into a plain bash: it offers every
# long option vostrel-cli --help lists, and the right words and files in each
# place of a command line.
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
listed=$("$cli" --help | grep -oE -- '(^|[^A-Za-z0-9-])--[a-z][a-z0-9-]*' | sed -E 's/^[^-]+//' | sort -u)
[ -n "$listed" ] || fail "vostrel-cli --help lists no long option"
for option in $listed; do
  grep -qx -- "$option" <<<"$options" || fail "the completion does not offer $option, which vostrel-cli --help lists"
done

cd "$work"
mkdir sub
touch keys.txt notes.md fw.hex

expect 'burn check identify load ports prin record update version' vostrel-cli ''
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
# Serial ports: the names the port scan takes.
ports=$(find /dev -maxdepth 1 -name 'tty[A-Za-z]*' | LC_ALL=C sort | tr '\n' ' ')
expect "${ports% }" vostrel-cli -P ''
expect "${ports% }" vostrel-cli burn keys.txt --port ''

[ "$failures" -eq 0 ] || exit 1
echo "completion: offers the $(wc -w <<<"$listed") long options of vostrel-cli --help and the right words in each place"
