#!/usr/bin/env bash
# Runs shellcheck on every script in scripts/ and bench/ and on the CI run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure-packages.sh shellcheck

scripts=(scripts/*.sh bench/*.sh .ci/run)
shellcheck "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts clean ($(shellcheck --version | sed -n 's/^version: //p'))"
