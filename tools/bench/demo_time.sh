#!/usr/bin/env bash
# Times `make demo` with everything already built: the lab's default runs of
# every program, which should take well under 20 s on 2 CPUs or on many.
#
#   tools/bench/demo_time.sh [ROUNDS]   (default 3; make bench)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
rounds=${1:-3}
make --no-print-directory build >/dev/null
times=()
for ((round = 0; round < rounds; round++)); do
    start=$EPOCHREALTIME
    make --no-print-directory demo >/dev/null 2>&1
    times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')")
done
echo "make demo (warm) on $(nproc) CPUs, $rounds rounds: ${times[*]} s"
