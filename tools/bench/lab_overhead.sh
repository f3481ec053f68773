#!/usr/bin/env bash
# Shows what the race lab adds to the time it measures: it runs /bin/true,
# which does next to nothing, many times, and prints the median wall time of
# a run as the lab records it, start to reaped, beside the median of a bare
# fork, exec and wait of the same program (build/bench/spawn-baseline).
#
#   tools/bench/lab_overhead.sh [BIN_DIR] [RUNS]   (default build/bin, 500)
set -euo pipefail
bin=${1:-build/bin}
runs=${2:-500}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

ln -s /bin/true "$dir/true"
printf 'name\tprogram\tprocessor\tlauncher\tobjdump\tlines\tresult_prefix\tresult_min\tresult_max\tmeasures\tcodegen\tworkers\titerations\tresult_variable\n' >"$dir/deliverables-x86_64.tsv"
printf 'true\ttrue\tx86_64\t\t\t0\tsum is: \t0\t0\tadditions\t\t\t\t\n' >>"$dir/deliverables-x86_64.tsv"
# true prints no result line, so every run counts as failed; only the times matter.
"$bin/racelab" --bin "$dir" --runs "$runs" --cpus 1 --json "$dir/runs.json" >/dev/null 2>&1 || true
lab_ms=$(sed -n 's/.*"wall_ms": *\([0-9.e+-]*\).*/\1/p' "$dir/runs.json" | sort -g |
    awk '{ ms[NR] = $1 } END { print ms[int((NR + 1) / 2)] }')
bare_ms=$("$bin/../bench/spawn-baseline" "$runs")
awk -v lab="$lab_ms" -v bare="$bare_ms" -v runs="$runs" 'BEGIN {
    printf "racelab: /bin/true over %d runs, median %.2f ms a run; bare fork/exec/wait %.2f ms; the lab adds %.2f ms\n",
           runs, lab, bare, lab - bare
}'
