#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes the key-file decoder, the number parser and the key check with
# libFuzzer for SECONDS (default 60), starting from tests/fuzz/corpus and
# tests/fuzz/regressions. Builds with clang in build-fuzz, the core library
# included, under the fuzzer's coverage and AddressSanitizer with
# UndefinedBehaviorSanitizer. An input that breaks a property, crashes or leaks
# is kept in build-fuzz/findings/ and fails the run: add it to
# tests/fuzz/regressions/ with the fix, so that test_fuzz_replay replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi

scripts/ensure-packages.sh cmake make clang libclang-rt-14-dev qtbase5-dev
cmake -S . -B build-fuzz -DVOSTREL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz_key_text -j"$(nproc)" >/dev/null

# The inputs the fuzzer finds go to its own folder; the committed seeds are only read.
work=build-fuzz/corpus
findings=build-fuzz/findings
log=build-fuzz/fuzz.log
mkdir -p "$work" "$findings"
status=0
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  build-fuzz/tests/fuzz/fuzz_key_text -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$work" tests/fuzz/corpus tests/fuzz/regressions \
  >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  echo "fuzz: an input broke the key-file checks; it is in $findings/ (full log in $log)" >&2
  exit "$status"
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
echo "fuzz: $runs executions in $seconds s, $rate per second, no fault; corpus of $(find "$work" -type f | wc -l) inputs in $work"
