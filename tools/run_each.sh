#!/usr/bin/env bash
# Runs every program in DIR once, as its build's manifest says to launch it.
set -euo pipefail
dir=${1:-build/bin}
for manifest in "$dir"/deliverables-*.tsv; do
    tail -n +2 "$manifest" | while IFS= read -r row; do
        name=$(cut -f 1 <<<"$row")
        processor=$(cut -f 3 <<<"$row")
        launcher=$(cut -f 4 <<<"$row" | tr ';' ' ')
        echo "== $name ($processor)"
        # shellcheck disable=SC2086
        $launcher "$dir/$name"
    done
done
