# What the project's shell scripts share; source it. Bash only.
#
#   . scripts/lib/common.sh
#   python36="$(tolv_python36 "$build_dir")"
#   trap tolv_sim_stop EXIT
#   tolv_sim_start "$build_dir" "$work_dir" --empty    # sets tolv_sim_pid, tolv_sim_port
#
# tolv-sim listens on 127.0.0.1 on a free port; what it writes goes to
# OUTPUT_DIR/tolv-sim.out and .err.

TOLV_SIM_START_TIMEOUT=20  # s for tolv-sim to say where it listens
TOLV_STOP_TIMEOUT=10       # s for a process to end after SIGTERM, before SIGKILL
TOLV_POLL_INTERVAL=0.1     # s between two looks at tolv-sim's output

tolv_sim_pid=""
tolv_sim_port=""

# The CPython 3.6 that the build tree's module is built for.
tolv_python36() {  # tolv_python36 BUILD_DIR
    local root
    root="$(grep -E '^PYTHON36_ROOT:' "$1/CMakeCache.txt" | cut -d= -f2)"
    if [[ -z "$root" ]]; then
        echo "no PYTHON36_ROOT in $1/CMakeCache.txt: configure the build first" >&2
        return 1
    fi
    echo "$root/bin/python3.6"
}

# SIGTERM, then SIGKILL if it has not ended after TOLV_STOP_TIMEOUT s; reaps
# it. Nothing happens for an empty PID or a process that has ended.
stop_process() {  # stop_process [PID]
    [[ -n "${1:-}" ]] || return 0
    kill -TERM "$1" 2>/dev/null || true
    timeout "$TOLV_STOP_TIMEOUT" tail --pid="$1" -f /dev/null || kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# Starts the build tree's tolv-sim in the background with the options given;
# returns once it listens (tolv_sim_port), or fails with its standard error
# after TOLV_SIM_START_TIMEOUT s or when it ends first.
tolv_sim_start() {  # tolv_sim_start BUILD_DIR OUTPUT_DIR [TOLV-SIM OPTION...]
    local output="$2/tolv-sim"
    "$1/sim/server/tolv-sim" --host 127.0.0.1 --port 0 "${@:3}" >"$output.out" 2>"$output.err" &
    tolv_sim_pid=$!
    if ! tolv_sim_port="$(wait_for_output "$tolv_sim_pid" "$output.out" \
        's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$TOLV_SIM_START_TIMEOUT")"; then
        echo "tolv-sim did not start:" >&2
        cat "$output.err" >&2
        return 1
    fi
}

# Prints what the sed expression makes of FILE as soon as that is not empty;
# fails after TIMEOUT s, or once the process PID has ended without it.
wait_for_output() {  # wait_for_output PID FILE SED_EXPRESSION TIMEOUT
    local deadline=$((SECONDS + $4)) found
    while ((SECONDS < deadline)); do
        found="$(sed -n "$3" "$2" 2>/dev/null)"
        if [[ -n "$found" ]]; then
            echo "$found"
            return 0
        fi
        kill -0 "$1" 2>/dev/null || return 1
        sleep "$TOLV_POLL_INTERVAL"
    done
    return 1
}

tolv_sim_stop() {
    stop_process "$tolv_sim_pid"
    tolv_sim_pid=""
}
