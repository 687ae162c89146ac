#!/usr/bin/env bash
# The sample session, which calls every method, under valgrind's memcheck: no invalid access, no
# use of uninitialised memory, nothing definitely lost. Usage: memcheck.sh ORVEX_HOST SOURCE_DIR
set -euo pipefail
host=$1
source=$2
work=$(mktemp -d)
export XDG_CACHE_HOME=$work/cache  # the probe verdicts of the hosts it runs
trap 'rm -rf "$work"' EXIT

status=0
QT_QPA_PLATFORM=offscreen valgrind --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite --show-leak-kinds=definite --num-callers=30 \
    --suppressions="$source/tests/valgrind.supp" \
    "$host" shell <"$source/examples/session.orvex" >"$work/out" 2>"$work/err" || status=$?
if [[ $status -ne 0 ]]; then
    cat "$work/err" >&2
    echo "FAIL: exit status $status under valgrind" >&2
    exit 1
fi
for line in "result: 42" "result: -1" "Zel's magnificent print function!" "Heia QIM"; do
    grep -qxF "$line" "$work/out" || { echo "FAIL: no line '$line'" >&2; exit 1; }
done
grep -E "ERROR SUMMARY|definitely lost" "$work/err"
