#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Each program's manual page is there, made from this version, and lists
# every option its --help lists; the window's page names the files it reads
# from its working folder and the environment variables it reads. Rendered
# as man shows it, the page's SYNOPSIS holds each usage line of --help (and
# DESCRIPTION none), and its EXAMPLES one example a line, as --help has them.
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
command -v groff >/dev/null || { echo "groff is needed to render the pages (package groff-base)" >&2; exit 2; }
# The page as man shows it, on lines too wide to break; one blank between words.
rendered() { zcat -- "$1" | groff -man -Tascii -rLL=250n -P-cbou 2>/dev/null | sed -E 's/[[:space:]]+/ /g; s/^ //; s/ $//'; }
# The lines of a section of a rendered page (headings stand at the left margin).
section() { awk -v name="$1" '$0 == name { on = 1; next } on && /^[A-Z]/ { exit } on && NF'; }
# The lines of --help that go with a heading ("Usage", "Examples"): from it to
# the first blank or unindented line, one blank between words, the heading
# and "or:" taken off.
help_block() {
  awk -v heading="$1:" '
    found && (/^$/ || /^[^ ]/) { exit }
    index($0, heading) == 1 { found = 1; $0 = substr($0, length(heading) + 1); if ($0 ~ /^ *$/) next }
    found' | sed -E 's/^[[:space:]]*(or:)?//; s/[[:space:]]+/ /g; s/^ //; s/ $//'
}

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

  shown=$(rendered "$page")
  synopsis=$(section SYNOPSIS <<<"$shown")
  description=$(section DESCRIPTION <<<"$shown")
  usage=$("$program" --help | help_block Usage)
  [ -n "$usage" ] || fail "$name --help has no Usage line"
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    grep -qxF -- "$line" <<<"$synopsis" || fail "$name.1: SYNOPSIS lacks the usage line '$line' of --help: $synopsis"
    if grep -qF -- "$line" <<<"$description"; then fail "$name.1: the usage line '$line' is under DESCRIPTION"; fi
  done <<<"$usage"
  examples=$("$program" --help | help_block Examples)
  if [ -n "$examples" ]; then
    shown_examples=$(section EXAMPLES <<<"$shown")
    while IFS= read -r line; do
      grep -qxF -- "$line" <<<"$shown_examples" ||
        fail "$name.1: EXAMPLES does not show '$line' on a line of its own: $(head -c 300 <<<"$shown_examples")"
    done <<<"$examples"
    echo "$name.1: SYNOPSIS holds the $(wc -l <<<"$usage") usage line(s), EXAMPLES shows $(wc -l <<<"$examples") examples a line each"
  else
    echo "$name.1: SYNOPSIS holds the $(wc -l <<<"$usage") usage line(s)"
  fi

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
