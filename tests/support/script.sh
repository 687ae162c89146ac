# What the test scripts share; each sources it first thing after `set -euo pipefail`:
#   fail MESSAGE...   writes "FAIL: MESSAGE" on standard error, then what the script's own
#                     on_failure shows when it has one (its logs, a screen), and ends the script
#                     with status 1.
fail() {
    echo "FAIL: $*" >&2
    if declare -F on_failure >/dev/null; then
        on_failure >&2
    fi
    exit 1
}
