#!/usr/bin/env bash
# Runs the race lab on a fake program that leaves processes behind, and
# checks that none of them outlives the run: its ids, noted in the file
# RACELAB_TEST_PIDS names, must all be gone once the lab has exited, whether
# the run ended on its own, at the time limit or at a signal sent to the lab.
#
#   check_survivors.sh SIGNAL|- STATUS -- COMMAND [ARG...]
set -uo pipefail
signal=$1 status=$2
shift 2
[[ ${1-} == -- ]] && shift
dir=$(mktemp -d)
export RACELAB_TEST_PIDS=$dir/pids
# shellcheck source=../checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"
: >"$RACELAB_TEST_PIDS"
cleanup() {
    for pid in $(cat "$RACELAB_TEST_PIDS"); do
        kill -KILL "$pid" 2>/dev/null
    done
    rm -rf "$dir"
}
trap cleanup EXIT

command_line="$*"
fail() {
    echo "FAIL: $*"
    echo "--- command: $command_line"
    echo "--- stdout:"; cat "$dir/out"
    echo "--- stderr:"; cat "$dir/err"
    exit 1
}

"$@" >"$dir/out" 2>"$dir/err" &
lab_pid=$!
# The fakes that are signalled note their ids, then the last one they note
# becomes a sleep (leaving its group first, or closing its output): then
# they are in the state the signal is meant to find.
last_noted_sleeps() {
    local last
    last=$(tr ' ' '\n' <"$RACELAB_TEST_PIDS" | tail -n 1)
    [[ -n $last && $(ps -o comm= -p "$last") == sleep ]]
}
if [[ $signal != - ]]; then
    wait_until 60 last_noted_sleeps || { kill -KILL "$lab_pid"; fail "the fake program never got to its wait"; }
    kill -"$signal" "$lab_pid"
fi
wait "$lab_pid"
got=$?
if ((got == 77 && status != 77)); then
    echo "skipped: $(cat "$dir/err")"
    exit 77
fi
((got == status)) || fail "exit status $got, expected $status"
[[ -s $RACELAB_TEST_PIDS ]] || fail "the fake program noted no process"
for pid in $(cat "$RACELAB_TEST_PIDS"); do
    ! kill -0 "$pid" 2>/dev/null || fail "process $pid of the run outlived the lab"
done
echo "ok: exit status $got, none of $(wc -w <"$RACELAB_TEST_PIDS") processes left"
