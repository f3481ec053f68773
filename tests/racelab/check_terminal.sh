#!/usr/bin/env bash
# Runs a command at a terminal, as people run the race lab: under a
# pseudo-terminal of a given width (script, from util-linux), where the
# progress bar is drawn and the report is laid out for the terminal. Checks
# the exit status, that a line of what it printed matches PATTERN, and that
# no line, nor any state of the progress bar, is wider than the terminal.
#
#   check_terminal.sh COLUMNS STATUS PATTERN [--ctrl-c] -- COMMAND [ARG...]
#
# With --ctrl-c, Ctrl-C is typed at the terminal once a run has started: the
# command must take RACELAB_TEST_PIDS from the environment to a program that
# notes its id there (tests/racelab/fakes/fake-slow).
set -uo pipefail
columns=$1 status=$2 pattern=$3
shift 3
ctrl_c=
[[ ${1-} == --ctrl-c ]] && ctrl_c=1 && shift
[[ ${1-} == -- ]] && shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export RACELAB_TEST_PIDS=$dir/pids
# shellcheck source=../checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"
# Long enough for make demo on a busy machine; the test's own time limit is
# the one that stops the shorter commands.
limit=800

# What is typed at the terminal: nothing, or Ctrl-C once the slow program
# runs. The input stays open until the command is done, so that script does
# not take its end for the end of the session.
keys() {
    if [[ -n $ctrl_c ]]; then
        wait_until 60 test -s "$RACELAB_TEST_PIDS"
        printf '\003'
    fi
    exec sleep "$((limit + 10))"
}

command=$(printf '%q ' "$@")
exec 3< <(keys)
typing=$!
timeout "$limit" script -qec "stty cols $columns rows 40; exec $command" /dev/null <&3 >"$dir/out" 2>&1
got=$?
kill "$typing" 2>/dev/null
# The screen's lines: each state of a redrawn line ends at a newline or a
# carriage return, and colours and erasures take no room.
sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$dir/out" | tr '\r' '\n' >"$dir/screen"

fail() {
    echo "FAIL: $*"
    echo "--- command: $command"
    echo "--- at a terminal of $columns columns:"
    cat "$dir/screen"
    exit 1
}
((got == status)) || fail "exit status $got, expected $status"
grep -qE -- "$pattern" "$dir/screen" || fail "no line matches: $pattern"
wide=$(awk -v columns="$columns" 'length($0) > columns' "$dir/screen")
[[ -z $wide ]] || fail "lines wider than $columns columns:"$'\n'"$wide"
echo "ok: exit status $got at $columns columns, and the report"
