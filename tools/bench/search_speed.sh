#!/usr/bin/env bash
# How fast the outcome model's exhaustive search goes: for each build and a
# few sizes, its distinct states, the seconds of `racelab --model` (the best
# of three), the states a second once the fixed cost is taken off (the same
# command at 1,1: reading the file, the argument), and the ratio of that
# rate to a plain enumerator of the same steps (plain_enumerator.py) at the
# same size. Each RACELAB given is measured in turn, an older build of the
# lab beside this one, say; a row without states ran out of its budget.
# Without python3 the enumerator's columns are left empty.
#
#   tools/bench/search_speed.sh [BIN_DIR [RACELAB...]]   (default build/bin, its racelab)
#   SIZES='3,4 4,3' CHECKACT_SIZES='8,3 10,3' tools/bench/search_speed.sh ...
set -euo pipefail
bin=${1:-build/bin}
shift || true
labs=("$@")
((${#labs[@]})) || labs=("$bin/racelab")
enumerator=$(dirname "$0")/plain_enumerator.py

out=$(mktemp)
trap 'rm -f "$out"' EXIT
elapsed() { # seconds a command takes; its output is kept in $out
    local start=$EPOCHREALTIME status=0
    "$@" >"$out" 2>&1 || status=$?
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'
    return $status
}
best_of_three() {
    local best="" t
    for _ in 1 2 3; do
        t=$(elapsed "$@") || return 1
        best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
    done
    echo "$best"
}
states() { sed -n 's/.*exhaustive, \([0-9]*\) distinct states.*/\1/p' "$out"; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { if (n == "" || s <= 0) print "-"; else printf "%.0f", n / s }'; }

# Every build the manifests describe that has workers: its name and program.
builds() {
    awk -F '\t' 'FNR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
                 $0 != "" && $column["workers"] != "" { print $column["name"] "\t" $column["program"] }' \
        "$bin"/deliverables-*.tsv
}

row() { printf '%-18s %-6s %-24s %9s %7s %6s %9s | %8s %7s %8s %7s\n' "$@"; }
row build size racelab states seconds fixed states/s plain seconds states/s ratio
while IFS=$'\t' read -r name program; do
    if [[ $program == checkact ]]; then sizes=${CHECKACT_SIZES:-8,3 10,3}; else sizes=${SIZES:-3,4 4,3}; fi
    for size in $sizes; do
        plain="" plain_seconds="" plain_rate="-"
        for lab in "${labs[@]}"; do
            fixed=$(best_of_three "$lab" --bin "$bin" --model --only "$name" --size 1,1) || fixed=0
            seconds=$(best_of_three "$lab" --bin "$bin" --model --only "$name" --size "$size") || seconds=-
            n=$(states)
            search_rate=$(rate "$n" "$(awk -v a="$seconds" -v b="$fixed" 'BEGIN { print a - b }')")
            if [[ -z $plain ]] && ! command -v python3 >/dev/null; then
                plain=- plain_seconds=-
            elif [[ -z $plain ]]; then # the same steps, as the model lists them
                mapfile -t steps < <(sed -n 's/^  steps of //p' "$out")
                counts=${size%,*} iterations=${size#*,}
                [[ $program == checkact ]] && counts=$size iterations=1
                read -r plain plain_seconds < <("$enumerator" "$program" "$counts" "$iterations" "${steps[@]}")
                plain_rate=$(rate "$plain" "$plain_seconds")
            fi
            ratio=$(awk -v a="$search_rate" -v b="$plain_rate" 'BEGIN { if (a == "-" || b == "-") print "-"; else printf "%.1f", a / b }')
            row "$name" "$size" "$(basename "$(dirname "$lab")")/$(basename "$lab")" "${n:--}" \
                "$seconds" "$fixed" "$search_rate" "$plain" "$plain_seconds" "$plain_rate" "$ratio"
        done
    done
done < <(builds)
