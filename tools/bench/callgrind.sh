#!/usr/bin/env bash
# Counts, with callgrind, the instructions each program runs, beside those of
# a hand-written C program doing the same (build/bench), and the count per
# addition. Instruction counts repeat from run to run, unlike wall time.
#
#   tools/bench/callgrind.sh [BIN_DIR]     (default build/bin; make bench)
set -euo pipefail
bin=${1:-build/bin}
bench=$bin/../bench

command -v valgrind >/dev/null || { echo "valgrind is needed: apt-get install valgrind" >&2; exit 2; }

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

printf '%-18s %12s %9s %12s %9s  %s\n' program instructions per-add reference per-add "vs reference"
# Each manifest's rows, by the columns' names: name, processor, how many
# workers, and the additions each makes.
rows() {
    awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
                 { split($column["workers"], workers, " ")
                   print $column["name"], $column["processor"], workers[2], $column["iterations"] }' "$1"
}
for manifest in "$bin"/deliverables-*.tsv; do
    rows "$manifest" | while read -r name processor workers iterations; do
        [[ -x $bench/$name && -n $iterations ]] || continue
        additions=$((workers * iterations))
        if [[ $processor != x86_64 && $processor != i686 ]]; then
            printf '%-18s  (valgrind does not run %s code)\n' "$name" "$processor"
            continue
        fi
        ours=$(instructions "$bin/$name")
        theirs=$(instructions "$bench/$name")
        ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%+.1f%%", (a / b - 1) * 100 }')
        printf '%-18s %12d %9.2f %12d %9.2f  %s\n' "$name" "$ours" \
            "$(awk -v n="$ours" -v d=$additions 'BEGIN { print n / d }')" "$theirs" \
            "$(awk -v n="$theirs" -v d=$additions 'BEGIN { print n / d }')" "$ratio"
    done
done
