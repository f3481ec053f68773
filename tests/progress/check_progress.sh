#!/usr/bin/env bash
# Feeds a recorded build's output to tools/build-progress.sh in both its
# forms. Not at a terminal it must print the lines of EXPECTED exactly. At a
# terminal it must print one line redrawn: no newline, each drawing a
# "building: N%  what" whose N never goes down nor passes 100, among them
# every line of EXPECTED, the last of them last, then the line cleared.
# EXPECTED empty: both forms print nothing at all.
#
#   check_progress.sh PROGRESS LOG EXPECTED
set -uo pipefail
progress=$1 log=$2 expected=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() {
    echo "FAIL: $*"
    exit 1
}
for form in lines terminal; do
    timeout 60 "$progress" "--$form" <"$log" >"$dir/stdout" 2>"$dir/$form" ||
        fail "--$form exited $? on $log"
    [[ -s $dir/stdout ]] && fail "--$form wrote to standard output"
done

diff "$expected" "$dir/lines" >"$dir/diff" || { cat "$dir/diff"; fail "--lines did not print $expected"; }

if [[ ! -s $expected ]]; then
    [[ -s $dir/terminal ]] && fail "--terminal printed $(od -c "$dir/terminal" | head -n 3)"
    echo "ok: nothing shown"
    exit 0
fi
grep -q . <(tr -d '\r' <"$dir/terminal" | tr -d ' ') || fail "--terminal printed nothing"
[[ $(tr -dc '\n' <"$dir/terminal") == "" ]] || fail "--terminal printed a newline"
[[ $(tail -c 1 "$dir/terminal") == $'\r' ]] || fail "--terminal did not end at the start of the line"
tr '\r' '\n' <"$dir/terminal" | sed 's/ *$//' | grep . >"$dir/drawn"
last=-1
while IFS= read -r drawing; do
    [[ $drawing =~ ^building:\ ([0-9]+)%\ \ [^\ ] ]] || fail "--terminal drew \"$drawing\""
    value=${BASH_REMATCH[1]}
    ((value >= last)) || fail "--terminal went from $last% back to $value%"
    ((value <= 100)) || fail "--terminal drew $value%"
    last=$value
done <"$dir/drawn"
while IFS= read -r line; do
    grep -qxF -- "$line" "$dir/drawn" || fail "--terminal never drew \"$line\""
done <"$expected"
[[ $(tail -n 1 "$dir/drawn") == "$(tail -n 1 "$expected")" ]] ||
    fail "--terminal's last drawing is \"$(tail -n 1 "$dir/drawn")\", not \"$(tail -n 1 "$expected")\""
echo "ok: $(wc -l <"$dir/drawn") drawings, $(wc -l <"$expected") lines"
