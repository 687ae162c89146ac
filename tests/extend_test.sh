#!/usr/bin/env bash
# The worked examples of docs/architecture.md ("Extending it"): a copy of the source gets each
# patch the page shows, in order, is built, and each command the page shows prints its output.
# Usage: extend_test.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
page=$source/docs/architecture.md
# shellcheck source=tests/doc_blocks.sh
. "$source/tests/doc_blocks.sh"
work=$(mktemp -d)
export XDG_CACHE_HOME=$work/cache  # the probe verdicts of the hosts it runs
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/support/script.sh
. "$(dirname "${BASH_SOURCE[0]}")/support/script.sh"
mkdir "$work/src"
tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/src" -xf -

patches=0
while IFS= read -r -d '' block; do
    printf '%s' "${block#*$'\n'}" >"$work/change.patch"
    patch -d "$work/src" -p1 --quiet --no-backup-if-mismatch <"$work/change.patch" ||
        fail "a patch of the page does not apply to the tree:"$'\n'"$(cat "$work/change.patch")"
    patches=$((patches + 1))
done < <(doc_blocks "$page" patch)
[[ $patches -gt 0 ]] || fail "the page shows no patch"

# The patched tree as a developer builds it: the default preset, warnings as errors.
(cd "$work/src" && cmake --preset default) >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configure failed"; }
(cd "$work/src" && cmake --build --preset default) >"$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log"; fail "the patched tree does not build"; }
# Its whole default suite, but this test (which would run itself again) and the interface-break
# test (which builds a tree of its own, and meets no method).
(cd "$work/src" && ctest --preset default -LE system -E '^(extend_test|abi_break_test)$') \
    >"$work/test.log" 2>&1 ||
    { grep -A30 "tests passed" "$work/test.log"; fail "the patched tree's tests fail"; }

export PATH=$work/src/build/default/bin:$PATH
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM ORVEX_METHOD_PATH
runs=0 actual="" pending=0
while IFS= read -r -d '' block; do
    marker=${block%%$'\n'*}
    body=${block#*$'\n'}
    case $marker in
        "run: tree")
            actual=$(cd "$work" && bash -euo pipefail -c "$body") || fail "a command failed: $body"
            pending=1 ;;
        output)
            if [[ $pending -eq 1 ]]; then
                [[ $actual == "${body%$'\n'}" ]] ||
                    fail "the output differs"$'\n'"--- shown:"$'\n'"$body"$'\n'"--- got:"$'\n'"$actual"
                pending=0
                runs=$((runs + 1))
            fi ;;
        *) pending=0 ;;
    esac
done < <(doc_blocks "$page")
[[ $runs -gt 0 ]] || fail "the page runs nothing in the patched tree"
echo "ok: $patches patches of docs/architecture.md apply, build, pass the default suite and give the $runs outputs shown"
