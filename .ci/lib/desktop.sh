# Sourced by the steps that run a program as a person would: a private X display, and a check on
# how the program ended.
#   xvfb_start [SCREEN]        starts Xvfb (1024x768x24 unless SCREEN says) and exports DISPLAY
#   xvfb_stop                  ends it (for the caller's EXIT trap)
#   expect_status_zero PID WHAT   waits for PID and fails the step unless it ended with 0

xvfb_pid=""

xvfb_start() {
    local number
    number="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 "${1:-1024x768x24}" -nolisten tcp 3>"$number" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -s "$number" ] && break; sleep 0.1; done
    [ -s "$number" ] || { echo "Xvfb gave no display number" >&2; exit 1; }
    DISPLAY=":$(cat "$number")"
    export DISPLAY
    rm -f "$number"
}

xvfb_stop() {
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
}

expect_status_zero() {
    local status=0
    wait "$1" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "$2 ended with status $status (124: it did not end in time)" >&2
        return 1
    fi
}
