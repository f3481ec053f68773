#!/usr/bin/env bash
# Checks that a value --witness gives a schedule for is one --force makes
# the built program print: both asked at full size, each within LIMIT
# seconds.
#
#   check_witness_forced.sh LAB BIN_DIR LIMIT NAME=VALUE...
set -uo pipefail
lab=$1 bin=$2 limit=$3
shift 3
failures=0
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for request in "$@"; do
    name=${request%%=*} value=${request#*=}
    timeout "$limit" "$lab" --bin "$bin" --witness "$request" >"$out" 2>&1
    status=$?
    if ((status != 0)) || ! grep -qx "The built program follows it: racelab --force $request" "$out"; then
        echo "FAIL: --witness $request: exit status $status, no schedule to force:"
        cat "$out"
        failures=$((failures + 1))
        continue
    fi
    timeout "$limit" "$lab" --bin "$bin" --force "$request" >"$out" 2>&1
    status=$?
    if ((status == 0)) && grep -q "^$name printed $value, as the schedule forced it to" "$out"; then
        echo "ok: --force $request follows the schedule --witness gives"
    else
        echo "FAIL: --force $request: exit status $status:"
        cat "$out"
        failures=$((failures + 1))
    fi
done
((failures == 0))
