#!/usr/bin/env bash
# How often a default demo shows checkact's lesson: runs what `make demo`
# runs (the race lab with its defaults, writing the page) DEMOS times, and
# counts the demos in which some run of checkact ended below zero, with each
# demo's wall time. Give a CPU list to confine the whole demo to those CPUs,
# as on a machine that has only them (e.g. 0,1 for a 2-CPU machine).
#
#   tools/bench/checkact_negatives.sh [BIN_DIR] [DEMOS] [CPU_LIST]
#   (default build/bin, 20, every CPU; make bench)
set -euo pipefail
bin=${1:-build/bin}
demos=${2:-20}
cpus=${3:-}
here=$(dirname "${BASH_SOURCE[0]}")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
confine=()
[[ -n $cpus ]] && confine=(taskset -c "$cpus")

shown=0 times=()
for ((demo = 1; demo <= demos; demo++)); do
    start=$EPOCHREALTIME
    "${confine[@]}" "$bin/racelab" --html "$dir/report.html" --json "$dir/runs.json" >/dev/null
    times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')")
    negative=$(awk -f "$here/checkact_runs.awk" "$dir/runs.json" | awk '$2 != "null" && $2 < 0' | wc -l)
    runs=$(awk -f "$here/checkact_runs.awk" "$dir/runs.json" | wc -l)
    ((negative > 0)) && shown=$((shown + 1))
    echo "demo $demo: ${times[-1]} s, checkact below zero in $negative of $runs runs"
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "on $("${confine[@]}" nproc) CPUs: checkact ended below zero in $shown of $demos demos;" \
     "a demo took $(sed -n "$(((demos + 1) / 2))p" <<<"$sorted") s (median), $(tail -n 1 <<<"$sorted") s at most"
