#!/usr/bin/env bash
# The main job: builds what is missing, starts tolv-sim on a fresh copy of the
# sample warehouse, and runs the warehouse patrol (examples/warehouse_patrol.py)
# against it. The simulator is stopped whatever happens.
#
#   bash scripts/main.sh [PICTURE]     PICTURE defaults to <build>/patrol.png
#
# TOLV_BUILD_DIR names the build directory (default build); TOLV_SKIP_BUILD=1
# skips the build step, for a tree that is already built.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${TOLV_BUILD_DIR:-build}"
picture="${1:-$build_dir/patrol.png}"
# Simulated seconds per real second: the patrol takes about five minutes of
# the vehicle's time.
time_scale=25
tick_rate=100

if [[ "${TOLV_SKIP_BUILD:-0}" != 1 ]]; then
    bash scripts/build.sh "$build_dir"
fi
python36="$(grep -E '^PYTHON36_ROOT:' "$build_dir/CMakeCache.txt" | cut -d= -f2)/bin/python3.6"
simulator="$build_dir/sim/server/tolv-sim"

work_dir="$(mktemp -d)"
sim_pid=""
patrol_pid=""
clean_up() {
    if [[ -n "$patrol_pid" ]] && kill -0 "$patrol_pid" 2>/dev/null; then
        kill -TERM "$patrol_pid"
        wait "$patrol_pid" 2>/dev/null || true
    fi
    if [[ -n "$sim_pid" ]] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid"
        for _ in $(seq 50); do
            kill -0 "$sim_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work_dir"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A fresh copy, so that every run starts from the same warehouse. Its
# parameters file makes the battery drain fast enough that the patrol has to
# charge on the way.
cp -r "$build_dir/warehouse" "$work_dir/warehouse"
cp examples/patrol_parameters.json "$work_dir/warehouse/parameters.json"

"$simulator" --host 127.0.0.1 --port 0 --data-dir "$work_dir/warehouse" \
    --time-scale "$time_scale" --tick-rate "$tick_rate" >"$work_dir/sim.out" 2>"$work_dir/sim.err" &
sim_pid=$!

port=""
for _ in $(seq 100); do
    port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work_dir/sim.out")"
    [[ -n "$port" ]] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ -z "$port" ]]; then
    echo "tolv-sim did not start:" >&2
    cat "$work_dir/sim.err" >&2
    exit 1
fi
echo "tolv-sim on 127.0.0.1:$port, simulated time ${time_scale}x"

# In the background and waited for, so that a signal to this script is acted
# on at once rather than when the patrol ends.
TOLV_HOST=127.0.0.1 TOLV_PORT="$port" PYTHONPATH="$build_dir/python:$PWD/python" \
    "$python36" examples/warehouse_patrol.py "$picture" &
patrol_pid=$!
wait "$patrol_pid"
