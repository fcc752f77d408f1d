#!/usr/bin/env bash
# Builds the suite with ThreadSanitizer, runs every test program and checks
# that no report lands on the shared link state. Debian's Qt is not
# instrumented, so reports inside Qt's own event queue and thread teardown
# remain; they are counted, not failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null
cmake -S . -B build-tsan -DVOSTREL_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-tsan -j"$(nproc)" >/dev/null
logs=$(mktemp -d)
cd build-tsan/tests
for t in */test_*; do
  [ -f "$t" ] && [ -x "$t" ] || continue
  QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="exitcode=0 suppressions=$PWD/../../tests/tsan.supp log_path=$logs/$(basename "$t")" \
    "./$t" >"$logs/$(basename "$t").out" 2>&1 || { echo "$t failed"; tail -5 "$logs/$(basename "$t").out"; exit 1; }
done
reports=$(cat "$logs"/test_*.[0-9]* 2>/dev/null | grep -c "WARNING: ThreadSanitizer" || true)
# A report on the link state has a frame of link_state.h or hand_over.cpp on top of an access.
on_state=$(cat "$logs"/test_*.[0-9]* 2>/dev/null | grep -c -E "#0 [^ ]* .*(link_state\.h|hand_over\.cpp)" || true)
echo "ThreadSanitizer: $reports reports in Qt's internals, $on_state on the shared link state (logs in $logs)"
[ "$on_state" -eq 0 ]
