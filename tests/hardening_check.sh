#!/usr/bin/env bash
# Every file passes hardening-check (PIE, stack protector, fortify, RELRO, BIND_NOW), but where
# the check cannot apply on Debian 12, each case shown here:
# - control flow integrity: Debian 12's start files (crti.o, crtbeginS.o) carry no CET property
#   note, so nothing linked on it can; shown on a one-line library built with -fcf-protection.
# - "Stack protected: no, not found!" and "Fortify Source functions: no, only unprotected
#   functions found!": hardening-check infers the flags from the calls it finds, and a library
#   with no local array has no __stack_chk_fail to find, one whose fortifiable calls all have
#   sizes known only at run time (std::string's memcpy) no __*_chk. For these two answers, every
#   object of the file must have been compiled with -fstack-protector-strong and
#   -D_FORTIFY_SOURCE=2 (as BUILD_DIR/compile_commands.json says).
# A file is named by its target: orvex-host, liborvex_kernel.so.0 (orvex_kernel),
# liborvexmethods.so (orvexmethods), libqim_util.so.0 (qim_util).
# Usage: hardening_check.sh BUILD_DIR FILE...
set -euo pipefail
build=$1
shift
# shellcheck source=tests/support/script.sh
. "$(dirname "${BASH_SOURCE[0]}")/support/script.sh"
command -v hardening-check >/dev/null || fail "hardening-check is missing (Debian: devscripts)"
[[ -f $build/compile_commands.json ]] || fail "no compile_commands.json in $build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'int f(int x) { return x + 1; }\n' >"$work/cf.c"
gcc -O2 -fcf-protection -shared -fPIC -o "$work/libcf.so" "$work/cf.c"
if readelf -n "$work/libcf.so" | grep -q "IBT"; then
    fail "this system links CET notes: drop --nocfprotection"
fi

# The compile commands of TARGET's own objects, one a line.
commands_of() {
    grep '"command":' "$build/compile_commands.json" | grep -- " -o [^ ]*CMakeFiles/$1\.dir/" || true
}

for file in "$@"; do
    name=$(basename "$file")
    target=${name%%.so*}
    target=${target#lib}
    report=$(hardening-check --nocfprotection "$file" 2>&1) && continue
    commands=$(commands_of "$target")
    [[ -n $commands ]] || fail "$name: no compile commands for its target $target"
    while IFS= read -r line; do
        case $line in
            " Stack protected: no, not found!")
                grep -v -- "-fstack-protector-strong" <<<"$commands" &&
                    fail "$name: an object without the stack protector" ;;
            " Fortify Source functions: no, only unprotected functions found!")
                grep -v -- "-D_FORTIFY_SOURCE=2" <<<"$commands" &&
                    fail "$name: an object without fortify" ;;
            *": no"* | *"not found"*)
                [[ $line == *"(ignored)" ]] || fail "$name:"$'\n'"$report" ;;
        esac
    done <<<"$report"
done
echo "ok: $# files pass hardening-check (control flow integrity aside, as Debian 12 cannot)"
