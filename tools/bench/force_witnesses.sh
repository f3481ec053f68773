#!/usr/bin/env bash
# The lowest and highest witness of every build's full-size model forced on
# it, and a few values in the middle: the value, how the run ended, its runs
# of steps and breakpoint stops (from the verdict line of racelab --force),
# the forced run's own time and the command's whole time, the model
# included. The ARM build is refused.
#
#   tools/bench/force_witnesses.sh [BIN_DIR]   (default build/bin; make bench)
set -uo pipefail
bin=${1:-build/bin}
lab=$bin/racelab
. "$(dirname "$0")/full_size_ends.sh"

out=$(mktemp)
trap 'rm -f "$out"' EXIT
printf '%-18s %8s %6s %9s %7s %9s %8s\n' program value status runs stops 'forced s' 'total s'
force() {
    local name=$1 value=$2 start status total how runs stops forced
    start=$EPOCHREALTIME
    timeout 900 "$lab" --force "$name=$value" --bin "$bin" >"$out" 2>&1
    status=$?
    total=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
    how=$(sed -n 's/.*(\([0-9]*\) runs of steps, \([0-9]*\) breakpoint stops, \([0-9.]*\) s)$/\1 \2 \3/p' "$out")
    read -r runs stops forced <<<"${how:-- - -}"
    printf '%-18s %8s %6s %9s %7s %9s %8s\n' "$name" "$value" "$status" "$runs" "$stops" \
        "$forced" "$total"
}

full_size_ends "$lab" "$bin" | while read -r name value; do
    force "$name" "$value"
done
for witness in addup-plain=900000 addup-plain=1234567 addup-wide-plain=3333333 checkact=-2 \
    checkact=17; do
    force "${witness%=*}" "${witness#*=}"
done
