#!/usr/bin/env bash
# orvex-host.exe under Wine on the paths Windows reads its own way: folders too long for MAX_PATH,
# names of devices and of streams, the current folder (never searched for a DLL, a program or a
# document), batch files however they are named, and the environment in its wide form.
# Usage: paths_test.sh WINE_RUN BUILD_DIR SOURCE_DIR LOADS_BY_NAME_DLL
set -euo pipefail
wine_run=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$3" && pwd)
loads_by_name=$4  # loads orvex_planted.dll by its bare name, and says whether it was found
. "$source_dir/tests/windows/host_script.sh"

library=$build/lib/orvex/liborvexmethods.dll
one=$build/tests/windows/libevents.dll  # a library of one method that loads quietly
recorder=$build/bin/recorder.exe
# A folder under $work whose Windows form ("Z:...") has at least $1 characters.
deepFolder() {
    local folder=$work/deep
    while (( ${#folder} + 2 < $1 )); do folder+=/a-folder-name-of-thirty-chars; done
    mkdir -p "$folder"
    echo "$folder"
}

# Folders of 260 characters and more are read, named by --library and on ORVEX_METHOD_PATH;
# and so is the default folder of a host installed that deep.
deep=$(deepFolder 270)
cp "$one" "$deep/"
out=$(run --no-default-libraries --library "Z:$deep" list 2>"$work/err") ||
    fail "--library with a long folder: $(crlf <"$work/err")"
[[ $(crlf <<<"$out") == NO.ORVEX.TEST.events ]] || fail "--library with a long folder lists: $out"
out=$(run --no-default-libraries --library "Z:$deep\\" list 2>"$work/err") ||
    fail "--library with a long folder and a separator at its end: $(crlf <"$work/err")"
[[ $(crlf <<<"$out") == NO.ORVEX.TEST.events ]] || fail "--library 'FOLDER\\' lists: $out"
out=$(ORVEX_METHOD_PATH="Z:$deep" run list 2>"$work/err") ||
    fail "a long folder on ORVEX_METHOD_PATH: $(crlf <"$work/err")"
[[ $(crlf <<<"$out") == *NO.ORVEX.TEST.events ]] || fail "a long folder on ORVEX_METHOD_PATH lists: $out"
tree=$(deepFolder 252)
mkdir -p "$tree/bin" "$tree/lib/orvex"
cp "$host" "$build"/bin/lib*.dll "$tree/bin/"
cp "$library" "$tree/lib/orvex/"
out=$(ORVEX_WINE_TIMEOUT=120 "$wine_run" "$tree/bin/orvex-host.exe" list 2>"$work/err") ||
    fail "a host installed deep: $(crlf <"$work/err")"
[[ $(crlf <<<"$out") == *NO.ORVEX.QIM.UtilExpl ]] || fail "a host installed deep lists: $out"

# A DLL named as a device is skipped with why, not with "No such file".
mkdir "$work/devices"
cp "$one" "$work/devices/COM1.dll"
cp "$one" "$work/devices/nul.dll"
cp "$one" "$work/devices/libevents.dll"
out=$(run --no-default-libraries --library "Z:$work/devices" list 2>"$work/err") ||
    fail "a folder with device names: $(crlf <"$work/err")"
[[ $(crlf <<<"$out") == NO.ORVEX.TEST.events ]] || fail "a folder with device names lists: $out"
for device in COM1 nul; do
    grep -q "$device.dll' is skipped: $device is a device's name on Windows" <(crlf <"$work/err") ||
        fail "$device.dll: $(crlf <"$work/err")"
done
out=$(ORVEX_METHOD_PATH="Z:$work/devices/COM1.dll" run list 2>"$work/err") ||
    fail "COM1.dll on ORVEX_METHOD_PATH: $(crlf <"$work/err")"
grep -q "COM1.dll' in ORVEX_METHOD_PATH is skipped: COM1 is a device's name on Windows" \
    <(crlf <"$work/err") || fail "COM1.dll on ORVEX_METHOD_PATH: $(crlf <"$work/err")"

# A DLL that a method library loads by its bare name is not taken from the current folder.
mkdir "$work/planted"
cp "$build/tests/windows/ghost/libghost.dll" "$work/planted/orvex_planted.dll"
cp "$loads_by_name" "$work/planted/loads-by-name.dll"
(cd "$work/planted" && ORVEX_TEST_LOADS="Z:$work/loads" run --no-default-libraries \
    --library loads-by-name.dll list >/dev/null 2>"$work/err") ||
    fail "the library that loads a DLL by name: $(crlf <"$work/err")"
[[ $(crlf <"$work/loads") == "NO.ORVEX.TEST.loadsByName planted not found" ]] ||
    fail "a DLL planted in the current folder was loaded: $(crlf <"$work/loads")"

# Installed, the host finds the DLLs it starts with (the compiler's, Qt's) beside it, before the
# current folder: a Qt6Core.dll planted there is never loaded.
cmake --install "$build" --prefix "$work/installed" --component runtime >/dev/null
mkdir "$work/planted-qt"
cp "$loads_by_name" "$work/planted-qt/Qt6Core.dll"  # it says so when its initialisers run
rm -f "$work/loads"
out=$(cd "$work/planted-qt" && ORVEX_TEST_LOADS="Z:$work/loads" ORVEX_WINE_TIMEOUT=120 \
      "$wine_run" "$work/installed/bin/orvex-host.exe" list 2>"$work/err") ||
    fail "the installed host: $(crlf <"$work/err")"
[[ $(crlf <<<"$out") == *NO.ORVEX.QIM.UtilExpl ]] || fail "the installed host lists: $out"
[[ ! -e $work/loads ]] || fail "a Qt6Core.dll planted in the current folder was loaded"

# A document is a file opened by its association, never a program search and never a program: a
# bare name or a relative path with no such file does not run the program of that name in the
# current folder, and a program named as the document (without an extension, an .exe, or a
# program named as a text file) is not run either.
export ORVEX_RECORD="$work/record"
mkdir -p "$work/cwd/sub"
cp "$recorder" "$work/cwd/opened.exe"
cp "$recorder" "$work/cwd/sub/tool.exe"
cp "$recorder" "$work/cwd/report"
cp "$recorder" "$work/cwd/report.txt"
for document in opened 'sub\tool' report opened.exe report.txt; do
    rm -f "$ORVEX_RECORD"
    (cd "$work/cwd" && run invoke NO.ORVEX.ZEL.executeDoc --text "document=$document" \
        >/dev/null 2>"$work/err") || fail "executeDoc of $document failed"
    grep -qF "cannot start the desktop's opener to open '$document'" <(crlf <"$work/err") ||
        fail "the document $document: $(crlf <"$work/err")"
    sleep 0.3
    [[ ! -e $ORVEX_RECORD ]] || fail "opening the document $document started a program"
done

# However a batch file is named (dots or spaces at the end; Wine has no data streams, whose
# name ::$DATA is taken off alike), the batch rules hold: a double quote, which would end
# cmd.exe's quoting, is refused; and so is a text that makes the command line longer than
# cmd.exe takes. A file whose short name, by which a program at a long path is started, ends in
# .BAT ("rec.batch") is a batch file too.
printf '@echo off\r\n>"%%ORVEX_RECORD%%" echo ran\r\n' >"$work/rec.bat"
cp "$work/rec.bat" "$deep/rec.batch"
for name in 'rec.bat.' 'rec.bat ' 'rec.bat. .' 'REC.BAT..' "${deep#"$work"/}/rec.batch"; do
    rm -f "$ORVEX_RECORD"
    run invoke NO.ORVEX.ZEL.executeDoc --text "application=Z:$work/$name" \
        --text 'document=x" & echo INJECTED > injected.txt & rem "' >/dev/null 2>"$work/err" ||
        fail "executeDoc of '$name' failed"
    grep -q "a batch file cannot be given a text with %, !, a double quote or a line break" \
        <(crlf <"$work/err") || fail "'$name' was not taken for a batch file: $(crlf <"$work/err")"
    sleep 0.3
    [[ ! -e $ORVEX_RECORD ]] || fail "the batch file '$name' ran"
done
rm -f "$ORVEX_RECORD"
run invoke NO.ORVEX.ZEL.executeDoc --text "application=Z:$work/rec.bat" \
    --text "document=$(head -c 9000 /dev/zero | tr '\0' a)" >/dev/null 2>"$work/err" ||
    fail "executeDoc with a long text failed"
grep -q "and cmd.exe, which runs batch files, takes at most 8191" <(crlf <"$work/err") ||
    fail "a command line too long for cmd.exe: $(crlf <"$work/err")"
sleep 0.3
[[ ! -e $ORVEX_RECORD ]] || fail "the batch file ran with a command line too long for cmd.exe"
# (Through the shell: the host's own command line could not hold the text.)
printf 'text application Z:%s\ntext document %s\ninvoke NO.ORVEX.ZEL.executeDoc\n' "$recorder" \
    "$(head -c 40000 /dev/zero | tr '\0' a)" | run shell >/dev/null 2>"$work/err" ||
    fail "executeDoc with a text too long for a command line failed: $(crlf <"$work/err")"
grep -q "and Windows takes at most 32766" <(crlf <"$work/err") ||
    fail "a command line too long for Windows: $(crlf <"$work/err")"
[[ ! -e injected.txt && ! -e $work/injected.txt ]] || fail "a command was injected"

# ORVEX_OPEN_COMMAND is read in its wide form: an opener in a folder named outside the ANSI code
# page starts.
opener_folder="$work/$(printf 'Bj\xc3\xb8rn \xe2\x82\xac')"
mkdir "$opener_folder"
cp "$recorder" "$opener_folder/opener.exe"
rm -f "$ORVEX_RECORD"
ORVEX_OPEN_COMMAND="Z:$opener_folder/opener.exe" run invoke NO.ORVEX.ZEL.executeDoc \
    --text document=letter.odt >/dev/null 2>"$work/err" || fail "executeDoc with an opener failed"
for _ in $(seq 100); do [[ -f $ORVEX_RECORD ]] && break; sleep 0.1; done
[[ -f $ORVEX_RECORD ]] || fail "the opener did not start: $(crlf <"$work/err")"
[[ $(tr '\0' '\n' <"$ORVEX_RECORD" | sed -n 5p) == letter.odt ]] ||
    fail "the opener received: $(tr '\0' ' ' <"$ORVEX_RECORD")"

echo "ok: long folders, device names, the current folder, batch names and the wide environment"
