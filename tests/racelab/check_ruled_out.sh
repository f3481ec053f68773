#!/usr/bin/env bash
# A value the build's row allows but its machine code rules out fails the
# run: addup-atomic's file under a row that allows any total from 0, run
# through a launcher that prints a total one short of the exact one.
#
#   check_ruled_out.sh RACELAB SHIPPED_BIN
set -uo pipefail
lab=$1 shipped=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

mkdir "$dir/bin"
cp "$shipped/addup-atomic" "$dir/bin/"
printf '#!/bin/sh\necho "sum is: 4499999"\n' >"$dir/prints-one-short"
chmod +x "$dir/prints-one-short"
# The row as shipped, but for its launcher and a result_min wider than the
# model allows.
awk -F '\t' -v OFS='\t' -v launcher="$dir/prints-one-short" \
    'NR == 1 || $1 == "addup-atomic" { if (NR > 1) { $4 = launcher; $8 = 0 } print }' \
    "$shipped/deliverables-i686.tsv" >"$dir/bin/deliverables-i686.tsv"

exec "$(dirname "$0")/expect.sh" 1 stderr "printed 4499999, which the model of its machine code rules out \(allowed =4500000\)" \
    -- timeout 60 "$lab" --bin "$dir/bin" --runs 1 --cpus 1
