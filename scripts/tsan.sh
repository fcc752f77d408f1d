#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the suite with ThreadSanitizer in build-tsan and runs every test. Fails
# on any report with a frame of the project's own code (src/, simulator/,
# tests/, or code generated from them) in any of its stacks. Reports wholly
# inside Qt or system libraries are counted and listed, not failed.
# tests/tsan.supp names only Qt's and glib's uninstrumented code.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

BUILD_DIR=build-tsan BUILD_TYPE=Debug scripts/setup.sh -DVOSTREL_TSAN=ON >/dev/null

logs=$root/build-tsan/tsan-logs
rm -rf "$logs"
mkdir -p "$logs"
# Some tests run the programs as another user; their reports must land here too.
chmod 1777 "$logs"
# exitcode=0: a report does not fail its test here; this script judges the reports.
export TSAN_OPTIONS="exitcode=0 print_suppressions=1 suppressions=$root/tests/tsan.supp log_path=$logs/tsan"
# One test at a time: slowed down several times, the simulator's timed replies
# miss their bounds when two tests share two cores.
if ! (cd build-tsan && ctest --output-on-failure >"$logs/ctest.out" 2>&1); then
  cat "$logs/ctest.out"
  echo "tsan: a test failed under ThreadSanitizer" >&2
  exit 1
fi
grep -E "tests passed|Total Test time" "$logs/ctest.out"

shopt -s nullglob
reports=("$logs"/tsan.*)
ours=$logs/ours.txt
foreign=$logs/foreign.txt
: >"$ours"
: >"$foreign"
if [ ${#reports[@]} -gt 0 ]; then
  # A frame is the project's when its file lies in the worktree, or when it has
  # no file but sits in one of the project's programs rather than a library.
  awk -v root="$root/" -v ours="$ours" -v foreign="$foreign" '
    /WARNING: ThreadSanitizer:/ { in_report = 1; text = ""; mine = 0 }
    in_report {
      text = text $0 "\n"
      if ($0 ~ /^ +#[0-9]+ /) {
        if (index($0, " " root) > 0) mine = 1
        else if ($0 ~ / <null> \([^ )]+\+0x[0-9a-f]+\)$/ && $0 !~ /\.so[.0-9]*\+0x/) mine = 1
      }
    }
    /^SUMMARY: ThreadSanitizer:/ && in_report {
      in_report = 0
      if (mine) printf "%s\n", text >> ours
      else print >> foreign
    }
  ' "${reports[@]}"
fi

own_count=$(grep -c "WARNING: ThreadSanitizer:" "$ours" || true)
foreign_count=$(wc -l <"$foreign")
echo "ThreadSanitizer: $own_count reports touching the project's code, $foreign_count wholly inside Qt or system libraries"
if [ "$foreign_count" -gt 0 ]; then
  sed -E 's/\(([^()]*\/)?([^/()]+)\+0x[0-9a-f]+\)/(\2)/' "$foreign" | sort | uniq -c | sort -rn
fi
if [ ${#reports[@]} -gt 0 ]; then
  echo "suppressions matched:"
  # One awk: reports without a matched suppression have no such lines.
  awk '/ThreadSanitizer: Matched/ { left = 100; next }
    left-- > 0 && $1 ~ /^[0-9]+$/ { n[$2] += $1 }
    END { for (s in n) printf "%7d %s\n", n[s], s }' "${reports[@]}" | sort -rn
fi
if [ "$own_count" -gt 0 ]; then
  cat "$ours"
  echo "tsan: $own_count reports touch the project's code (full text above, logs in $logs)" >&2
  exit 1
fi
