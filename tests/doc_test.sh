#!/usr/bin/env bash
# Runs the documentation's examples verbatim against an installed prefix: the README's section on
# method libraries of one's own (files written, build commands run, commands run and their
# standard output compared with the output shown) and the example session of docs/shell.md.
#
# In the Markdown, a fenced block after <!-- file: PATH --> is written to PATH; one after
# <!-- run: build --> is run and must succeed; one after <!-- run --> is run and its standard
# output must be the block after the next <!-- output -->; in a block after <!-- session -->, the
# lines that start with "# " are what `orvex-host shell` prints for the other lines.
# Usage: doc_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME=$work   # the examples install into, and build against, ~/orvex
unset DISPLAY QT_QPA_PLATFORM ORVEX_METHOD_PATH PKG_CONFIG_PATH
cmake --install "$build" --prefix "$work/orvex" >"$work/install.log"
cd "$work"

# The blocks of one section, each as "KIND<TAB>ARGUMENT" followed by its lines, NUL-separated.
blocks() {  # FILE SECTION-HEADING
    awk -v section="$2" '
        $0 == section { inside = 1; next }
        inside && /^## / { inside = 0 }
        !inside { next }
        /^<!-- .* -->$/ { marker = substr($0, 6, length($0) - 9); next }
        /^```/ {
            if (fenced) { printf "%s", "\0"; fenced = 0; next }
            if (marker != "") { fenced = 1; printf "%s\n", marker; marker = "" }
            next
        }
        fenced { print }
    ' "$1"
}

run_blocks() {  # FILE SECTION-HEADING
    local count=0 expected_next=0 actual=""
    while IFS= read -r -d '' block; do
        local marker=${block%%$'\n'*}
        local body=${block#*$'\n'}
        count=$((count + 1))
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
                got=$(printf '%s' "$input" | ~/orvex/bin/orvex-host shell 2>/dev/null) ||
                    fail "$1: the session failed"
                [[ $got == "${shown%$'\n'}" ]] ||
                    fail "$1: the session's output differs"$'\n'"--- shown:"$'\n'"$shown"$'\n'"--- got:"$'\n'"$got" ;;
            *) fail "$1: unknown marker '$marker'" ;;
        esac
    done < <(blocks "$1" "$2")
    [[ $count -gt 0 ]] || fail "$1: no example blocks under '$2'"
    echo "ok: $1: $count blocks"
}

run_blocks "$source/README.md" "## A method library of your own"
run_blocks "$source/docs/shell.md" "## Values"
