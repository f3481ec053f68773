#!/usr/bin/env bash
# How fast the answers that say little come: a value outside the argument's
# bounds asked of --witness and --force, and the full-size --model of the
# locks the argument proves nothing of (tests/racelab/given_up_locks.cpp,
# built by make test), each with its wall and CPU seconds (user and system)
# and its exit status.
#
#   tools/bench/quick_answers.sh [BIN_DIR [VARIANTS_DIR]]
#   (default build/bin and build/tests/racelab/given-up)
set -euo pipefail
bin=${1:-build/bin}
variants=${2:-$bin/../tests/racelab/given-up}
times=$(mktemp)
trap 'rm -f "$times"' EXIT

measure() { # the command's name, then the command
    local name=$1 status=0
    shift
    /usr/bin/time -f '%e %U %S' -o "$times" "$@" >/dev/null 2>&1 || status=$?
    awk -v name="$name" -v status="$status" \
        'END { printf "%-40s %6.2f %6.2f %6s\n", name, $1, $2 + $3, status }' "$times"
}

printf '%-40s %6s %6s %6s\n' answer wall_s cpu_s status
measure "--witness addup-plain=4500001" "$bin/racelab" --bin "$bin" --witness addup-plain=4500001
measure "--force addup-plain=4500001" "$bin/racelab" --bin "$bin" --force addup-plain=4500001
measure "--witness checkact=51" "$bin/racelab" --bin "$bin" --witness checkact=51
measure "--witness lock-spin=0" "$bin/racelab" --bin "$bin" --witness lock-spin=0
if [[ -d $variants ]]; then
    for name in tas-lock tas-lock-xchg ticket-lock; do
        measure "--model $name (no bound proved)" "$bin/racelab" --bin "$variants" --model --only "$name"
    done
else
    echo "quick_answers.sh: no $variants: the locks the argument gives up on are built by make test" >&2
fi
