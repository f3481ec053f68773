#!/usr/bin/env bash
# Does running checkact side by side on disjoint CPU sets change what it
# prints? The race lab runs it on 1 and on 2 CPUs, RUNS times each, twice:
# with every CPU of the machine, where the runs go side by side (one on each
# CPU, one on each pair), and confined to just 1 or 2 CPUs, where they go one
# at a time. For each, the share of runs that ended below zero and the share
# that ended at exactly 0, with Wilson 95% intervals, and the median.
#
#   tools/bench/checkact_side_by_side.sh [BIN_DIR] [RUNS]   (default build/bin, 400)
set -euo pipefail
bin=${1:-build/bin}
runs=${2:-400}
here=$(dirname "${BASH_SOURCE[0]}")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
(($(nproc) >= 4)) || { echo "checkact side by side: needs 4 CPUs or more to compare"; exit 0; }

measure() { # how, the CPU counts, then what confines the lab
    local how=$1 counts=$2
    shift 2
    "$@" "$bin/racelab" --only checkact --runs "$runs" --cpus "$counts" --json "$dir/runs.json" >/dev/null
    awk -f "$here/checkact_runs.awk" "$dir/runs.json" | sort -k1,1n -k2,2n | awk -v how="$how" '
        function wilson(k, n,   z, p, c, h) {
            z = 1.959964; p = k / n
            c = (p + z * z / (2 * n)) / (1 + z * z / n)
            h = z * sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / (1 + z * z / n)
            return sprintf("%.1f%% [%.1f%%, %.1f%%]", 100 * p, 100 * (c - h > 0 ? c - h : 0),
                           100 * (c + h < 1 ? c + h : 1))
        }
        { n[$1]++; v[$1, n[$1]] = $2; if ($2 < 0) neg[$1]++; if ($2 == 0) zero[$1]++ }
        END {
            for (cpus = 1; cpus <= 2; cpus++)
                if (n[cpus]) printf "%-24s on %d CPU%s: %d runs, median %d, below zero %s, at 0 %s\n",
                       how, cpus, cpus == 1 ? " " : "s", n[cpus], v[cpus, int((n[cpus] + 1) / 2)],
                       wilson(neg[cpus] + 0, n[cpus]), wilson(zero[cpus] + 0, n[cpus])
        }'
}
measure "side by side ($(nproc) CPUs)" 1,2
measure "one at a time" 1 taskset -c 0
measure "one at a time" 2 taskset -c 0,1
