#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Each program's manual page is there, made from this version, and lists
# every option its --help lists; the window's page names the files it reads
# from its working folder and the environment variables it reads.
#   man_pages.sh MAN_DIR VERSION PROGRAM...
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 MAN_DIR VERSION PROGRAM..." >&2; exit 2; }
man_dir=$1
version=$2
shift 2

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Options as --help writes them: a dash or two and a letter, not inside a
# hyphenated word.
options_in() { grep -oE -- '(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[^-]+//' | sort -u; }
# The page's text with roff's font changes and escaped dashes undone.
page_text() { zcat -- "$1" | sed -e 's/\\f[BIRP]//g' -e 's/\\f(CW//g' -e 's/\\-/-/g'; }
has_word() { grep -qE -- "(^|[^A-Za-z0-9-])$1([^A-Za-z0-9-]|\$)"; }

for program in "$@"; do
  name=$(basename "$program")
  page=$man_dir/$name.1.gz
  if [ ! -s "$page" ]; then
    fail "no manual page $page"
    continue
  fi
  text=$(page_text "$page")
  grep -qE "^\.TH \"?${name^^}\"? \"?1\"? .*\"$name $version\"" <<<"$text" ||
    fail "$name.1: its header names no '$name $version': $(grep '^\.TH' <<<"$text")"
  count=0
  while IFS= read -r option; do
    count=$((count + 1))
    has_word "$option" <<<"$text" || fail "$name.1 lacks $option, which $name --help lists"
  done < <("$program" --help | options_in)
  [ "$count" -ge 2 ] || fail "$name --help lists $count options"
  echo "$name.1: all $count options of --help"

  if [ "$name" = vostrel ]; then
    for section in FILES ENVIRONMENT; do
      grep -q "^\.SH $section" <<<"$text" || fail "$name.1 has no $section section"
    done
    for word in Merkan.ico avrdude.conf firmware.hex VOSTREL_UI_TRACE QT_XCB_GL_INTEGRATION \
      DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR QT_QPA_PLATFORM; do
      grep -qF -- "$word" <<<"$text" || fail "$name.1 does not mention $word"
    done
  fi
done

[ "$failures" -eq 0 ] || exit 1
echo "manual pages: $# pages list their programs' options"
