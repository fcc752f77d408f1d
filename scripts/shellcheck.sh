#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs shellcheck on every script in scripts/, bench/ and tests/, on the
# shipped shell code (the menu entry's launcher, the bash completion) and on
# the CI run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh shellcheck

scripts=(scripts/*.sh bench/*.sh tests/*/*.sh resources/*.sh.in resources/*.bash .ci/run)
shellcheck "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts clean ($(shellcheck --version | sed -n 's/^version: //p'))"
