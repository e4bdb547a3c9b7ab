#!/usr/bin/env bash
# Builds the C++ client and codec suites, and the simulator they start, with
# ThreadSanitizer into build-tsan/ (or $1). The main tree's CTest runs them
# when configured with -DTOLV_TSAN_BUILD_DIR pointing here (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build_dir="${1:-build-tsan}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLV_SANITIZE_THREAD=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target tolv_codec_test tolv_client_test
