# What the Windows host's test scripts share, sourced once `wine_run` and `build` are set: a
# scratch folder `work` removed at exit, fail(), the host run through Wine with its probe off
# (the probe test turns it on for its cases: each probe is a Wine process more), and output
# without the CRs of Windows' line ends.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/support/script.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/script.sh"
unset DISPLAY
export ORVEX_NO_PROBE=1
host=$build/bin/orvex-host.exe
run() { ORVEX_WINE_TIMEOUT=120 "$wine_run" "$host" "$@"; }
crlf() { tr -d '\r'; }
