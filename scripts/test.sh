#!/bin/bash
# Installs what is missing, builds in a fresh build folder and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
rm -rf build-test
# A compiler cache, where the machine has one, makes a fresh build cheap after the first.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test -j"$(nproc)"
# The fuzz targets are built with clang and each is run once over its seed corpus.
if [ -x scripts/fuzz.sh ]; then
  ./scripts/fuzz.sh --once
fi
cd build-test
ctest --output-on-failure -j"$(nproc)" --timeout 600
