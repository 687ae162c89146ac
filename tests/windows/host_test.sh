#!/usr/bin/env bash
# orvex-host.exe under Wine as a user runs it, in what only Windows has (the end-to-end C++ test
# runs the rest under Wine too): the method DLL exports nothing and has no TLS directory; the help
# speaks of Windows; executeDoc starts a program with texts that a command line could
# split, quoted so that they arrive byte for byte; a library that cannot load is named with the
# DLL it misses; output lost on a closed standard output is reported; the hello window opens on
# Qt's offscreen platform. Standard output is CRLF under Windows: lines are compared without CRs.
# The commands of docs/windows.md for running it by hand are run as they stand.
# Usage: host_test.sh WINE_RUN BUILD_DIR SOURCE_DIR
set -euo pipefail
wine_run=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$3" && pwd)
. "$source_dir/tests/windows/host_script.sh"

# 32-bit, and a method library that exports nothing and has no TLS directory (with one, the
# system refuses DisableThreadLibraryCalls).
file "$host" | grep -q "PE32 executable" || fail "orvex-host.exe is not a 32-bit Windows program"
library=$build/lib/orvex/liborvexmethods.dll
headers=$(i686-w64-mingw32-objdump -p "$library")
grep -A3 "^Number in:" <<<"$headers" | grep -Eq "Export Address Table[[:space:]]+00000000" ||
    fail "the method DLL exports functions"
grep -Eq "^Entry 9 00000000 00000000 Thread Storage" <<<"$headers" ||
    fail "the method DLL has a TLS directory"

source "$build/tests/windows/expected/expected_methods.sh"
# What the host prints and writes for list, invoke, failing registrars and user errors is the
# end-to-end C++ test's, run under Wine too (host_e2e_test); here is what Windows has of its own.
expected=$(printf '%s\n' "${expectedMethods[@]}")

# The help speaks of this platform: its separator, its DLLs, its opener; an entry of
# ORVEX_METHOD_PATH that names nothing (here: Linux's separator) is skipped with a warning.
help=$(run --help 2>/dev/null)
for words in "separated by ';'" "whose name ends in .dll" "(default: the desktop's file associations)" \
             "the Windows desktop"; do
    [[ $help == *"$words"* ]] || fail "the help does not say: $words"
done
[[ $help != *XDG_STATE_HOME* && $help != *"X display"* ]] || fail "the help speaks of Linux"
out=$(ORVEX_METHOD_PATH='Z:\a:Z:\b' run list 2>"$work/err") || fail "list with a bad path failed"
grep -q "warning: 'Z:\\\\a:Z:\\\\b' in ORVEX_METHOD_PATH is skipped" <(crlf <"$work/err") ||
    fail "no warning for an entry that names nothing: $(crlf <"$work/err")"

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
    got=$(tr '\0' '\n' <"$ORVEX_RECORD" | sed -n 5p)
    [[ $got == "$document" ]] || fail "the recorder received '$got' for '$document'"
done

# A batch file gets each text that cmd.exe can take inside quotes as it is, and nothing else runs;
# a text it would expand or cut (%, !, a double quote, a line break) is refused with one line.
printf '@echo off\r\nsetlocal DisableDelayedExpansion\r\nset "arg=%%~1"\r\nsetlocal EnableDelayedExpansion\r\n>"%%ORVEX_RECORD%%" echo !arg!\r\n' \
    >"$work/record.bat"
# (ASCII texts: a batch file's echo writes in the console's code page.)
for document in 'two words' 'a & echo INJECTED > injected.txt' 'pipe|caret^less<more>' \
                'tail\' '(parens) and ; semicolons, commas'; do
    rm -f "$ORVEX_RECORD"
    run invoke NO.ORVEX.ZEL.executeDoc --text "application=Z:$work/record.bat" \
        --text "document=$document" >/dev/null 2>&1 || fail "executeDoc of a batch file failed"
    for _ in $(seq 100); do [[ -s $ORVEX_RECORD ]] && break; sleep 0.1; done
    got=$(crlf <"$ORVEX_RECORD" 2>/dev/null || true)
    [[ $got == "$document" ]] || fail "the batch file received '$got' for '$document'"
done
for document in '50% off' 'x" & echo INJECTED > injected.txt & rem "' 'bang!' \
                "$(printf 'two\nlines')"; do
    rm -f "$ORVEX_RECORD"
    run invoke NO.ORVEX.ZEL.executeDoc --text "application=Z:$work/record.bat" \
        --text "document=$document" >/dev/null 2>"$work/err" || fail "executeDoc failed"
    grep -q "a batch file cannot be given a text with %, !, a double quote or a line break" \
        "$work/err" || fail "'$document' was not refused: $(crlf <"$work/err")"
    sleep 0.3
    [[ ! -e $ORVEX_RECORD ]] || fail "the batch file ran for '$document'"
done
[[ ! -e injected.txt && ! -e $work/injected.txt ]] || fail "a command was injected"

# A program in the current folder is not started by a bare name.
mkdir "$work/cwd"
cp "$recorder" "$work/cwd/tool.exe"
rm -f "$ORVEX_RECORD"
(cd "$work/cwd" && run invoke NO.ORVEX.ZEL.executeDoc --text application=tool \
    --text document=x >/dev/null 2>"$work/err") || fail "executeDoc failed"
grep -q "cannot start 'tool'" "$work/err" || fail "tool: $(crlf <"$work/err")"
sleep 0.3
[[ ! -e $ORVEX_RECORD ]] || fail "tool.exe from the current folder was started"

# Libraries that cannot load: one line naming the library and why, status 3. A DLL whose own
# dependency is missing is named with the DLL it misses, not only "module not found".
mkdir "$work/libs"
printf 'this is a text file, not a DLL\n' >"$work/libs/text.dll"
head -c 3000 "$library" >"$work/libs/truncated.dll"
cp "$build/tests/windows/libneeds_ghost.dll" "$work/libs/"  # without ghost/
cp "$recorder" "$work/libs/program.dll"
# (The system's reasons are in Wine's words.)
for row in "missing.dll|: File not found" "text.dll|: not a Windows DLL" \
           "truncated.dll|: file is truncated: it needs" \
           "program.dll|: not a DLL (a program, or another kind of image)" \
           'libneeds_ghost.dll|it needs "libghost.dll", which is in none of the folders searched'; do
    file=${row%%|*} reason=${row#*|}
    status=0
    out=$(run --no-default-libraries --library "Z:$work/libs/$file" list 2>"$work/err") || status=$?
    errors=$(crlf <"$work/err")
    [[ $status -eq 3 && -z $out ]] || fail "$file: status $status, output '$out'"
    [[ $(wc -l <<<"$errors") -eq 1 ]] || fail "$file: not one error line: $errors"
    [[ $errors == *"cannot load method library 'Z:$work/libs/$file'"* && $errors == *"$reason"* ]] ||
        fail "$file: the error line is: $errors"
done

# A device is refused without being read from.
for device in COM1 NUL; do
    status=0
    out=$(run --no-default-libraries --library "$device" list 2>"$work/err") || status=$?
    [[ $status -eq 3 ]] || fail "$device: status $status"
    grep -q "cannot load method library '$device': it is a device, not a regular file" "$work/err" ||
        fail "$device: $(crlf <"$work/err")"
done

# Truncated copies of the method library, loaded after the library itself (its preferred base
# is taken, so a copy would be relocated): every cut of what the loader maps is refused.
cuts=$(python3 - "$library" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0] + 4
count, = struct.unpack_from("<H", data, pe + 2)
optional, = struct.unpack_from("<H", data, pe + 16)
end = struct.unpack_from("<I", data, pe + 20 + 60)[0]
for i in range(count):
    size, offset = struct.unpack_from("<II", data, pe + 20 + optional + 40 * i + 16)
    end = max(end, offset + size)
print(" ".join(str(n) for n in sorted({*range(4096, end, 4096), end - 512, end - 1})))
PY
)
script=""
for cut in $cuts; do
    head -c "$cut" "$library" >"$work/libs/cut-$cut.dll"
    script+="load Z:$work/libs/cut-$cut.dll"$'\n'
done
status=0
out=$(printf '%sinvoke NO.ORVEX.ZEL.myPrint\n' "$script" | run shell 2>"$work/err") || status=$?
[[ $status -eq 3 && $out == "Zel's magnificent print function!" ]] ||
    fail "truncated copies: status $status, output '$out'"
[[ $(crlf <"$work/err" | grep -c "file is truncated") -eq $(wc -w <<<"$cuts") ]] ||
    fail "truncated copies: $(crlf <"$work/err")"

# A folder's DLLs are found whatever the case of their names.
mkdir "$work/upper"
cp "$build/tests/windows/libother.dll" "$work/upper/OTHER.DLL"
out=$(run --library "Z:$work/upper" list 2>/dev/null) || true
[[ $out == *"NO.ORVEX.TEST.other"* ]] || fail "OTHER.DLL in a folder was not loaded: $out"

# The tree installed under a folder named with Latin, CJK and non-BMP characters: the default
# folder, --library, ORVEX_METHOD_PATH and the shell's load all find their libraries there.
tree="$work/$(printf 'Bl\xc3\xa5b\xc3\xa6r \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80')"
mkdir -p "$tree/bin" "$tree/lib/orvex" "$tree/$(printf '\xe6\xbc\xa2')"
cp "$host" "$build"/bin/lib*.dll "$tree/bin/"
cp "$library" "$tree/lib/orvex/"
cp "$build/tests/windows/libother.dll" "$tree/$(printf '\xe6\xbc\xa2')/"
cp "$build/tests/windows/libother.dll" "$tree/$(printf '\xc3\xbc').dll"
moved() { ORVEX_WINE_TIMEOUT=120 "$wine_run" "$tree/bin/orvex-host.exe" "$@"; }
out=$(moved list 2>/dev/null) || fail "the moved host failed"
[[ $out == "$expected" ]] || fail "the moved host lists: $out"
other=$'\nNO.ORVEX.TEST.other'
for way in "--library|Z:$tree/$(printf '\xe6\xbc\xa2')" "--library|Z:$tree/$(printf '\xc3\xbc').dll" \
           "ORVEX_METHOD_PATH|Z:$tree/$(printf '\xe6\xbc\xa2')" \
           "ORVEX_METHOD_PATH|Z:$tree/$(printf '\xc3\xbc').dll" "load|Z:$tree/$(printf '\xc3\xbc').dll"; do
    name=${way%%|*} value=${way#*|}
    case $name in
        --library) out=$(moved --library "$value" list 2>/dev/null) || true ;;
        ORVEX_METHOD_PATH) out=$(ORVEX_METHOD_PATH=$value moved list 2>/dev/null) || true ;;
        load) out=$(printf 'load %s\nlist\n' "$value" | moved shell 2>/dev/null) || true ;;
    esac
    [[ $out == "$expected$other" ]] || fail "$name $value: $out"
done

# A relative path whose full form is longer than MAX_PATH (260).
deep=$work/long
for _ in $(seq 12); do deep+=/a-folder-name-of-thirty-bytes; done
mkdir -p "$deep"
cp "$build/tests/windows/libother.dll" "$deep/"
relative=${deep#"$work"/}/libother.dll
out=$(cd "$work" && run --library "$relative" list 2>"$work/err") || true
[[ $out == "$expected$other" ]] || fail "a long relative path: $out $(crlf <"$work/err")"

# A long input from a file is read as the session uses it: memory stays flat (the process's
# resident size, sampled while it runs, stays far below the input's 400 MB).
yes 'int age 42' | head -n 36000000 >"$work/long.orvex" || true  # yes ends by SIGPIPE
printf 'invoke NO.ORVEX.ZEL.myPrint\n' >>"$work/long.orvex"
ORVEX_WINE_TIMEOUT=300 "$wine_run" "$host" shell <"$work/long.orvex" >"$work/long.out" 2>/dev/null &
session=$!
peak=0
while kill -0 "$session" 2>/dev/null; do
    for pid in $(pgrep -f 'orvex-host\.exe shell' || true); do
        rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
        if [[ -n $rss && $rss -gt $peak ]]; then peak=$rss; fi
    done
    sleep 0.2
done
wait "$session" || fail "the long session failed"
[[ $(crlf <"$work/long.out") == "Zel's magnificent print function!" ]] || fail "the long session's output"
[[ $peak -gt 0 && $peak -lt 200000 ]] || fail "a 400 MB input took $peak kB of memory"
rm -f "$work/long.orvex"

# quit while input keeps coming: the reader thread, still reading, posts nothing once the
# application is gone, and the host ends as quit says (status 0).
status=0
out=$({ printf 'invoke NO.ORVEX.ZEL.myPrint\nquit\n'; yes 'invoke NO.ORVEX.ZEL.getAge' || true; } |
      ORVEX_WINE_TIMEOUT=60 "$wine_run" "$host" shell 2>/dev/null) || status=$?
[[ $status -eq 0 && $(head -n1 <<<"$out") == "Zel's magnificent print function!" ]] ||
    fail "quit with more input coming: status $status"

# A closed standard output: what would be lost there is reported (status 1), never dropped.
status=0
ORVEX_WINE_TIMEOUT=120 "$wine_run" --raw "$host" list >&- 2>"$work/err" || status=$?
[[ $status -eq 1 ]] && grep -q "cannot write standard output" "$work/err" ||
    fail "list with standard output closed: status $status, errors: $(crlf <"$work/err")"

# The window, on Qt's offscreen platform: created and shown, and the session ends with quit.
out=$(printf 'invoke NO.ORVEX.XR.helloDialog\ninvoke NO.ORVEX.ZEL.myPrint\nquit\n' |
      WINEQT_QPA_PLATFORM=offscreen ORVEX_WINE_TIMEOUT=120 "$wine_run" "$host" shell 2>"$work/err") ||
    { crlf <"$work/err"; fail "the offscreen window session failed"; }
[[ $out == "Zel's magnificent print function!" ]] || fail "the window session printed: $out"
grep -q "helloDialog::~helloDialog()" "$work/err" || fail "no debug line from helloDialog"
# The Windows page's commands, verbatim, from the source folder, when this is the build they name.
if [[ $build == "$source_dir/build/windows" ]]; then
    . "$source_dir/tests/doc_blocks.sh"
    shown=0 pending=""
    while IFS= read -r -d '' block; do
        marker=${block%%$'\n'*}
        body=${block#*$'\n'}
        if [[ $marker == "run: windows" ]]; then
            pending=$(cd "$source_dir" && bash -euo pipefail -c "$body" 2>/dev/null) ||
                fail "docs/windows.md: a command failed: $body"
            shown=$((shown + 1))
        elif [[ $marker == output && $shown -gt 0 ]]; then
            [[ $pending == "${body%$'\n'}" ]] ||
                fail "docs/windows.md: the output differs"$'\n'"--- shown:"$'\n'"$body"$'\n'"--- got:"$'\n'"$pending"
        fi
    done < <(doc_blocks "$source_dir/docs/windows.md")
    [[ $shown -gt 0 ]] || fail "docs/windows.md has no Windows commands"
fi
echo "ok: orvex-host.exe under Wine: list, console and instance methods, a failing registrar," \
     "executeDoc, libraries that cannot load, a closed output, the offscreen window"
