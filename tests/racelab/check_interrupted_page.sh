#!/usr/bin/env bash
# Interrupts the race lab while it reads a build's file for the page, after
# the runs: the objdump it runs sends the lab SIGINT and waits to be killed.
# The lab must end as interrupted (exit 130), mark its records partial, and
# say of the build that it was not read, never that it cannot be read; and
# its record, read back, must give the same page.
#
#   check_interrupted_page.sh RACELAB FAKES
set -uo pipefail
lab=$1 fakes=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
    echo "FAIL: $*"
    echo "--- stderr:"; cat "$dir/err"
    exit 1
}

mkdir "$dir/bin"
cp "$fakes/fake-exact" "$dir/bin/"
printf '#!/bin/sh\nkill -INT $PPID\nexec sleep 10\n' >"$dir/interrupting-objdump"
chmod +x "$dir/interrupting-objdump"
head -1 "$fakes/deliverables-x86_64.tsv" >"$dir/bin/deliverables-x86_64.tsv"
printf 'fake-exact\tfake\tx86_64\t\t%s\t0\tsum is: \t4500000\t4500000\tadditions\t\t\t\t\t\t\n' \
    "$dir/interrupting-objdump" >>"$dir/bin/deliverables-x86_64.tsv"

timeout 100 "$lab" --bin "$dir/bin" --runs 1 --cpus 1 --html "$dir/page.html" --json "$dir/runs.json" \
    >"$dir/out" 2>"$dir/err"
status=$?
((status == 130)) || fail "exit status $status, expected 130"
grep -q '"partial": true' "$dir/runs.json" || fail "the JSON record is not marked partial"
grep -q 'The instructions are not shown: the lab was interrupted before it read the file' "$dir/page.html" ||
    fail "the page does not say the build was not read"
! grep -q 'cannot read' "$dir/page.html" || fail "the page says the file cannot be read"
echo "ok: interrupted while reading for the page: exit 130, partial, not read"

mkdir "$dir/empty"
timeout 30 "$lab" --from "$dir/runs.json" --bin "$dir/empty" --html "$dir/from.html" >/dev/null \
    2>"$dir/err" || fail "--from the partial record exited $?"
cmp -s "$dir/page.html" "$dir/from.html" || fail "--from the partial record writes another page"
echo "ok: the partial record read back gives the same page"
