#!/usr/bin/env bash
# Builds everything, and the C++ client and codec suites once more with
# ThreadSanitizer, then runs every suite in one CTest run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-tsan.sh build-tsan
bash scripts/build.sh build -DTOLV_TSAN_BUILD_DIR="$PWD/build-tsan"
cd build
ctest --output-on-failure -j"$(nproc)"
