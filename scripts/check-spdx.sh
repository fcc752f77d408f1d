#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Lists every tracked source file whose first lines carry no SPDX licence
# identifier, and fails if there is one. Source files: C++, shell, CMake,
# bash completion, and any tracked file that starts with "#!".
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh git

# A shebang line or an editor's mode line may come first.
head_lines=3

mapfile -d '' named < <(git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc' '*.sh' '*.bash' '*.cmake' \
  'CMakeLists.txt' '*/CMakeLists.txt' '.ci/run')
mapfile -d '' everything < <(git ls-files -z)
declare -A seen=()
files=()
for f in "${named[@]}"; do
  seen[$f]=1
  files+=("$f")
done
for f in "${everything[@]}"; do
  if [ -n "${seen[$f]:-}" ] || [ ! -f "$f" ]; then continue; fi
  if head -c 2 -- "$f" | LC_ALL=C grep -qa '^#!'; then files+=("$f"); fi
done

missing=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  head -n "$head_lines" -- "$f" | grep -q 'SPDX-License-Identifier: ' || missing+=("$f")
done
if [ ${#missing[@]} -gt 0 ]; then
  printf '%s\n' "${missing[@]}"
  echo "check-spdx: ${#missing[@]} of ${#files[@]} source files lack an SPDX-License-Identifier line in their first $head_lines lines" >&2
  exit 1
fi
echo "check-spdx: ${#files[@]} source files carry an SPDX licence identifier"
