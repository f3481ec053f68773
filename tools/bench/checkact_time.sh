#!/usr/bin/env bash
# Times checkact over many runs: its floor is its sleeping, 50 ms before every
# worker's step and 50 ms more for a consumer that acts, so about 100 ms.
# Prints the median and the maximum wall time and how far the median is
# above the floor.
#
#   tools/bench/checkact_time.sh [BIN_DIR] [RUNS]   (default build/bin, 20)
set -euo pipefail
bin=${1:-build/bin}
runs=${2:-20}
floor_ms=100

times=()
for ((run = 0; run < runs; run++)); do
    start=$(date +%s%N)
    "$bin/checkact" >/dev/null
    end=$(date +%s%N)
    times+=("$(((end - start) / 1000))")
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")
max=$(tail -n 1 <<<"$sorted")
awk -v median="$median" -v max="$max" -v floor=$floor_ms -v runs="$runs" 'BEGIN {
    printf "checkact over %d runs: median %.1f ms, max %.1f ms, median %+.1f%% over the %d ms floor\n",
           runs, median / 1000, max / 1000, (median / 1000 / floor - 1) * 100, floor
}'
