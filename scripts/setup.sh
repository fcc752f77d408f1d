#!/usr/bin/env bash
# Installs what Vostrel needs to build, run and test on Debian, then builds it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/ensure-packages.sh cmake make g++ qtbase5-dev libqt5serialport5-dev avrdude fonts-dejavu-core

build_type="${BUILD_TYPE:-RelWithDebInfo}"
cmake -S . -B build -DCMAKE_BUILD_TYPE="$build_type"
cmake --build build -j"$(nproc)"
