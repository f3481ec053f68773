#!/usr/bin/env bash
# A value the build's row allows but its machine code rules out fails the
# run: the build's file under its row, run through a launcher that prints
# OUTPUT (a printf format) in place of the program, with the row's lowest
# value set to MIN where one is given.
#
#   check_ruled_out.sh RACELAB SHIPPED_BIN BUILD OUTPUT VALUE ALLOWED [MIN]
set -uo pipefail
lab=$1 shipped=$2 build=$3 output=$4 value=$5 allowed=$6 min=${7:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

manifest=$(grep -l "^$build	" "$shipped"/deliverables-*.tsv | head -n 1)
mkdir "$dir/bin"
cp "$shipped/$build" "$dir/bin/"
printf '#!/bin/sh\nprintf "%s"\n' "$output" >"$dir/prints"
chmod +x "$dir/prints"
awk -F '\t' -v OFS='\t' -v launcher="$dir/prints" -v build="$build" -v min="$min" \
    'NR == 1 || $1 == build { if (NR > 1) { $4 = launcher; if (min != "") $8 = min } print }' \
    "$manifest" >"$dir/bin/$(basename "$manifest")"

exec "$(dirname "$0")/expect.sh" 1 stderr "printed $value, which the model of its machine code rules out \\(allowed $allowed\\)" \
    -- timeout 60 "$lab" --bin "$dir/bin" --runs 1 --cpus 1
