#!/usr/bin/env bash
# Runs a command and checks its exit status and what it wrote.
#
#   expect.sh STATUS stdout|stderr REGEX -- COMMAND [ARG...]
#
# The named stream must hold a line matching the extended regular expression
# REGEX (empty: anything).
set -uo pipefail
status=$1 stream=$2 pattern=$3
shift 3
[[ ${1-} == -- ]] && shift

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$@" >"$out" 2>"$err"
got=$?

fail() {
    echo "FAIL: $*"
    echo "--- command: $command_line"
    echo "--- stdout:"
    cat "$out"
    echo "--- stderr:"
    cat "$err"
    exit 1
}
command_line="$*"
((got == status)) || fail "exit status $got, expected $status"
if [[ -n $pattern ]]; then
    [[ $stream == stdout ]] && file=$out || file=$err
    grep -qE -- "$pattern" "$file" || fail "no line of $stream matches: $pattern"
fi
echo "ok: exit status $got"
