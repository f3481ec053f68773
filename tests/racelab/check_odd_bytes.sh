#!/usr/bin/env bash
# Checks that the lab's files survive bytes that are not text: a build named
# with a byte that is not UTF-8 and a control character, and a program that
# prints such bytes and an escape sequence, and one whose failing line is
# markup. The JSON record is still written, and UTF-8; the SVG file is
# well-formed XML; the page is UTF-8 and quotes the markup as text.
#
#   check_odd_bytes.sh RACELAB FAKES XMLLINT
set -uo pipefail
lab=$1 fakes=$2 xmllint=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# shellcheck source=../checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

# A plain build, so that its name is in the chart's legend.
name=$(printf 'odd\377\001')
{
    head -n 1 "$fakes/deliverables-x86_64.tsv"
    grep "^fake-bytes	" "$fakes/deliverables-x86_64.tsv"
    printf '%s\tfake\tx86_64\t\t\t0\tsum is: \t0\t4500000\tadditions\t\t\t\t\t\t\n' "$name"
    printf 'fake-markup\tfake\tx86_64\t\t\t0\tsum is: \t0\t4500000\tadditions\t\t\t\t\t\t\n'
} >"$dir/deliverables-x86_64.tsv"
printf '#!/bin/sh\necho "sum is: <b id=x>bold</b>"\n' >"$dir/fake-markup"
chmod +x "$dir/fake-markup"
cp "$fakes/fake-bytes" "$dir/"
cp "$fakes/fake-plain" "$dir/$name"

timeout 60 "$lab" --bin "$dir" --runs 1 --cpus 1 --json "$dir/runs.json" --svg "$dir/chart.svg" \
    --html "$dir/page.html" >"$dir/out" 2>"$dir/err"
status=$?
check "fake-bytes and fake-markup fail their runs, and nothing else goes wrong (exit status $status)" test $status -eq 1
check "the JSON record is written, with the failure" grep -q '"failure": "no result line' "$dir/runs.json"
check "the JSON record is UTF-8" iconv -f UTF-8 -t UTF-8 "$dir/runs.json" -o /dev/null
check "the SVG file is well-formed" "$xmllint" --noout "$dir/chart.svg"
check "the page is UTF-8" iconv -f UTF-8 -t UTF-8 "$dir/page.html" -o /dev/null
check "the page quotes a failing line as text" grep -q '&lt;b id=x&gt;bold' "$dir/page.html"
check "the page never takes a failing line as markup" sh -c "! grep -q '<b id=x>' '$dir/page.html'"
all_checks_passed
