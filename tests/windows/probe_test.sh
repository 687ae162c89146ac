#!/usr/bin/env bash
# The probe of orvex-host.exe under Wine, on what a load on Windows does: a DLL that faults once
# it has registered its method, output, a program started while a DLL loads, the crash dialogs,
# time-outs and the time limit, and a folder named outside the ANSI code page. Wine sets
# LOCALAPPDATA itself, so the verdicts are the prefix's: each case has copies of its own, which
# no verdict is kept for.
# Usage: probe_test.sh WINE_RUN BUILD_DIR SOURCE_DIR SEGFAULTS_DLL FAULTS_REGISTERED_DLL LOOPS_DLL
#        CHATTY_DLL FORKS_DLL ERROR_MODE_DLL OUTLIVES_EXE
set -euo pipefail
wine_run=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$3" && pwd)
segfaults=$4          # a DLL that ends its process while it loads
faults_registered=$5  # one that faults once it has registered its method
loops=$6              # one whose load never returns
chatty=$7             # one that writes a MiB to standard output while it loads
forks=$8              # one that starts the command ORVEX_TEST_HELPER holds while it loads
error_mode=$9         # one that says whether crash dialogs are off where it loads
outlives=${10}        # a program that appends "alive" to a file after three seconds
. "$source_dir/tests/windows/host_script.sh"
probed() {  # probed [NAME=VALUE...] -- ARGS...: the host with its probe; $status
    local env=()
    while [[ $1 != -- ]]; do env+=("$1"); shift; done
    shift
    status=0
    env -u ORVEX_NO_PROBE ORVEX_WINE_TIMEOUT=120 "${env[@]}" "$wine_run" "$host" "$@" \
        >"$work/out" 2>"$work/err" || status=$?
    crlf <"$work/out" >"$work/out.txt"
    crlf <"$work/err" >"$work/err.txt"
}

# The probe, on a library in a folder with a name outside the ANSI code page's reach: it reads
# its arguments as the host does (UTF-16), loads the library it was given, and refuses it. Then
# the verdict holds.
unicode=$work/$(printf 'Bj\xc3\xb8rn \xe2\x82\xac \xce\xb1\xce\xb2')
mkdir -p "$unicode"
cp "$segfaults" "$unicode/crash.dll"
for attempt in probed cached; do
    probed -- --no-default-libraries --library "Z:$unicode/crash.dll" list
    [[ $status -eq 3 ]] && grep -q "crash.dll' is refused: loading it in a probe process" \
        "$work/err.txt" ||
        fail "$attempt: a crashing library under a Unicode folder: status $status, $(cat "$work/err.txt")"
done

# A library whose load the system fails after it registered its method (the fault is caught,
# and the DLL unloaded): the probe refuses it, for good; without a probe the load fails, the
# method is dropped, and the host goes on without it.
cp "$faults_registered" "$work/faults.dll"
for attempt in probed cached; do
    probed -- --no-default-libraries --library "Z:$work/faults.dll" list
    [[ $status -eq 3 ]] &&
        grep -q "faults.dll' is refused: loading it in a probe process failed after it had registered methods" "$work/err.txt" ||
        fail "$attempt: a library that faults once registered: status $status, $(cat "$work/err.txt")"
done
mkdir -p "$work/found"
cp "$faults_registered" "$work/found/faults.dll"
probed ORVEX_NO_PROBE=1 ORVEX_METHOD_PATH="Z:$work/found" -- list --long
[[ $status -eq 0 ]] && ! grep -q faultsRegistered "$work/out.txt" &&
    grep -q "(the method it had registered is dropped)" "$work/err.txt" ||
    fail "unprobed, a library that faults once registered: status $status, $(cat "$work/out.txt" "$work/err.txt")"
probed ORVEX_NO_PROBE=1 ORVEX_METHOD_PATH="Z:$work/found" -- invoke NO.ORVEX.TEST.faultsRegistered
[[ $status -eq 2 ]] && grep -q "unknown method" "$work/err.txt" ||
    fail "unprobed, the dropped method: status $status, $(cat "$work/err.txt")"
# One probe for three new libraries, with the crash dialogs off in it (not in the host); a MiB
# of output does not change a verdict; a process started while it loads ends with the probe,
# and the host does not wait for it (the host's own lives on).
mkdir -p "$work/three"
cp "$chatty" "$work/three/a-chatty.dll"
cp "$forks" "$work/three/b-forks.dll"
cp "$error_mode" "$work/three/c-error-mode.dll"
started=$SECONDS
probed ORVEX_TEST_LOADS="Z:$work/loads" ORVEX_TEST_HELPER="Z:$outlives Z:$work/alive" -- \
    --no-default-libraries --library "Z:$work/three" list
[[ $status -eq 0 && ! -s $work/err.txt ]] || fail "three new libraries: status $status, $(cat "$work/err.txt")"
listed=$(grep -v '^x*$' "$work/out.txt")  # the chatty one's MiB is the host's output too
[[ $listed == $'NO.ORVEX.TEST.chatty\nNO.ORVEX.TEST.forks\nNO.ORVEX.TEST.errorMode' ]] ||
    fail "three new libraries: listed $listed"
[[ $(crlf <"$work/loads") == $'NO.ORVEX.TEST.chatty\nNO.ORVEX.TEST.forks\nNO.ORVEX.TEST.errorMode dialogs off\nNO.ORVEX.TEST.chatty\nNO.ORVEX.TEST.forks\nNO.ORVEX.TEST.errorMode dialogs on' ]] ||
    fail "three new libraries: loaded $(cat "$work/loads")"
(( SECONDS - started < 20 )) || fail "the host waited for the probe's helper"
sleep 5
[[ $(crlf <"$work/alive") == alive ]] ||
    fail "the probe's helper outlived it, or the host's did not: $(cat "$work/alive" 2>/dev/null)"
# A time-out is not kept; a time limit that is none is said, and the default holds.
cp "$loops" "$work/loops.dll"
probed ORVEX_PROBE_SECONDS=1 -- --no-default-libraries --library "Z:$work/loops.dll" list
grep -q "did not end within 1 s" "$work/err.txt" || fail "time-out: $(cat "$work/err.txt")"
probed ORVEX_PROBE_SECONDS=2 -- --no-default-libraries --library "Z:$work/loops.dll" list
grep -q "did not end within 2 s" "$work/err.txt" || fail "time-out kept: $(cat "$work/err.txt")"
cp "$chatty" "$work/chatty.dll"
probed ORVEX_PROBE_SECONDS=1e3 -- --no-default-libraries --library "Z:$work/chatty.dll" list
[[ $status -eq 0 ]] && grep -q "ORVEX_PROBE_SECONDS is '1e3', not a whole number" "$work/err.txt" ||
    fail "ORVEX_PROBE_SECONDS=1e3: status $status, $(cat "$work/err.txt")"

echo "ok: the probe under Wine: a fault after registering, output, a program left running," \
     "crash dialogs, time-outs, the time limit, a folder the ANSI code page cannot name"
