#!/usr/bin/env bash
# Interrupts the race lab while a slow fake program runs, and checks what an
# interrupt must do: the run's whole process group killed and reaped, the
# report of the runs finished so far, a partial JSON record, a CSV and a
# Markdown table marked partial, and the exit status of the signal; the
# record read back (--from) gives the same report, with the signal, and the
# same record.
#
#   check_interrupt.sh RACELAB FAKES CHECK_JSON CHECK_CSV INT|TERM
set -uo pipefail
lab=$1 fakes=$2 check_json=$3 check_csv=$4 signal=$5
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# shellcheck source=../checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"
export RACELAB_TEST_PIDS=$dir/pids

# fake-count comes after the slow one, and so never runs.
"$lab" --bin "$fakes" --runs 1 --cpus 1 --only fake-exact,fake-slow,fake-count --json "$dir/runs.json" \
    --csv "$dir/runs.csv" --markdown "$dir/table.md" >"$dir/out" 2>"$dir/err" &
lab_pid=$!
wait_until 60 test -s "$RACELAB_TEST_PIDS" || { kill -KILL "$lab_pid"; fail "the slow program never started"; }
kill -"$signal" "$lab_pid"
wait "$lab_pid"
status=$?

expected=$((128 + $(kill -l "$signal")))
((status == expected)) || fail "exit status $status, expected $expected"
# A killed process is gone once whoever inherits it has reaped it.
gone() { ! kill -0 "$1" 2>/dev/null; }
for pid in $(cat "$RACELAB_TEST_PIDS"); do
    wait_until 30 gone "$pid" || fail "process $pid of the interrupted run is still alive"
done
grep -q '^fake-exact ' "$dir/out" || fail "no report of the finished run"
grep -q '^Interrupted' "$dir/out" || fail "the report does not say it was interrupted"
! grep -q 'fake-count' "$dir/out" || fail "the report speaks of fake-count, which never ran"
"$check_json" "$dir/runs.json" --partial 1 || fail "the JSON record is not the partial one"
"$check_csv" "$dir/runs.csv" "$dir/runs.json" || fail "the CSV is not the partial record's"
grep -q ',true'$'\r''$' "$dir/runs.csv" || fail "the CSV's rows are not marked partial"
[[ $(tail -n 1 "$dir/table.md") == "Interrupted (signal $(kill -l "$signal")): these are the 1 run finished so far." ]] ||
    fail "the Markdown table does not end saying it was interrupted"
echo "ok: SIG$signal: exit status $status, nothing left running, a partial report and record"

mkdir "$dir/empty"
"$lab" --from "$dir/runs.json" --bin "$dir/empty" --json "$dir/again.json" >"$dir/again" 2>"$dir/err" ||
    fail "--from the partial record exited $?"
cmp -s "$dir/out" "$dir/again" || fail "--from the partial record gives another report"
cmp -s "$dir/runs.json" "$dir/again.json" || fail "--from the partial record writes another record"
echo "ok: the partial record read back gives the same report and record"
