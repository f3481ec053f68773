#!/usr/bin/env bash
# How the outcome model's exhaustive search grows with the size: distinct
# states and time for each build at a few small sizes, and the time of the
# full-size argument for every build.
#
#   tools/bench/model_states.sh [BIN_DIR]   (default build/bin; make bench)
set -euo pipefail
bin=${1:-build/bin}
lab=$bin/racelab

out=$(mktemp)
trap 'rm -f "$out"' EXIT
time_of() { # seconds a command takes; its output is kept in $out
    local start=$EPOCHREALTIME
    "$@" >"$out"
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }'
}
states() { sed -n 's/.*exhaustive, \([0-9]*\) distinct states.*/\1/p' "$out"; }

# Every build the manifests describe, with its workers: one kind of worker
# (workers, additions) or two (producers, consumers).
builds() {
    awk -F '\t' 'FNR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
                 $0 != "" { print $column["name"] "\t" $column["workers"] }' "$bin"/deliverables-*.tsv
}

printf '%-18s %-8s %10s %8s\n' program size states seconds # states empty: the budget ran out
while IFS=$'\t' read -r name workers; do
    if [[ -z $workers ]]; then
        echo "$name: its manifest names no workers: not modelled"
        continue
    fi
    if [[ $workers == *,* ]]; then
        sizes="6,2 8,2 6,3 8,3"
    else
        sizes="2,2 3,2 3,4 4,2 4,4" # 4,4 exhausts the budget of the plain builds
    fi
    for size in $sizes; do
        seconds=$(time_of "$lab" --model --only "$name" --size "$size")
        printf '%-18s %-8s %10s %8s\n' "$name" "$size" "$(states)" "$seconds"
    done
done < <(builds)
echo "full size, every build: $(time_of "$lab" --model --size full) s"
