#!/usr/bin/env bash
# Builds everything and runs every suite through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
cd build
ctest --output-on-failure -j"$(nproc)"
