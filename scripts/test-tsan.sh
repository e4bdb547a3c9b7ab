#!/usr/bin/env bash
# Builds the C++ test suites with ThreadSanitizer into build-tsan/ (or $1) and
# runs them there. The simulator they start is built the same way; a race it
# reports makes its exit status non-zero, which the client suite checks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build_dir="${1:-build-tsan}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLV_SANITIZE_THREAD=ON >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target tolv_codec_test tolv_client_test
cd "$build_dir"
# halt_on_error: the first race fails the test that caused it.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    ctest --output-on-failure -j"$(nproc)" -L '^net$'
