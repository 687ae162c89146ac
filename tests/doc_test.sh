#!/usr/bin/env bash
# Runs every code block of README.md and docs/*.md verbatim. A fenced block must follow a marker
# that says what is done with it; a block without one fails the test, so nothing shown goes
# unchecked:
#   <!-- file: PATH -->      the block is written to PATH
#   <!-- run: build -->      the block is run and must succeed
#   <!-- run -->             the block is run; its standard output must be the block after the
#                            next <!-- output -->
#   <!-- session -->         lines starting with "# " are what `orvex-host shell` prints for the
#                            other lines
#   <!-- run: top -->        the README's two commands: the first (the demo) is run from the
#                            source folder when the build under test is its build/default; the
#                            second must be the command that .ci/run runs
#   <!-- run: system -->     changes the machine (packages): run from the source folder only
#                            with --system (ORVEX_SYSTEM_TESTS=1, as root); the packages are
#                            purged afterwards
#   <!-- run: windows -->    run under Wine by tests/windows/host_test.sh
#   <!-- patch -->           a change to the tree, and
#   <!-- run: tree -->       a command run in the changed tree: both by tests/extend_test.sh
# Blocks run in a scratch folder that is also $HOME, with the build installed in ~/orvex (and
# ~/orvex/bin on PATH), build/default linked to the build under test, examples/ to the source's,
# and windows on Qt's offscreen platform.
# Usage: doc_test.sh [--system] BUILD_DIR SOURCE_DIR
set -euo pipefail
system=0
if [[ ${1:-} == --system ]]; then
    system=1
    shift
    if [[ ${ORVEX_SYSTEM_TESTS:-0} != 1 ]]; then
        echo "skipped: installs system packages; set ORVEX_SYSTEM_TESTS=1 to run it" >&2
        exit 77
    fi
fi
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
# shellcheck source=tests/doc_blocks.sh
. "$source/tests/doc_blocks.sh"
work=$(mktemp -d)
cleanup() {
    if [[ $system -eq 1 ]]; then dpkg --purge orvex-dev orvex >/dev/null 2>&1 || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/support/script.sh
. "$(dirname "${BASH_SOURCE[0]}")/support/script.sh"

export HOME=$work
unset DISPLAY WAYLAND_DISPLAY ORVEX_METHOD_PATH ORVEX_OPEN_COMMAND PKG_CONFIG_PATH XDG_STATE_HOME \
      XDG_CACHE_HOME
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/.runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
cmake --install "$build" --prefix "$work/orvex" >"$work/install.log"
export PATH=$work/orvex/bin:$PATH
mkdir -p "$work/build"
ln -s "$build" "$work/build/default"
ln -s "$source/examples" "$work/examples"
cd "$work"

if [[ $system -eq 1 ]]; then
    [[ $(id -u) -eq 0 ]] || fail "must run as root (it installs and purges the packages)"
    source "$source/scripts/lib/packages.sh"
    for p in orvex orvex-dev; do
        installed "$p" && fail "$p is installed already; this test will not touch it"
    done
fi

run_top() {  # FILE BODY
    local demo tested
    demo=$(sed -n '1s/ *#.*//p' <<<"$2")
    tested=$(sed -n '2s/ *#.*//p' <<<"$2")
    grep -qxF "exec bash $tested" "$source/.ci/run" ||
        fail "$1: .ci/run does not run the README's test command '$tested'"
    if [[ $build != "$source/build/default" ]]; then
        echo "not run here: '$demo' (it builds build/default; run by the default build's doc test)"
        return
    fi
    local out
    out=$(cd "$source" && bash -euo pipefail -c "$demo" 2>"$work/demo.log") ||
        { cat "$work/demo.log"; fail "$1: '$demo' failed"; }
    for line in "result: 42" "result: -1" "Zel's magnificent print function!" "Heia QIM"; do
        grep -qxF "$line" <<<"$out" || fail "$1: '$demo' did not print '$line'"$'\n'"$out"
    done
}

run_page() {  # FILE
    local count=0 expected_next=0 actual="" skipped=0
    while IFS= read -r -d '' block; do
        local marker=${block%%$'\n'*}
        local body=${block#*$'\n'}
        count=$((count + 1))
        if [[ $system -eq 1 ]]; then
            if [[ $marker == "run: system" ]]; then
                (cd "$source" && bash -euo pipefail -c "$body") >"$work/system-$count.log" 2>&1 ||
                    { cat "$work/system-$count.log"; fail "$1: a system block failed: $body"; }
                skipped=$((skipped + 1))
            fi
            continue
        fi
        case $marker in
            file:*)
                local path=${marker#file: }
                mkdir -p "$(dirname "$path")"
                printf '%s' "$body" >"$path" ;;
            "run: build")
                bash -euo pipefail -c "$body" >"$work/build-$count.log" 2>&1 ||
                    { cat "$work/build-$count.log"; fail "$1: a build block failed: $body"; } ;;
            run)
                actual=$(bash -euo pipefail -c "$body") || fail "$1: a run block failed: $body"
                expected_next=1 ;;
            output)
                if [[ $expected_next -eq 2 ]]; then expected_next=0; continue; fi
                [[ $expected_next -eq 1 ]] || fail "$1: an output block with no run block before it"
                [[ $actual == "${body%$'\n'}" ]] ||
                    fail "$1: the output differs"$'\n'"--- shown:"$'\n'"$body"$'\n'"--- got:"$'\n'"$actual"
                expected_next=0 ;;
            session)
                local input="" shown=""
                while IFS= read -r line; do
                    if [[ $line == "# "* ]]; then shown+="${line#\# }"$'\n'; else input+="$line"$'\n'; fi
                done <<<"${body%$'\n'}"
                local got
                got=$(printf '%s' "$input" | orvex-host shell 2>/dev/null) ||
                    fail "$1: the session failed"
                [[ $got == "${shown%$'\n'}" ]] ||
                    fail "$1: the session's output differs"$'\n'"--- shown:"$'\n'"$shown"$'\n'"--- got:"$'\n'"$got" ;;
            "run: top") run_top "$1" "$body" ;;
            "run: system" | "run: windows" | "run: tree" | patch)
                skipped=$((skipped + 1))
                expected_next=2 ;;  # its output block, if any, is checked where it runs
            none) fail "$1: a code block with no marker before it: ${body%%$'\n'*}" ;;
            *) fail "$1: unknown marker '$marker'" ;;
        esac
    done < <(doc_blocks "$1")
    [[ $expected_next -ne 1 ]] || fail "$1: a run block with no output block after it"
    if [[ $system -eq 1 ]]; then
        echo "ok: ${1#"$source"/}: $skipped system blocks run"
    else
        echo "ok: ${1#"$source"/}: $count blocks ($skipped left to the system or Windows tests)"
    fi
}

for page in "$source/README.md" "$source"/docs/*.md; do
    run_page "$page"
done

# docs/shell.md's command table holds the commands that `help` lists, as it words them, in its
# order.
if [[ $system -eq 0 ]]; then
    documented=$(sed -n '/^## Commands/,/^## /s/^| `\([^`]*\)` |.*/\1/p' "$source/docs/shell.md")
    listed=$(printf 'help\n' | orvex-host shell 2>/dev/null | sed -n 's/^  \([a-z][^ ]*\( [^ ]\+\)*\)  .*/\1/p')
    [[ $documented == "$listed" ]] ||
        fail "docs/shell.md's commands differ from help's"$'\n'"--- docs:"$'\n'"$documented"$'\n'"--- help:"$'\n'"$listed"
    echo "ok: docs/shell.md lists the commands of help"
fi
