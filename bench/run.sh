#!/usr/bin/env bash
# The project's speed and memory against the physical floor, and what the
# Python binding costs on top of libtolv_sdk, against tolv-sim started
# here. Every round runs each measure of the project right after its floor
# (bench_floor: bare loopback TCP with the same message sizes) and the same
# calls from C++ (bench_native) and Python (python_bench.py); then the memory
# steps run once. Prints the binding table of report.py and ends with the
# goal table of goal_report.py. The simulators are stopped whatever happens.
# bench/README.md says how to read both.
#
#   bash bench/run.sh
#   BENCH_QUICK=1 bash bench/run.sh     # fewer rounds, sizes and calls
#
# TOLV_BUILD_DIR names the build tree (default build; configured if missing,
# built incrementally); BENCH_ROUNDS overrides the number of rounds;
# BENCH_RESULTS names a folder that keeps every step's raw JSON (default: a
# temporary one, removed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh

build_dir="${TOLV_BUILD_DIR:-build}"
if [[ "${BENCH_QUICK:-0}" == 1 ]]; then
    rounds="${BENCH_ROUNDS:-3}"
    binding_sizes=(--calls=1000 --dispatch-calls=100000 --map-calls=2 --repeats=3)
    map_sides=(512 1024 2048)
    pose_exchanges=2000
    map_transfers=5
    write_repeats=2
    event_series=2
    rss_calls=100000
    rss_fetches=200
else
    rounds="${BENCH_ROUNDS:-7}"
    binding_sizes=(--calls=2000 --dispatch-calls=200000 --map-calls=3 --repeats=5)
    map_sides=(512 1024 2048 4096)
    pose_exchanges=5000
    map_transfers=7
    write_repeats=3
    event_series=5
    rss_calls=1000000
    rss_fetches=1000
fi
binding_map_side=2000
binding_sizes+=(--map-side="$binding_map_side")
write_side=2048        # 4 M cells
events_per_series=100000  # the most the simulator sends for one request
rss_fetch_side=1024

[[ -f "$build_dir/CMakeCache.txt" ]] || cmake -S . -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j2 --target bench_native bench_floor pykest_tolv_sdk tolv-sim >/dev/null
python36="$(tolv_python36 "$build_dir")"
native=("$build_dir/bench/bench_native" "${binding_sizes[@]}" --benchmark_format=json)
floor=("$build_dir/bench/bench_floor")
python=("$python36" -B)

results="${BENCH_RESULTS:-}"
keep_results=1
if [[ -z "$results" ]]; then
    results="$(mktemp -d)"
    keep_results=0
fi
mkdir -p "$results"
sim_pid="" event_sim_pid=""
step_pid=""
finish() {
    stop_process "$step_pid"
    stop_process "$sim_pid"
    stop_process "$event_sim_pid"
    ((keep_results)) || rm -rf "$results"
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

# Empty controllers: the benchmarks bring their own maps, and nothing goes to
# disk. Timings and memory use a simulator of their own: test control
# journals every request's parameters, a copy of every map sent.
mkdir -p "$results/sim" "$results/event-sim"
tolv_sim_start "$build_dir" "$results/sim" --empty
sim_pid="$tolv_sim_pid" port="$tolv_sim_port"
tolv_sim_start "$build_dir" "$results/event-sim" --empty --test-control
event_sim_pid="$tolv_sim_pid" event_port="$tolv_sim_port"
control_port="$(wait_for_output "$event_sim_pid" "$results/event-sim/tolv-sim.out" \
    's/^test control on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$TOLV_SIM_START_TIMEOUT")"
export TOLV_HOST=127.0.0.1 TOLV_PORT="$port" TOLV_USER=admin TOLV_PASSWORD=admin
export PYTHONPATH="$build_dir/python:python"

echo "message sizes of real exchanges" >&2
step "$results/wire.json" "${python[@]}" bench/wire_sizes.py --sides "${map_sides[@]}"
wire_size() {  # wire_size KIND [SIDE] DIRECTION: bytes of one message, from wire.json
    "$python36" -c 'import json, sys
sizes = json.load(open(sys.argv[1]))
for key in sys.argv[2:]:
    sizes = sizes[key]
print(sizes)' "$results/wire.json" "$@"
}
floor_exchange() {  # floor_exchange OUTPUT_FILE EXCHANGES KIND [SIDE]
    step "$1" "${floor[@]}" --request="$(wire_size "${@:3}" request)" --response="$(wire_size "${@:3}" response)" \
        --exchanges="$2"
}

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
    echo "round $round of $rounds: binding C++, then Python" >&2
    step "$results/native-timing-$round.json" "${native[@]}" --benchmark_filter='-^peak_'
    step "$results/python-timing-$round.json" "${python[@]}" bench/python_bench.py timing "${binding_sizes[@]}"

    echo "round $round of $rounds: floors and project" >&2
    floor_exchange "$results/floor-pose-$round.json" "$pose_exchanges" pose
    step "$results/project-pose-$round.json" "${python[@]}" bench/project_bench.py pose --exchanges="$pose_exchanges"
    for side in "${map_sides[@]}"; do
        floor_exchange "$results/floor-get-$side-$round.json" "$map_transfers" get "$side"
        floor_exchange "$results/floor-send-$side-$round.json" "$map_transfers" send "$side"
    done
    step "$results/project-maps-$round.json" "${python[@]}" bench/project_bench.py maps --sides "${map_sides[@]}" \
        --transfers="$map_transfers"
    step "$results/project-write-data-$round.json" "${python[@]}" bench/project_bench.py write-data \
        --side="$write_side" --repeats="$write_repeats"
    step "$results/events-$round.json" "${python[@]}" bench/event_rate.py --port="$event_port" \
        --series="$event_series" --count="$events_per_series" --control-port="$control_port"
done

# Peak memory: every block of 128 KiB or more is a mapping of its own, given
# back when freed, so the peak resident size above the level before an
# operation is the large buffers that it holds at once, and a resident size
# that keeps growing is memory that is kept.
export GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072
echo "memory: binding peaks, C++ then Python; resident-size growth" >&2
step "$results/native-memory.json" "${native[@]}" --benchmark_filter='^peak_'
step "$results/python-memory.json" "${python[@]}" bench/python_bench.py memory "${binding_sizes[@]}"
step "$results/rss.json" "${python[@]}" bench/rss_growth.py --calls="$rss_calls" --fetches="$rss_fetches" \
    --fetch-side="$rss_fetch_side" --controller-pid="$sim_pid"

"$python36" -B bench/report.py "$results" "$binding_map_side"
echo
"$python36" -B bench/goal_report.py "$results" "$rss_calls" "$rss_fetches" "$rss_fetch_side"
