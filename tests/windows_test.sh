#!/usr/bin/env bash
# The 32-bit Windows build under Wine: the kernel's and the methods' unit tests; orvex-host.exe
# loads the method DLL, which exports nothing, registers the five methods in order with their constructor lines, and runs the
# console and instance methods as on Linux; executeDoc starts a program with texts that a
# command line could split, quoted so that they arrive byte for byte; the hello window opens on
# Qt's offscreen platform. Standard output is CRLF under Windows: lines are compared without the CR.
# Usage: windows_test.sh BUILD_DIR QT_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
qt=$(cd "$2" && pwd)
work=$(mktemp -d)
fail() { echo "FAIL: $*" >&2; exit 1; }

export WINEDEBUG=-all WINEDLLOVERRIDES='winemenubuilder.exe=d;winedbg.exe=d'
export WINEPREFIX=${WINEPREFIX:-$HOME/.cache/orvex/wine-prefix}
export WINEPATH="Z:$qt/bin;Z:/usr/lib/gcc/i686-w64-mingw32/12-posix;Z:/usr/i686-w64-mingw32/lib"
export WINEQT_FORCE_STDERR_LOGGING=1   # Wine hands QT_* variables on as WINEQT_*
unset DISPLAY
command -v wine >/dev/null || fail "wine is not installed (scripts/windows-deps)"
# The prefix, and a wine server that stays up while the tests run (a cold start per program
# would be slow, and could hold the output pipe).
if [[ ! -d $WINEPREFIX ]]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
fi
[[ -f $WINEPREFIX/system.reg ]] || fail "wineboot did not make the prefix $WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

host=$build/bin/orvex-host.exe
run() { timeout 120 wine "$host" "$@"; }
crlf() { tr -d '\r'; }

# The kernel's and the methods' unit tests, as on Linux (the loader's case is Linux-only).
for test in "kernel_test --gtest_filter=-RegistryTest.LoaderNamesThePathAndTheReason" methods_test; do
    read -r -a command <<<"$test"
    timeout 300 wine "$build/bin/${command[0]}.exe" "${command[@]:1}" >"$work/unit.log" 2>&1 ||
        { crlf <"$work/unit.log" | tail -40; fail "${command[0]} failed under Wine"; }
    passed=$(crlf <"$work/unit.log" | grep '^\[  PASSED  \]') || fail "${command[0]}: no result"
    echo "${command[0]} under Wine: ${passed#*] }"
done

# 32-bit, and a method library that exports nothing.
file "$host" | grep -q "PE32 executable" || fail "orvex-host.exe is not a 32-bit Windows program"
library=$build/lib/orvex/liborvexmethods.dll
i686-w64-mingw32-objdump -p "$library" | grep -A3 "^Number in:" |
    grep -Eq "Export Address Table[[:space:]]+00000000" || fail "the method DLL exports functions"

names=$(run list 2>"$work/err" | crlf)
expected=$'NO.ORVEX.ZEL.executeDoc\nNO.ORVEX.ZEL.getAge\nNO.ORVEX.XR.helloDialog\nNO.ORVEX.ZEL.myPrint\nNO.ORVEX.QIM.UtilExpl'
[[ $names == "$expected" ]] || fail "list gave: $names"
lifecycle=$(crlf <"$work/err")
[[ $lifecycle == $'ExecuteDoc constructor.\nmyPrint constructor.\nUtilExpl constructor.\nhelloDialog::~helloDialog()\nmyPrint destructor.\nUtilExpl destructor.' ]] ||
    fail "the life-cycle lines are: $lifecycle"

check() {  # EXPECTED ARGS...
    local expected=$1
    shift
    local got
    got=$(run "$@" 2>/dev/null | crlf) || fail "orvex-host.exe $* failed"
    [[ $got == "$expected" ]] || fail "orvex-host.exe $*: got '$got', not '$expected'"
}
check "result: 42" invoke NO.ORVEX.ZEL.getAge --int age=42
check "result: -1" invoke NO.ORVEX.ZEL.getAge --no-instance
word=$(printf 'Bl\xc3\xa5b\xc3\xa6r')
check "result: \"$word\"" invoke NO.ORVEX.ZEL.getAge --text "age=$word"
check "Zel's magnificent print function!" invoke NO.ORVEX.ZEL.myPrint
check "Heia QIM" invoke NO.ORVEX.QIM.UtilExpl
status=0
run invoke NO.ORVEX.ZEL.nothing >/dev/null 2>&1 || status=$?
[[ $status -eq 2 ]] || fail "an unknown method gave status $status, not 2"

# A registrar that fails is reported, the methods before it stay, and the host lives on.
clash=$build/tests/windows/libclash.dll
status=0
out=$(run --no-default-libraries --library "Z:$clash" --library "Z:$library" list 2>"$work/err") ||
    status=$?
[[ $status -eq 3 ]] || fail "a failing registrar gave status $status, not 3"
grep -q '"NO.ORVEX.XR.helloDialog": the name is already registered' "$work/err" ||
    fail "the failing registrar was not reported: $(crlf <"$work/err")"
grep -q "myPrint constructor" "$work/err" && fail "the registrars after the failing one ran"

# executeDoc: texts a command line would split, each arriving as it is.
recorder=$build/bin/recorder.exe
export ORVEX_RECORD="$work/record"
for document in 'two words' 'a "quoted" text' 'back\slash\' 'tail\\"' '50% & ^caret|pipe' \
                "$(printf 'Bl\xc3\xa5b\xc3\xa6rsyltet\xc3\xb8y.odt')"; do
    rm -f "$ORVEX_RECORD"
    run invoke NO.ORVEX.ZEL.executeDoc --text "application=Z:$recorder" \
        --text "document=$document" >/dev/null 2>&1 || fail "executeDoc failed"
    for _ in $(seq 100); do [[ -f $ORVEX_RECORD ]] && break; sleep 0.1; done
    [[ -f $ORVEX_RECORD ]] || fail "the recorder did not start for: $document"
    got=$(tr '\0' '\n' <"$ORVEX_RECORD" | sed -n 2p)
    [[ $got == "$document" ]] || fail "the recorder received '$got' for '$document'"
done

# The window, on Qt's offscreen platform: created and shown, and the session ends with quit.
out=$(printf 'invoke NO.ORVEX.XR.helloDialog\ninvoke NO.ORVEX.ZEL.myPrint\nquit\n' |
      WINEQT_QPA_PLATFORM=offscreen timeout 120 wine "$host" shell 2>"$work/err" | crlf) ||
    { crlf <"$work/err"; fail "the offscreen window session failed"; }
[[ $out == "Zel's magnificent print function!" ]] || fail "the window session printed: $out"
grep -q "helloDialog::~helloDialog()" "$work/err" || fail "no debug line from helloDialog"
# A real window with Qt's windows platform, drawn by Wine in an X server of its own: a real click
# on Quit hides it, and the one-shot invoke ends with the destructor's debug line.
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill "$xvfb" 2>/dev/null || true; wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
    for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
    [[ -s $work/display ]] || fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$work/display")"
    # Wine's desktop process started without a display: a new server starts one with this one.
    wineserver -k 2>/dev/null || true
    wineserver -w
    timeout 120 wine "$host" invoke NO.ORVEX.XR.helloDialog >/dev/null 2>"$work/window.err" &
    pid=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^orvex-host$' | head -n1) ||
        fail "the hello window did not appear"
    geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
    [[ $geometry == 400x200 ]] || fail "the hello window is $geometry, not 400x200"
    # Quit is at (200, 20), 100x30 inside the window.
    xdotool mousemove --window "$window" 250 35 sleep 0.3 click 1
    status=0
    wait "$pid" || status=$?
    kill "$xvfb" 2>/dev/null || true
    unset DISPLAY
    [[ $status -eq 0 ]] || { crlf <"$work/window.err"; fail "the window's invoke ended with $status"; }
    grep -q "helloDialog::~helloDialog()" "$work/window.err" || fail "no debug line after Quit"
else
    fail "Xvfb or xdotool is missing (scripts/deps installs them)"
fi
echo "ok: orvex-host.exe under Wine: list, console and instance methods, executeDoc, offscreen" \
     "and real windows"
