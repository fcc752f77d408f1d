#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that every tracked C++ file is formatted as .clang-format says; lists
# each place that is not and fails. `clang-format -i FILE` fixes a file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh git clang-format

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C++ files tracked" >&2
  exit 1
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "check-format: the files above are not formatted (clang-format -i fixes them)" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted ($(clang-format --version))"
