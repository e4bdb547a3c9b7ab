#!/usr/bin/env bash
# Builds the C++ codec, engine and client suites, and the simulator, with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (or $1).
# The main tree's CTest runs them, and the Python end-to-end suites against
# that simulator, when configured with -DTOLV_ASAN_BUILD_DIR pointing here
# (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build_dir="${1:-build-asan}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLV_SANITIZE_ADDRESS=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target tolv_codec_test tolv_sim_engine_tests tolv_client_test tolv-sim
