#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (or $1). The main tree's CTest
# runs each for a bounded time when configured with -DTOLV_FUZZ_BUILD_DIR
# pointing here (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build_dir="${1:-build-fuzz}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DTOLV_FUZZ=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target tolv_fuzz_targets
