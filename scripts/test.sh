#!/bin/bash
# Installs what is missing, builds in a fresh build folder and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
rm -rf build-test
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test -j"$(nproc)"
# The fuzz targets are built with clang and each is run once over its seed corpus.
if [ -x scripts/fuzz.sh ]; then
  ./scripts/fuzz.sh --once
fi
cd build-test
ctest --output-on-failure -j"$(nproc)" --timeout 600
