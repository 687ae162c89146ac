#!/usr/bin/env bash
# The shell at a Windows console: orvex-host.exe in Wine's console on a terminal (a tmux server
# of the test's own), typed at key by key and read off the screen: the prompt, answers line by
# line, editing keys, Tab, typed non-ASCII text, the history kept between sessions, Ctrl-C at the
# prompt and while a line runs, Ctrl-Z Enter.
#
# Wine's console leaves the terminal's own signal keys on: Ctrl-C reaches Wine as SIGINT, which
# Wine gives the program as the console's Ctrl-C event, and Ctrl-Z would stop Wine as a Unix job.
# The terminal's suspend key is turned off (stty susp undef) so that Ctrl-Z reaches the console as
# a key, as on Windows. (With every signal key off, Wine's console takes Ctrl-C for the end of its
# terminal's input and reads no more.)
# Usage: console_test.sh WINE_RUN BUILD_DIR
set -euo pipefail
wine_run=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d)
# A tmux server per session: a new session on the socket of a server that is still ending would
# meet that server ("server exited unexpectedly").
sessions=0
socket=
cleanup() {
    for n in $(seq "$sessions"); do
        tmux -L "orvex-console-$$-$n" kill-server 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
screen() { tmux -L "$socket" capture-pane -p -J -S - -t shell 2>/dev/null | tr -d '\r' || true; }
# shellcheck source=tests/support/script.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/script.sh"
on_failure() {
    echo "--- the screen:"
    screen
}
unset DISPLAY LC_ALL LC_CTYPE
# Wine reads the terminal in the locale's encoding: typed non-ASCII needs a UTF-8 one.
export LANG=C.UTF-8
export ORVEX_NO_PROBE=1 ORVEX_RECORD=$work/record
host=$build/bin/orvex-host.exe
recorder=$build/bin/recorder.exe
events=$build/tests/windows/libevents.dll

local_data=$("$wine_run" winepath -u "$("$wine_run" cmd /c 'echo %LOCALAPPDATA%' | tr -d '\r')")
[[ -d $local_data ]] || fail "no folder for %LOCALAPPDATA%: '$local_data'"
history_file=${local_data%/}/orvex/history
rm -f "$history_file"

# A session: the host on a fresh console; its exit status goes to $work/status.
start() {
    rm -f "$work/status"
    [[ -z $socket ]] || tmux -L "$socket" kill-server 2>/dev/null || true
    sessions=$((sessions + 1))
    socket=orvex-console-$$-$sessions
    tmux -L "$socket" new-session -d -s shell -x 150 -y 50 \
        "stty susp undef; '$wine_run' --console '$host' shell; echo \$? >'$work/status'; sleep 600"
    wait_for "orvex>"
}
keys() { tmux -L "$socket" send-keys -t shell "$@"; }
# Waits until TEXT is on the screen COUNT times (default 1).
wait_for() {
    local text=$1 count=${2:-1}
    for _ in $(seq 300); do
        [[ $(screen | grep -cF -- "$text") -ge $count ]] && return 0
        sleep 0.1
    done
    fail "'$text' did not appear $count times"
}
# Types a line and waits for the prompt after it.
line() {
    local prompts
    prompts=$(screen | grep -cF "orvex>")
    keys -l "$1"
    keys Enter
    wait_for "orvex>" $((prompts + 1))
}
# The session's exit status, once it has ended.
status() {
    for _ in $(seq 300); do
        [[ -s $work/status ]] && { cat "$work/status"; return; }
        sleep 0.1
    done
    fail "the session did not end"
}

# The prompt; editing keys on an empty line keep the session; answers come line by line.
start
keys BSpace Left Right Up Down Home End Delete Tab Escape
sleep 0.5
line "int age 4"
line "invoke NO.ORVEX.ZEL.getAge"
screen | grep -qx "result: 4" || fail "no answer before the next prompt"
# Editing within a line: "myPrintxy", two Backspaces.
keys -l "invoke NO.ORVEX.ZEL.myPrintxy"
keys BSpace BSpace Enter
wait_for "Zel's magnificent print function!"
# Tab completes the command word and the method name.
keys -l "inv"
keys Tab
keys -l "NO.ORVEX.ZEL.getA"
keys Tab Enter
wait_for "result: 4" 2
screen | grep -q "unknown" && fail "a line was not what was typed"
# Typed non-ASCII text arrives as UTF-8.
line "text application Z:$recorder"
line "text document Bjørn æøå.txt"
line "invoke NO.ORVEX.ZEL.executeDoc"
for _ in $(seq 100); do [[ -f $ORVEX_RECORD ]] && break; sleep 0.1; done
[[ -f $ORVEX_RECORD ]] || fail "the recorder did not start"
got=$(tr '\0' '\n' <"$ORVEX_RECORD" | sed -n 5p)
[[ $got == "Bjørn æøå.txt" ]] || fail "the recorder received '$got'"
# Ctrl-C drops the line being typed.
keys -l "int age 5"
wait_for "int age 5"
keys C-c
wait_for "^C"
line "values"
screen | grep -qx "age=4" || fail "Ctrl-C did not drop the line"
# Ctrl-Z, Enter ends the input: the methods are destroyed, status 0.
keys C-z Enter
[[ $(status) == 0 ]] || fail "Ctrl-Z Enter ended with status $(status)"
wait_for "UtilExpl destructor."
grep -qxF "invoke NO.ORVEX.ZEL.getAge" "$history_file" || fail "no history in $history_file"

# The history of the last session: Up recalls its last line.
start
keys Up
wait_for "orvex> values"
keys Enter
wait_for "orvex>" 2
keys C-z Enter
[[ $(status) == 0 ]] || fail "the second session ended with status $(status)"

# Ctrl-C while a line runs: the line runs to its end, then the methods are destroyed and the
# host ends as Ctrl-C ends a program (0xC000013A; its low byte under Wine).
start
line "load Z:$events"
keys -l "invoke NO.ORVEX.TEST.events"
keys Enter
wait_for "NO.ORVEX.TEST.events"
keys C-c
[[ $(status) == 58 ]] || fail "Ctrl-C during a line ended with status $(status)"
wait_for "NO.ORVEX.TEST.events done"
wait_for "UtilExpl destructor."
[[ $(screen | tail -n +"$(screen | grep -nF 'events done' | cut -d: -f1)" | grep -cF "orvex>") -eq 0 ]] ||
    fail "a prompt after the interrupted line"

rm -f "$history_file"
echo "ok: the shell at a Windows console"
