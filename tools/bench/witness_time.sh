#!/usr/bin/env bash
# How long racelab --witness NAME=VALUE --size full takes to build, replay
# and print a schedule: every build's lowest and highest value of the
# full-size model, and a few values in the middle. Each row: the value, the
# exit status, the runs of the schedule (rows of its listing, the head and
# tail rows only where it is long) and the whole command's wall time, the
# reading of the file and the model's proofs included.
#
#   tools/bench/witness_time.sh [BIN_DIR]   (default build/bin; make bench)
set -uo pipefail
bin=${1:-build/bin}
lab=$bin/racelab
. "$(dirname "$0")/full_size_ends.sh"

out=$(mktemp)
trap 'rm -f "$out"' EXIT
printf '%-18s %8s %6s %6s %8s\n' program value status rows 'total s'
witness() {
    local name=$1 value=$2 start status total rows
    start=$EPOCHREALTIME
    timeout 300 "$lab" --witness "$name=$value" --size full --bin "$bin" >"$out" 2>&1
    status=$?
    total=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
    rows=$(grep -cE '^ *[0-9]+(-[0-9]+)?  ' "$out")
    printf '%-18s %8s %6s %6s %8s\n' "$name" "$value" "$status" "$rows" "$total"
}

full_size_ends "$lab" "$bin" | while read -r name value; do
    witness "$name" "$value"
done
for value in addup-plain=7 addup-plain=900000 addup-plain=1234567 addup-wide-plain=3333333 \
    checkact=-2 checkact=17; do
    witness "${value%=*}" "${value#*=}"
done
