#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what Vostrel needs to build, run and test on Debian, then builds it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh cmake make g++ qtbase5-dev avrdude fonts-dejavu-core help2man groff-base \
  libqt5sql5-sqlite libqt5sql5-psql libpq-dev postgresql xvfb libx11-dev libxcb1-dev libxcb-xtest0-dev \
  pkg-config libcpp-httplib-dev chromium chromium-driver \
  qttools5-dev qttools5-dev-tools

# BUILD_DIR and BUILD_TYPE choose the build; arguments are more CMake options
# (the sanitizer scripts build apart with theirs).
build_dir="${BUILD_DIR:-build}"
build_type="${BUILD_TYPE:-RelWithDebInfo}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="$build_type" "$@"
cmake --build "$build_dir" -j"$(nproc)"
