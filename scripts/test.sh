#!/usr/bin/env bash
# Builds everything; the C++ client and codec suites once more with
# ThreadSanitizer; the C++ suites and the simulator once more with
# AddressSanitizer and UndefinedBehaviorSanitizer; the fuzz targets with
# clang. Then runs every suite, the sanitized ones and the bounded fuzz runs
# included, in one CTest run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-tsan.sh build-tsan
bash scripts/build-asan.sh build-asan
bash scripts/build-fuzz.sh build-fuzz
# Line tables only (-g1) in the test tree: backtraces keep their files and
# lines, and the tree builds in about two thirds of the time that full debug
# information takes.
bash scripts/build.sh build -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DTOLV_TSAN_BUILD_DIR="$PWD/build-tsan" -DTOLV_ASAN_BUILD_DIR="$PWD/build-asan" -DTOLV_FUZZ_BUILD_DIR="$PWD/build-fuzz"
cd build
ctest --output-on-failure -j"$(nproc)"
