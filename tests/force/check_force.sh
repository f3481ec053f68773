#!/usr/bin/env bash
# racelab --force at its command line, where what it prints and leaves
# behind matters.
#
#   check_force.sh RACELAB BIN_DIR patched
#       a copy of addup-plain whose result text says "sum iz": the run shows
#       what the program really printed, and exit status 1
#   check_force.sh RACELAB FAULTS_DIR interrupt INT|TERM
#       the tracer interrupted while it waits for the workers of a faulty
#       build that spins before it makes them, and so stays under the tracer
#       until interrupted: exit status 128 + the signal, and no process of
#       the run left
#   check_force.sh RACELAB FAULTS_DIR fault NAME VALUE STATUS PATTERN
#       a copy of the faulty builds in FAULTS_DIR, NAME forced to VALUE: exit
#       status STATUS, PATTERN in what the lab printed, and no process of
#       the run left, not even one that left the session
#   check_force.sh RACELAB FAULTS_DIR terminal NAME
#       NAME, which writes a line to standard error, forced to 0 at a
#       terminal that stops a background process writing to it (tostop):
#       followed, exit status 0, the line shown
set -uo pipefail
lab=$1 bin=$2 case=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# shellcheck source=../checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

case $case in
patched)
    mkdir "$dir/bin"
    cp "$bin/deliverables-i686.tsv" "$dir/bin/"
    sed 's/sum is: /sum iz: /g' "$bin/addup-plain" >"$dir/bin/addup-plain"
    chmod +x "$dir/bin/addup-plain"
    timeout 150 "$lab" --force addup-plain=0 --bin "$dir/bin" >"$dir/out" 2>"$dir/err"
    status=$?
    ((status == 1)) || fail "exit status $status, expected 1"
    grep -qx 'sum iz: 0' "$dir/out" || fail "the program's own line is not shown unchanged"
    grep -q '^addup-plain printed no result line that can be read, not 0' "$dir/out" ||
        fail "the last line does not say the result line was not there"
    echo "ok: the patched program's line shown as it printed it, exit status 1"
    ;;
interrupt)
    signal=$4
    # Its own session, so that every process of the run can be found by it.
    setsid "$lab" --force faulty-spins_first=0 --bin "$bin" >"$dir/out" 2>"$dir/err" &
    lab_pid=$!
    # The lab models the build before it starts it.
    program_runs() { ps -o args= -s "$lab_pid" | grep -q "^$bin/faulty-spins_first"; }
    wait_until 120 program_runs || { kill -KILL "$lab_pid"; fail "faulty-spins_first never started"; }
    kill -"$signal" "$lab_pid"
    wait "$lab_pid"
    status=$?
    expected=$((128 + $(kill -l "$signal")))
    ((status == expected)) || fail "exit status $status, expected $expected"
    left=$(ps -o pid=,comm= -s "$lab_pid")
    [[ -z $left ]] || fail "left running: $left"
    grep -q 'interrupted: faulty-spins_first and all its threads were killed' "$dir/err" ||
        fail "no line saying the program was killed"
    echo "ok: SIG$signal: exit status $status, nothing of the run left"
    ;;
fault)
    name=$4 value=$5 expected=$6 pattern=$7
    mkdir "$dir/bin"
    cp "$bin"/* "$dir/bin/"
    timeout -k 2 15 "$lab" --force "$name=$value" --bin "$dir/bin" >"$dir/out" 2>"$dir/err"
    status=$?
    # Every process of the run runs a program of the copy, whose path no
    # other process has.
    leftovers() { ps -eo pid=,args= | grep -F "$dir/bin/" | grep -v grep; }
    for ((i = 0; i < 100; i++)); do
        left=$(leftovers)
        [[ -z $left ]] && break
        sleep 0.05
    done
    if [[ -n $left ]]; then
        for pid in $(awk '{ print $1 }' <<<"$left"); do kill -KILL "$pid"; done
        fail "left running after the lab: $left"
    fi
    ((status == expected)) || fail "exit status $status, expected $expected"
    grep -Eq -- "$pattern" "$dir/out" "$dir/err" || fail "nothing printed matches: $pattern"
    echo "ok: $name forced to $value: exit status $status, nothing of the run left"
    ;;
terminal)
    name=$4
    : >"$dir/err"
    # The lab in the terminal's foreground, as a user starts it; what it
    # prints there is what the terminal shows.
    timeout -k 2 60 script -qec "stty tostop; timeout --foreground -k 2 15 '$lab' --force '$name=0' --bin '$bin'; echo \"exit status \$?\"" /dev/null </dev/null >"$dir/out" 2>&1
    grep -aq 'exit status 0' "$dir/out" || fail "not exit status 0"
    grep -aq "$name: a line on standard error" "$dir/out" || fail "the program's line is not shown"
    grep -aq "^$name printed 0, as the schedule forced it to" "$dir/out" || fail "not followed"
    echo "ok: $name at a terminal that stops writers: followed, its line shown"
    ;;
*)
    echo "usage: check_force.sh RACELAB BIN_DIR patched|interrupt INT|TERM|fault NAME VALUE STATUS PATTERN|terminal NAME" >&2
    exit 2
    ;;
esac
