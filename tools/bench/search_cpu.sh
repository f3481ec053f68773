#!/usr/bin/env bash
# The exhaustive search beside plain enumerators of the same steps, in CPU
# seconds: for addup-plain and checkact at a few sizes, the states and the
# CPU seconds (user and system, the best of three) of `racelab --model`,
# the whole command, and of the compiled plain enumerator
# (plain_enumerator.cpp, at build/bench/plain-enumerator) and the Python one
# (plain_enumerator.py), each told the steps the model lists; then how many
# times the search's time each enumerator takes. Both enumerators forget
# what a worker loaded once it has stored it, as the search does; the
# search also counts as one the workers at their last store, whose index is
# never read again, and so keeps fewer states of addup.
#
#   tools/bench/search_cpu.sh [BIN_DIR]   (default build/bin)
#   ADDUP_SIZES='4,3' CHECKACT_SIZES='10,3' PYTHON=no tools/bench/search_cpu.sh
set -euo pipefail
bin=${1:-build/bin}
here=$(dirname "$0")
compiled=$bin/../bench/plain-enumerator
[[ -x $compiled ]] || {
    echo "search_cpu.sh: no $compiled: build it first (make test, or make bench)" >&2
    exit 2
}

out=$(mktemp)
times=$(mktemp)
trap 'rm -f "$out" "$times"' EXIT
# The CPU seconds of a command, user and system; its output kept in $out.
cpu() {
    local status=0
    /usr/bin/time -f '%U %S' -o "$times" "$@" >"$out" 2>/dev/null || status=$?
    awk '{ printf "%.2f", $1 + $2 }' "$times"
    return $status
}
best_of_three() {
    local best="" t
    for _ in 1 2 3; do
        t=$(cpu "$@") || return 1
        best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
    done
    echo "$best"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b <= 0) print "-"; else printf "%.1f", a / b }'; }

row() { printf '%-12s %-5s | %9s %7s | %9s %7s %6s | %7s %6s\n' "$@"; }
row build size states cpu_s plain cpu_s ratio python ratio
for build in addup-plain checkact; do
    if [[ $build == checkact ]]; then sizes=${CHECKACT_SIZES:-8,3 10,3}; else sizes=${ADDUP_SIZES:-3,4 4,3}; fi
    for size in $sizes; do
        seconds=$(best_of_three "$bin/racelab" --bin "$bin" --model --only "$build" --size "$size") || seconds=-
        states=$(sed -n 's/.*exhaustive, \([0-9]*\) distinct states.*/\1/p' "$out")
        mapfile -t steps < <(sed -n 's/^  steps of //p' "$out")
        program=addup counts=${size%,*} passes=${size#*,}
        [[ $build == checkact ]] && program=checkact counts=$size passes=1
        read -r plain plain_cpu < <("$compiled" "$program" "$counts" "$passes" "${steps[@]}")
        python_cpu=-
        if [[ ${PYTHON:-yes} != no ]] && command -v python3 >/dev/null; then
            python_cpu=$(cpu python3 "$here/plain_enumerator.py" "$program" "$counts" "$passes" "${steps[@]}")
        fi
        row "$build" "$size" "${states:--}" "$seconds" "$plain" "$plain_cpu" \
            "$(ratio "$plain_cpu" "$seconds")" "$python_cpu" "$(ratio "$python_cpu" "$seconds")"
    done
done
