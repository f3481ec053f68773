#!/usr/bin/env bash
# Runs the lab once, saving its JSON record, then reads the record back with
# --from and an empty --bin: the page, the chart, the record, the CSV, the
# Markdown table and the report on standard output must be the run's, byte
# for byte (but for the path of
# the page on the report's last line, which names the other file), and so
# must the runs that failed, said on standard error, which also names the
# machine and the date the record holds.
#
#   check_from.sh RACELAB ARG...    ARG...: the run's options
set -uo pipefail
lab=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# shellcheck source=../checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"

mkdir "$dir/empty"
export COLUMNS=120
outputs() { # the name of the files: run or from
    echo --json "$dir/$1.json" --svg "$dir/$1.svg" --html "$dir/$1.html" --csv "$dir/$1.csv" \
        --markdown "$dir/$1.md"
}
# shellcheck disable=SC2046 # the paths hold no space
timeout 120 "$lab" "$@" $(outputs run) >"$dir/run.out" 2>"$dir/run.err"
status=$?
((status == 0 || status == 1)) || { echo "FAIL: the run exited $status"; cat "$dir/run.err"; exit 1; }
# shellcheck disable=SC2046
timeout 60 "$lab" --from "$dir/run.json" --bin "$dir/empty" $(outputs from) >"$dir/out" 2>"$dir/err"
status=$?
((status == 0)) || fail "--from exited $status"

for kind in json svg html csv md; do
    check "the $kind of --from is the run's" cmp "$dir/run.$kind" "$dir/from.$kind"
done
sed "s|$dir/run.html|$dir/from.html|" "$dir/run.out" >"$dir/run-as-from.out"
check "the report of --from is the run's" cmp "$dir/run-as-from.out" "$dir/out"
failed_runs() { sed -n '/^Runs that did not do what their build promises:/,$p' "$1"; }
check "--from names the runs that failed as the run did" \
    cmp <(failed_runs "$dir/run.err") <(failed_runs "$dir/err")
date=$(sed -n 's/^ *"date": "\(.*\)",\{0,1\}$/\1/p' "$dir/run.json")
check "--from names the record's date, $date" grep -q "^racelab: the runs of .*run.json, made on .* at $date$" "$dir/err"
all_checks_passed || fail "--from does not give back what the run made"
