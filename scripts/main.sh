#!/usr/bin/env bash
# The main job: builds what is missing, starts tolv-sim on a fresh copy of the
# sample warehouse, and runs the warehouse patrol (examples/warehouse_patrol.py)
# against it, with the live view of the vehicle (tolvkit.view) on a local
# address that it prints. The simulator and the view are stopped whatever
# happens.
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
view_pid=""
clean_up() {
    stop_process "$patrol_pid"
    stop_process "$view_pid"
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
export PYTHONPATH="$build_dir/python:$PWD/python"

# The live view, read-only on 127.0.0.1: open its address in a browser to
# watch the patrol. The patrol runs without it if it cannot start.
view_start_timeout=10
"$python36" -m tolvkit.view --controller "127.0.0.1:$tolv_sim_port" \
    >"$work_dir/view.out" 2>"$work_dir/view.err" &
view_pid=$!
if view_address="$(wait_for_output "$view_pid" "$work_dir/view.out" 's/^view on //p' "$view_start_timeout")"; then
    echo "live view on $view_address"
else
    echo "the live view did not start: $(cat "$work_dir/view.err")" >&2
fi

# In the background and waited for, so that a signal to this script is acted
# on at once rather than when the patrol ends.
TOLV_HOST=127.0.0.1 TOLV_PORT="$tolv_sim_port" "$python36" examples/warehouse_patrol.py "$picture" &
patrol_pid=$!
wait "$patrol_pid"
