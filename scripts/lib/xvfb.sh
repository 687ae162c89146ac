# An X server of the script's own (Xvfb), for scripts that show real windows. Source it.

# start_xvfb FOLDER [SCREEN]: starts Xvfb on the first free display number, with its log in
# FOLDER, waits until it answers (up to two minutes) and exports DISPLAY (for X11 alone:
# WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset).
# SCREEN is WIDTHxHEIGHTxDEPTH, 1024x768x24 by default. stop_xvfb ends it.
start_xvfb() {
    local folder=$1 screen=${2:-1024x768x24} display
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$folder/display" 2>"$folder/xvfb.log" &
    XVFB_PID=$!
    # Waited for, however loaded the machine: the display number once the server has it, then
    # an answer to a request (a client that connects before that is refused).
    for _ in $(seq 1200); do
        display=$(head -n1 "$folder/display" 2>/dev/null || true)
        [[ -n $display ]] && DISPLAY=":$display" xdotool getdisplaygeometry >/dev/null 2>&1 && break
        display=
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [[ -z $display ]]; then
        echo "Xvfb did not start or does not answer:" >&2
        cat "$folder/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$display"
    unset WAYLAND_DISPLAY QT_QPA_PLATFORM
}

# wait_for_window SECONDS SEARCH...: prints the id of the first visible window that
# `xdotool search SEARCH...` finds, asking again until one appears, for up to SECONDS. A window
# that goes while a search walks the windows ends that search with an X error (BadWindow); the
# next one asks anew.
wait_for_window() {
    local seconds=$1 id
    shift
    for _ in $(seq $((seconds * 10))); do
        id=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n1) || true
        if [[ -n $id ]]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

stop_xvfb() {
    if [[ -n ${XVFB_PID-} ]]; then
        kill "$XVFB_PID" 2>/dev/null || true
    fi
}
