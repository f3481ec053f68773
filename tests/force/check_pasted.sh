#!/usr/bin/env bash
# A schedule --witness prints, pasted into --schedule --force as a student
# would paste it, makes the real program print its value.
#
#   check_pasted.sh LAB NAME=VALUE
set -uo pipefail
lab=$1 request=$2
name=${request%%=*} value=${request#*=}

printed=$(timeout 100 "$lab" --witness "$request") || { echo "FAIL: --witness $request"; exit 1; }
command=$(printf '%s\n' "$printed" | sed -n 's/^.*: racelab --schedule \(.*\)$/\1/p')
[[ $command =~ ^$name=\"([^\"]*)\"$ ]] ||
    { echo "FAIL: no command for --schedule in:"; printf '%s\n' "$printed"; exit 1; }
schedule=${BASH_REMATCH[1]}
out=$(timeout 100 "$lab" --schedule "$name=$schedule" --force)
status=$?
printf '%s\n' "$out"
((status == 0)) || { echo "FAIL: --schedule $name=\"$schedule\" --force: exit status $status"; exit 1; }
grep -q "^The model says it prints: .*$value\$" <<<"$out" ||
    { echo "FAIL: the model does not say $value"; exit 1; }
grep -q "^$name printed $value, as the schedule forced it to" <<<"$out" ||
    { echo "FAIL: $name did not print $value"; exit 1; }
echo "ok: the schedule of $request pasted into --schedule --force prints $value"
