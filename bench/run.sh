#!/usr/bin/env bash
# What the Python binding costs on top of libtolv_sdk: the same controller
# calls made from C++ (bench_native) and from Python 3.6 (python_bench.py)
# against one tolv-sim started here, in alternating rounds, then the table of
# report.py. The simulator is stopped whatever happens. bench/README.md says
# how to read the table.
#
#   bash bench/run.sh
#
# TOLV_BUILD_DIR names the build tree (default build; configured if missing,
# built incrementally); BENCH_ROUNDS the number of rounds (default 7).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh

build_dir="${TOLV_BUILD_DIR:-build}"
rounds="${BENCH_ROUNDS:-7}"
map_side=2000
sizes=(--calls=2000 --dispatch-calls=200000 --map-side="$map_side" --map-calls=3 --repeats=5)

[[ -f "$build_dir/CMakeCache.txt" ]] || cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target bench_native pykest_tolv_sdk tolv-sim >/dev/null
python36="$(tolv_python36 "$build_dir")"
native=("$build_dir/bench/bench_native" "${sizes[@]}" --benchmark_format=json)
python=("$python36" -B bench/python_bench.py)

results="$(mktemp -d)"
sim_output="$(mktemp -d)"
step_pid=""
finish() {
    stop_process "$step_pid"
    tolv_sim_stop
    rm -rf "$results" "$sim_output"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# In the background and waited for, so that a signal to this script is acted
# on at once rather than when the step ends.
step() {  # step OUTPUT_FILE COMMAND...
    "${@:2}" >"$1" &
    step_pid=$!
    wait "$step_pid"
    step_pid=""
}

# An empty controller: the benchmarks bring their own maps.
tolv_sim_start "$build_dir" "$sim_output" --empty
export TOLV_HOST=127.0.0.1 TOLV_PORT="$tolv_sim_port" TOLV_USER=admin TOLV_PASSWORD=admin
export PYTHONPATH="$build_dir/python:python"
# malloc chooses between its heap and a mapping of its own for each large
# block by a threshold that it raises after the first large free, up to
# 32 MiB. How far depends on what the process freed before (Python frees a
# 32 MB list of cells, bench_native a 4 MB map), so each half would move maps
# under a different allocator. Fixed thresholds give both the same one.
#
# Timings: every buffer comes from the heap and stays resident, as in a
# long-running program once its buffers have grown.
export GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=268435456
for round in $(seq "$rounds"); do
    echo "round $round of $rounds: C++, then Python" >&2
    step "$results/native-timing-$round.json" "${native[@]}" --benchmark_filter='-^peak_'
    step "$results/python-timing-$round.json" "${python[@]}" timing "${sizes[@]}"
done

# Peak memory: every block of 128 KiB or more is a mapping of its own, given
# back when freed, so the peak resident size above the level before an
# operation is the large buffers that it holds at once.
export GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072
echo "peak memory: C++, then Python" >&2
step "$results/native-memory.json" "${native[@]}" --benchmark_filter='^peak_'
step "$results/python-memory.json" "${python[@]}" memory "${sizes[@]}"

"$python36" -B bench/report.py "$results" "$map_side"
