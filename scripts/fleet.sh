#!/usr/bin/env bash
# The fleet demo: four Tolv vehicles driven by a fleet manager over VDA 5050.
# Starts a mosquitto broker of its own (a free loopback port, a generated
# configuration, no system service), tolv-sim with four vehicles in the
# sample warehouse, tolv-vda5050 serving them, and the live view of all four;
# then examples/fleet/master_control.py dispatches transport orders, pauses
# and resumes one vehicle, cancels one order and sends one vehicle to charge,
# printing what it sends and what the vehicles report. Everything it started
# is stopped at the end, whatever happens.
#
#   bash scripts/fleet.sh
#
# TOLV_BUILD_DIR names the build directory (default build); TOLV_SKIP_BUILD=1
# skips the build step. The demo's login to the simulated controllers is
# tolv-sim's development login, handed to the adapter in the environment.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/common.sh

build_dir="${TOLV_BUILD_DIR:-build}"
vehicles=4
time_scale=10          # simulated seconds per real second
start_timeout=20       # s for each process to listen
adapter="$build_dir/vda5050/tolv-vda5050"
# vda-5050-lib's checks of every message, once scripts/deps.sh installed it.
validator=tests/vda5050/node/validate.js

if [[ "${TOLV_SKIP_BUILD:-0}" != 1 ]]; then
    # CMake's progress is left out, its errors and warnings are not.
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build_dir" --target tolv-sim tolv-vda5050 pykest_tolv_sdk tolv_sim_warehouse_data -j2
fi
if [[ ! -x "$adapter" ]]; then
    echo "no adapter at $adapter: build the target tolv-vda5050 in $build_dir" \
        "(it needs libmosquitto-dev, which scripts/deps.sh installs)" >&2
    exit 1
fi
validator_arguments=()
if [[ -d tests/vda5050/node/node_modules/vda-5050-lib ]]; then
    validator_arguments=(--validator "$validator")
else
    echo "the messages go unchecked: scripts/deps.sh installs their validator (npm ci in tests/vda5050/node)" >&2
fi
python36="$(tolv_python36 "$build_dir")"

work_dir="$(mktemp -d)"
broker_pid="" adapter_pid="" view_pid=""
clean_up() {
    stop_process "$view_pid"
    stop_process "$adapter_pid"   # says OFFLINE for every vehicle first
    tolv_sim_stop
    stop_process "$broker_pid"
    rm -rf "$work_dir"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The broker, on a free port.
broker_port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
cat >"$work_dir/mosquitto.conf" <<CONF
listener $broker_port 127.0.0.1
allow_anonymous true
persistence false
log_dest none
# The adapter refuses messages over its maxMessageBytes (262144), but its MQTT
# library holds a packet whole before that: the broker refuses larger ones.
max_packet_size 263168
CONF
/usr/sbin/mosquitto -c "$work_dir/mosquitto.conf" &
broker_pid=$!
echo "mosquitto on 127.0.0.1:$broker_port"

# The vehicles: one tolv-sim, a controller per vehicle on ports of their own,
# each on a fresh copy of the sample warehouse (folder vehicle-K of the fleet).
for ((k = 1; k <= vehicles; k++)); do
    mkdir -p "$work_dir/fleet"
    cp -r "$build_dir/warehouse" "$work_dir/fleet/vehicle-$k"
done
tolv_sim_start "$build_dir" "$work_dir" --data-dir "$work_dir/fleet" --vehicles "$vehicles" \
    --time-scale "$time_scale"
wait_for_output "$tolv_sim_pid" "$work_dir/tolv-sim.out" "${vehicles}p" "$start_timeout" >/dev/null
mapfile -t controllers < <(sed -n "1,${vehicles}s/^listening on //p" "$work_dir/tolv-sim.out")
echo "tolv-sim: ${controllers[*]} (simulated time ${time_scale}x)"

# The adapter: one configuration for the fleet; the password comes from the
# environment, never from the file.
serials=()
vehicle_entries=()
for i in "${!controllers[@]}"; do
    serials+=("tolv-$((i + 1))")
    vehicle_entries+=("{\"serialNumber\": \"tolv-$((i + 1))\", \"controller\": \"${controllers[$i]}\"}")
done
cat >"$work_dir/fleet.json" <<JSON
{
  "broker": {"url": "mqtt://127.0.0.1:$broker_port"},
  "protocol": {"manufacturer": "Tolv", "version": "2.1.0"},
  "controllerLogin": {"user": "admin", "passwordEnv": "TOLV_FLEET_CONTROLLER_PASSWORD"},
  "vehicles": [$(IFS=,; echo "${vehicle_entries[*]}")]
}
JSON
TOLV_FLEET_CONTROLLER_PASSWORD=admin "$adapter" --config "$work_dir/fleet.json" \
    2>"$work_dir/adapter.err" &
adapter_pid=$!

# The live view of the four vehicles, read-only on 127.0.0.1.
view_arguments=()
for controller in "${controllers[@]}"; do view_arguments+=(--controller "$controller"); done
PYTHONPATH="$build_dir/python:$PWD/python" "$python36" -m tolvkit.view "${view_arguments[@]}" \
    >"$work_dir/view.out" 2>"$work_dir/view.err" &
view_pid=$!
if view_address="$(wait_for_output "$view_pid" "$work_dir/view.out" 's/^view on //p' "$start_timeout")"; then
    echo "live view on $view_address"
else
    echo "the live view did not start (the demo goes on without it)" >&2
fi

status=0
PYTHONPATH="$PWD/examples/fleet" /usr/bin/python3 -B examples/fleet/master_control.py \
    --broker "127.0.0.1:$broker_port" --vehicles "$(IFS=,; echo "${serials[*]}")" "${validator_arguments[@]}" || status=$?
if ((status != 0)); then
    echo "the adapter's log:" >&2
    cat "$work_dir/adapter.err" >&2
fi
exit "$status"
