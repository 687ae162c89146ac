#!/usr/bin/env bash
# The interface check catches an incompatible change made in a header alone: a copy of the source
# with a virtual function added to KInstance before getValue (which every method library calls
# through the vtable) is built, and tests/abi_test.sh must refuse it.
# Usage: abi_break_test.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/support/script.sh
. "$(dirname "${BASH_SOURCE[0]}")/support/script.sh"
mkdir "$work/src"
tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/src" -xf -
header=$work/src/kernel/include/orvex/KInstance.h
grep -q "    virtual const KValue& getValue" "$header" || fail "KInstance.h has no getValue to patch"
sed -i 's/^    virtual const KValue& getValue/    virtual void addedInAHeader();\n&/' "$header"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure failed"; }
cmake --build "$work/build" --target orvex_kernel orvex_tools qim_util >"$work/build.log" 2>&1 ||
    { tail -30 "$work/build.log"; fail "build failed"; }
status=0
bash "$work/src/tests/abi_test.sh" "$work/build" "$work/src" >"$work/check.log" 2>&1 || status=$?
[[ $status -ne 0 ]] || { cat "$work/check.log"; fail "the check accepted an incompatible header change"; }
grep -q "an incompatible change of the interface: it needs a new major version" "$work/check.log" ||
    { cat "$work/check.log"; fail "the check failed for another reason"; }
echo "ok: a virtual function added to KInstance in its header alone is refused as incompatible"
