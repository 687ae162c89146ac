#!/usr/bin/env bash
# Compares the binary interface of a build's kernel, tools and utility libraries with the
# baseline in kernel/abi/ (libabigail's abidw and abidiff, over the types of the public headers).
# An incompatible change must come with a new major interface version and SONAME; a compatible
# addition with a new minor version. With --record, writes the baseline instead.
# Usage: abi_test.sh [--record] BUILD_DIR SOURCE_DIR
set -euo pipefail
record=0
if [[ ${1:-} == --record ]]; then
    record=1
    shift
fi
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
baseline=$source/kernel/abi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/support/script.sh
. "$(dirname "${BASH_SOURCE[0]}")/support/script.sh"
command -v abidw >/dev/null || fail "abidw is missing (Debian: abigail-tools; scripts/deps)"

version() {  # KVERSION_H: "MAJOR.MINOR"
    local major minor
    major=$(sed -n 's/^#define ORVEX_KERNEL_VERSION_MAJOR \([0-9]*\)$/\1/p' "$1")
    minor=$(sed -n 's/^#define ORVEX_KERNEL_VERSION_MINOR \([0-9]*\)$/\1/p' "$1")
    echo "$major.$minor"
}
interface=$(version "$source/kernel/include/orvex/KVersion.h")
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\.so\.\([0-9]*\)\]$/\1/p'; }
abi() {  # LIBRARY OUT: the library's interface, as the public headers show it
    abidw --headers-dir "$source/kernel/include/orvex" --drop-private-types --no-show-locs \
          --suppressions "$baseline/suppressions" \
          --no-corpus-path "$1" >"$2"
}

if [[ $record -eq 1 ]]; then
    mkdir -p "$baseline"
    for library in orvex_kernel orvex_tools qim_util; do
        abi "$(ls "$build"/lib*/lib$library.so.* | head -n1)" "$baseline/lib$library.abi"
    done
    echo "$interface $(soname "$(ls "$build"/lib*/liborvex_kernel.so.* | head -n1)")" >"$baseline/version"
    echo "recorded the interface $interface in $baseline"
    exit 0
fi

read -r recorded recordedSoname <"$baseline/version"
failed=0
for library in orvex_kernel orvex_tools qim_util; do
    file=$(ls "$build"/lib*/lib$library.so.* | grep -v '\.so\.[0-9]*\.[0-9]' | head -n1)
    abi "$file" "$work/$library.abi"
    status=0
    abidiff --no-show-locs --suppressions "$baseline/suppressions" "$baseline/lib$library.abi" "$work/$library.abi" >"$work/$library.diff" ||
        status=$?
    (( status & 1 )) && { cat "$work/$library.diff"; fail "abidiff could not compare lib$library"; }
    if (( status & 8 )); then
        if [[ ${interface%%.*} == "${recorded%%.*}" || $(soname "$file") == "$recordedSoname" ]]; then
            cat "$work/$library.diff"
            echo "FAIL: lib$library: an incompatible change of the interface: it needs a new major" \
                 "version (ORVEX_KERNEL_VERSION_MAJOR, which moves the SONAME), then scripts/abi-baseline" >&2
            failed=1
        else
            echo "seen: lib$library: an incompatible change, for interface $interface (SONAME" \
                 ".so.$(soname "$file")):"
            grep -E 'changes summary' "$work/$library.diff" | sed 's/^/  /'
        fi
    elif (( status & 4 )); then
        if [[ $interface == "$recorded" ]]; then
            cat "$work/$library.diff"
            echo "FAIL: lib$library: the interface changed compatibly: it needs a new minor" \
                 "version (ORVEX_KERNEL_VERSION_MINOR), then scripts/abi-baseline" >&2
            failed=1
        fi
    fi
done
[[ $failed -eq 0 ]] || exit 1
# A version that moved is recorded with the interface it names.
[[ $interface == "$recorded" ]] ||
    fail "the interface is $interface and the baseline records $recorded: run scripts/abi-baseline"
echo "ok: the interface of the kernel, tools and utility libraries is the recorded $recorded"
