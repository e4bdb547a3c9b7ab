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
. scripts/lib/common.sh

build_dir="${TOLV_BUILD_DIR:-build}"
picture="${1:-$build_dir/patrol.png}"
# Simulated seconds per real second: the patrol takes about five minutes of
# the vehicle's time.
time_scale=25
tick_rate=100

if [[ "${TOLV_SKIP_BUILD:-0}" != 1 ]]; then
    bash scripts/build.sh "$build_dir"
fi
python36="$(tolv_python36 "$build_dir")"

work_dir="$(mktemp -d)"
patrol_pid=""
clean_up() {
    stop_process "$patrol_pid"
    tolv_sim_stop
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

tolv_sim_start "$build_dir" "$work_dir" --data-dir "$work_dir/warehouse" \
    --time-scale "$time_scale" --tick-rate "$tick_rate"
echo "tolv-sim on 127.0.0.1:$tolv_sim_port, simulated time ${time_scale}x"

# In the background and waited for, so that a signal to this script is acted
# on at once rather than when the patrol ends.
TOLV_HOST=127.0.0.1 TOLV_PORT="$tolv_sim_port" PYTHONPATH="$build_dir/python:$PWD/python" \
    "$python36" examples/warehouse_patrol.py "$picture" &
patrol_pid=$!
wait "$patrol_pid"
