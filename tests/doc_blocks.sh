# The fenced code blocks of a Markdown page, for the tests that run them: each block as its
# marker (the text of the <!-- ... --> line before it, or "none"), a newline and its lines,
# NUL-terminated.
# Usage: . doc_blocks.sh; doc_blocks FILE [MARKER]   (with MARKER, only the blocks it marks)
doc_blocks() {
    awk -v only="${2:-}" '
        /^<!-- .* -->$/ { marker = substr($0, 6, length($0) - 9); next }
        /^```/ {
            if (fenced) {
                if (keep) printf "%s", "\0"
                fenced = 0
                next
            }
            fenced = 1
            if (marker == "") marker = "none"
            keep = (only == "" || marker == only)
            if (keep) printf "%s\n", marker
            marker = ""
            next
        }
        fenced { if (keep) print; next }
        NF { marker = "" }
    ' "$1"
}
