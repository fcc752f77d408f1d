#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the suite with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan and runs every test with them. The first memory error or
# undefined behaviour ends its test with an error, and so does a leak at exit,
# except the leaks wholly inside Qt that tests/lsan.supp names.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

BUILD_DIR=build-asan BUILD_TYPE=Debug scripts/setup.sh -DVOSTREL_ASAN=ON >/dev/null

# Leak stacks are unwound in full (Debian's Qt keeps no frame pointers), so that
# a suppression is judged on the whole path from the allocation to main().
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
cd build-asan
# One test at a time, as under ThreadSanitizer: the simulator's timed replies
# are tight for a program slowed down this much.
status=0
ctest --output-on-failure || status=$?
echo "leak suppressions used (allocations, bytes, entry):"
# One awk, not a chain of greps: a run in which no suppression matched has no
# such lines, and that is no failure.
awk '/^Suppressions used:/ { left = 20; next }
  left-- > 0 && $1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]+$/ { count[$3] += $1; bytes[$3] += $2 }
  END { for (e in count) printf "%7d %9d %s\n", count[e], bytes[e], e }' Testing/Temporary/LastTest.log
exit "$status"
