#!/usr/bin/env bash
# Compares saved sessions of the fake programs with racelab --compare: two
# that share one program, each with one of its own, two where that program
# printed another total (fake-exact's, in a copy of the fakes' folder), and
# a record whose summaries were changed by hand, which its runs contradict.
#
#   check_compare.sh RACELAB FAKES
set -uo pipefail
lab=$1 fakes=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# shellcheck source=../checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"
: >"$dir/out" && : >"$dir/err" || exit

save() { # the record's file, then the session's arguments
    local file=$1
    shift
    timeout 60 "$lab" --runs 3 --cpus 1 "$@" --json "$file" >/dev/null 2>&1 ||
        fail "the session of $file did not finish: $*"
}
save "$dir/a.json" --bin "$fakes" --only fake-exact,fake-plain
save "$dir/b.json" --bin "$fakes" --only fake-plain,fake-count
cp -r "$fakes" "$dir/other" && cp "$fakes/fake-exact" "$dir/other/fake-plain" || exit
save "$dir/c.json" --bin "$dir/other" --only fake-plain

compare() { # the output's file, then the records
    local out=$1
    shift
    timeout 20 "$lab" --compare "$@" >"$out" 2>"$out.err"
    local status=$?
    ((status == 0)) || fail "--compare $*: exit status $status: $(cat "$out.err")"
}
holds() { grep -Eq -- "$2" "$1"; }
compare "$dir/ab" "$dir/a.json" "$dir/b.json"
check "the machines head the table" holds "$dir/ab" "^A: $dir/a.json: .*, 2[0-9-]+T"
check "B's machine second" holds "$dir/ab" "^B: $dir/b.json: "
check "the header names both sides" holds "$dir/ab" \
    "^program +CPUs +median A +median B +total lost A \(95%\) +total lost B \(95%\) +lost +exact runs A \(95%\) +exact runs B \(95%\) +exact$"
check "a program in both, the same: within" holds "$dir/ab" \
    '^fake-plain +1 +1234567 +1234567 +72\.6% \[72\.6%, 72\.6%\] +72\.6% \[72\.6%, 72\.6%\] +within +0 of 3 \[0\.0%, 56\.1%\] +0 of 3 \[0\.0%, 56\.1%\] +within$'
check "what only A ran is named" holds "$dir/ab" '^Only in A: fake-exact on 1 CPU\.$'
check "what only B ran is named" holds "$dir/ab" '^Only in B: fake-count on 1 CPU\.$'
check "nor is it a row" eval "! grep -Eq '^fake-(exact|count) ' '$dir/ab'"

compare "$dir/ac" "$dir/a.json" "$dir/c.json"
check "another total: the losses' intervals differ, the exact runs' meet" holds "$dir/ac" \
    '^fake-plain +1 +1234567 +4500000 +72\.6% \[72\.6%, 72\.6%\] +0\.0% \[0\.0%, 0\.0%\] +differ +0 of 3 \[0\.0%, 56\.1%\] +3 of 3 \[43\.9%, 100\.0%\] +within$'
check "nothing only in C" eval "! grep -q '^Only in B' '$dir/ac'"
# The summaries are made again from the runs: the forged median is not shown.
sed 's/"median": 1234567,/"median": 7654321,/' "$dir/a.json" >"$dir/forged.json" || exit
check "the forgery is in the record" holds "$dir/forged.json" '"median": 7654321,'
compare "$dir/fb" "$dir/forged.json" "$dir/b.json"
check "a forged summary: the runs' median" holds "$dir/fb" '^fake-plain +1 +1234567 +1234567 '
check "a whole session is not called interrupted" eval "! grep -q 'interrupted' '$dir/ab'"
# A session stopped early compares fewer runs than it meant to: said of it.
sed 's/"interrupted_by": 0/"interrupted_by": 2/' "$dir/b.json" >"$dir/partial.json" || exit
compare "$dir/ap" "$dir/a.json" "$dir/partial.json"
check "an interrupted side is said" holds "$dir/ap" \
    '^B was interrupted \(signal 2\) after 6 runs: its figures are of those alone\.$'
check "and only that side" eval "! grep -q '^A was interrupted' '$dir/ap'"
cat "$dir/ab" "$dir/ac" "$dir/fb" "$dir/ap" >"$dir/out"
all_checks_passed || fail "--compare of saved sessions"
echo "ok: --compare of saved sessions"
