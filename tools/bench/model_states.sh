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

printf '%-18s %-8s %10s %8s\n' program size states seconds # states empty: the budget ran out
for name in addup-plain addup-atomic addup-wide-atomic lock-atomic lock-spin; do
    for size in 2,2 3,2 3,4 4,2 4,4; do # 4,4 exhausts the budget of the plain builds
        seconds=$(time_of "$lab" --model --only "$name" --size "$size")
        printf '%-18s %-8s %10s %8s\n' "$name" "$size" "$(states)" "$seconds"
    done
done
for size in 6,2 8,2 6,3 8,3; do
    seconds=$(time_of "$lab" --model --only checkact --size "$size")
    printf '%-18s %-8s %10s %8s\n' checkact "$size" "$(states)" "$seconds"
done
echo "full size, every build: $(time_of "$lab" --model --size full) s"
