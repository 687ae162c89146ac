#!/usr/bin/env bash
# Fails when an ELF file under the given folders has a RUNPATH or RPATH entry that the dynamic
# loader would read relative to the current directory: an empty entry, or one that starts neither
# with '/' nor with $ORIGIN.
# Usage: runpath_test.sh FOLDER...
set -euo pipefail
checked=0
bad=0
while IFS= read -r -d '' file; do
    [[ $(head -c4 "$file" | od -An -tx1 | tr -d ' \n') == 7f454c46 ]] || continue
    checked=$((checked + 1))
    while IFS= read -r paths; do
        IFS=: read -r -a entries <<<"$paths"
        # A trailing ':' leaves no element behind in the array: count the separators too.
        [[ $paths == *: || $paths == :* || $paths == *::* || -z $paths ]] && entries+=("")
        for entry in "${entries[@]}"; do
            if [[ -z $entry || ( $entry != /* && $entry != '$ORIGIN'* ) ]]; then
                echo "FAIL: $file: search path entry '$entry' in [$paths]" >&2
                bad=1
            fi
        done
    done < <(readelf -dW "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\?PATH).*\[\(.*\)\]$/\2/p')
done < <(find "$@" -type f -print0)
[[ $checked -gt 0 ]] || { echo "FAIL: no ELF file under $*" >&2; exit 1; }
[[ $bad -eq 0 ]] || exit 1
echo "ok: $checked ELF files, no search path relative to the current directory"
