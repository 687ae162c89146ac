#!/usr/bin/env bash
# The hello window as a real window under Wine, with Qt's windows platform, drawn by Wine in an X
# server of its own and used with a real mouse (xdotool):
# - orvex-host.exe's one-shot invoke shows it 400 by 200; a click on Quit hides it and the invoke
#   ends with the destructor's debug line;
# - shown by window_reader.exe through the kernel as the host shows it, its field is read back
#   while Hello is held down ("Hey, you are pressing the Hello Button!") and after it is let go
#   (back to "Hey, press the Hello Button!"); a picture of the pressed window is kept in
#   BUILD_DIR/artifacts/.
# Wine's desktop takes its display from the Wine server's start, so this test has a prefix and a
# server of its own. Usage: window_test.sh WINE_RUN BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/xvfb.sh"
wine_run=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d)
export WINEPREFIX=${ORVEX_WINE_WINDOW_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/orvex/wine-prefix-window}
cleanup() {
    "$wine_run" --stop
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/support/script.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/script.sh"
on_failure() {
    for f in "$work"/*.log; do
        [[ -f $f ]] && { echo "--- $f"; tr -d '\r' <"$f"; }
    done
}
command -v Xvfb >/dev/null && command -v xdotool >/dev/null ||
    fail "Xvfb or xdotool is missing (scripts/windows-deps installs them)"

start_xvfb "$work" || fail "no X server"
"$wine_run" --start

# Waits for the visible window named $1 and prints its id.
find_window() {
    wait_for_window 60 --name "^$1\$"
}
# Waits until line $1 of file $2 is $3.
wait_line() {
    for _ in $(seq 200); do
        [[ $(tr -d '\r' <"$2" | sed -n "$1p") == "$3" ]] && return 0
        sleep 0.05
    done
    fail "line $1 of $(basename "$2") is not '$3'"
}
# Hello is at (20, 20) and Quit at (200, 20), each 100x30, inside the window.
hello=(70 35)
quit=(250 35)

# The host's one-shot invoke.
ORVEX_WINE_TIMEOUT=120 "$wine_run" --raw "$build/bin/orvex-host.exe" invoke NO.ORVEX.XR.helloDialog \
    >/dev/null 2>"$work/host.log" &
pid=$!
window=$(find_window orvex-host) && [[ -n $window ]] || fail "the host's hello window did not appear"
geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
[[ $geometry == 400x200 ]] || fail "the hello window is $geometry, not 400x200"
xdotool mousemove --window "$window" "${quit[@]}" sleep 0.3 click 1
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || fail "the window's invoke ended with $status"
grep -q "helloDialog::~helloDialog()" "$work/host.log" || fail "no debug line after Quit"
echo "ok: orvex-host.exe shows the 400x200 hello window and a click on Quit ends the invoke"

# Hello held down, then let go, with the field read back each time.
pressing="Hey, you are pressing the Hello Button!"
picture=$work/hello-pressed.png
ORVEX_WINE_TIMEOUT=120 "$wine_run" --raw "$build/bin/window_reader.exe" \
    "$build/lib/orvex/liborvexmethods.dll" "$picture" "$pressing" >"$work/reader.txt" 2>"$work/reader.log" &
pid=$!
window=$(find_window window_reader) && [[ -n $window ]] || fail "the reader's window did not appear"
wait_line 1 "$work/reader.txt" "text: Hey, press the Hello Button!"
xdotool mousemove --window "$window" "${hello[@]}" sleep 0.3 mousedown 1
wait_line 2 "$work/reader.txt" "text: $pressing"
xdotool mouseup 1
wait_line 3 "$work/reader.txt" "text: Hey, press the Hello Button!"
xdotool mousemove --window "$window" "${quit[@]}" sleep 0.3 click 1
wait_line 4 "$work/reader.txt" "hidden"
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || fail "window_reader ended with $status"
file "$picture" | grep -q "PNG image data, 400 x 200" || fail "no picture of the pressed window"
mkdir -p "$build/artifacts"
cp "$picture" "$build/artifacts/hello-pressed-windows.png"
echo "ok: Hello held down shows the pressing text, let go the first text, Quit hides the window" \
     "(picture: $build/artifacts/hello-pressed-windows.png)"
