#!/usr/bin/env bash
# The hello window in a real X server: orvex-host shows it, a real mouse click on Quit ends the
# session. Usage: window_e2e.sh ORVEX_HOST
set -euo pipefail

host=$1
source "$(dirname "$0")/../scripts/lib/xvfb.sh"
work=$(mktemp -d)
export XDG_CACHE_HOME=$work/cache  # the probe verdicts of the hosts it runs
# Under the address sanitizer: whole allocation stacks, so that the suppression of Qt's D-Bus
# thread's leftovers (tests/lsan.supp) can see that thread's frames.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0
host_pid=
cleanup() {
    [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null || true
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=tests/support/script.sh
. "$(dirname "${BASH_SOURCE[0]}")/support/script.sh"
on_failure() {
    for f in "$work"/*.err; do
        [[ -f $f ]] && { echo "--- $f"; cat "$f"; }
    done
}

start_xvfb "$work" || fail "no X server"

# The id of the visible hello window, waiting for it to appear.
find_window() {
    wait_for_window 20 --class orvex-host
}

# Waits for the host to end and checks its status and its destructor line.
expect_exit() {
    local status=0
    for _ in $(seq 200); do
        kill -0 "$host_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$host_pid" 2>/dev/null && fail "$1: orvex-host still runs after Quit"
    wait "$host_pid" || status=$?
    host_pid=
    [[ $status -eq 0 ]] || fail "$1: exit status $status"
    grep -qx 'helloDialog::~helloDialog()' "$work/$1.err" || fail "$1: no destructor line"
}

click_quit() {
    # Quit is at (200, 20), 100x30 inside the window. (mousemove --sync would wait for a motion
    # that never comes when the pointer is already there.)
    xdotool mousemove --window "$1" 250 35 sleep 0.1 click 1
}

# One-shot invoke: the window is 400x200, Quit ends the process with status 0.
"$host" invoke NO.ORVEX.XR.helloDialog >"$work/invoke.out" 2>"$work/invoke.err" &
host_pid=$!
window=$(find_window) || fail "invoke: no window"
[[ -n $window ]] || fail "invoke: no window"
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p')
[[ $geometry == 400x200 ]] || fail "invoke: window is $geometry, not 400x200"
click_quit "$window"
expect_exit invoke
echo "ok: invoke shows a 400x200 window and Quit ends the process"

# Shell: the window lives alongside the session; a second invoke shows the same window again.
mkfifo "$work/input"
"$host" shell <"$work/input" >"$work/shell.out" 2>"$work/shell.err" &
host_pid=$!
exec 4>"$work/input"
echo "invoke NO.ORVEX.XR.helloDialog" >&4
first=$(find_window) || fail "shell: no window"
click_quit "$first"
for _ in $(seq 100); do
    [[ -z $(xdotool search --onlyvisible --class orvex-host 2>/dev/null) ]] && break
    sleep 0.1
done
[[ -z $(xdotool search --onlyvisible --class orvex-host 2>/dev/null) ]] ||
    fail "shell: Quit did not hide the window"
kill -0 "$host_pid" 2>/dev/null || fail "shell: the session ended while reading input"
echo "invoke NO.ORVEX.XR.helloDialog" >&4
echo "invoke NO.ORVEX.ZEL.myPrint" >&4
second=$(find_window) || fail "shell: no window after the second invoke"
[[ $second == "$first" ]] || fail "shell: a new window $second, not $first"
exec 4>&-  # end of input: the session ends once the window is gone
sleep 0.2
kill -0 "$host_pid" 2>/dev/null || fail "shell: the session ended with the window visible"
click_quit "$second"
expect_exit shell
grep -qx "Zel's magnificent print function!" "$work/shell.out" || fail "shell: no myPrint line"
echo "ok: shell keeps one window, shown again by the second invoke"
