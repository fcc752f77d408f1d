#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# --version prints "<program> <version>" and --help a usage text, both on
# standard output with status 0, for each program; the window answers them
# before Qt starts, so with no display.
#   program_options.sh VERSION PROGRAM...
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 VERSION PROGRAM..." >&2; exit 2; }
version=$1
shift

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for program in "$@"; do
  name=$(basename "$program")
  for option in --version --help; do
    status=0
    # A platform that cannot start here: only an answer before Qt gets through.
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" "$option" >"$work/out" 2>"$work/err" ||
      status=$?
    [ "$status" -eq 0 ] || fail "$name $option: exit status $status: $(head -n 3 "$work/err")"
    case $option in
    --version)
      [ "$(cat "$work/out")" = "$name $version" ] || fail "$name --version printed '$(cat "$work/out")'"
      ;;
    --help)
      grep -q "^Usage: $name " "$work/out" || fail "$name --help has no line 'Usage: $name ...'"
      for listed in --help --version; do
        grep -q -- "$listed" "$work/out" || fail "$name --help does not list $listed"
      done
      ;;
    esac
  done
done

[ "$failures" -eq 0 ] || exit 1
echo "program options: $# programs answer --help and --version"
