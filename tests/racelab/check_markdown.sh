#!/usr/bin/env bash
# Checks the race lab's Markdown table against its report's table of the same
# session, at a width where the report shows every column: the same header
# and the same cells, row by row. And at 80 columns, where the report leaves
# columns out, the Markdown table still has them all.
#
#   check_markdown.sh RACELAB FAKES
set -uo pipefail
lab=$1 fakes=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# shellcheck source=../checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"
: >"$dir/out" && : >"$dir/err" || exit

session=(--bin "$fakes" --runs 3 --cpus 1 --only fake-exact,fake-plain,fake-wrong,fake-count)
# The report's table: its lines up to the first empty one, each cell's
# spaces made one.
table() { sed '/^$/q' "$1" | sed '/^$/d' | tr -s ' ' | sed 's/ $//'; }
# The Markdown table's rows without the rule under the header, each cell's
# escapes undone and the cells joined by a space as the report's are.
markdown_rows() {
    grep '^|' "$1" | sed '2d' | sed -e 's/^| //' -e 's/ |$//' -e 's/ | / /g' -e 's/\\\(.\)/\1/g' |
        tr -s ' ' | sed 's/ $//'
}
for columns in 1000 80; do
    COLUMNS=$columns timeout 60 "$lab" "${session[@]}" --markdown "$dir/table-$columns.md" \
        >"$dir/report-$columns" 2>/dev/null
    status=$?
    ((status == 1)) || fail "at $columns columns: exit status $status, expected 1 (fake-wrong)"
done
table "$dir/report-1000" >"$dir/report-table"
markdown_rows "$dir/table-1000.md" >"$dir/markdown-table"
grep -q '^program processor CPUs .* max ms$' "$dir/report-table" ||
    fail "at 1000 columns the report does not show every column"
diff "$dir/report-table" "$dir/markdown-table" >"$dir/out" ||
    fail "the Markdown table is not the report's table"
columns_of() { grep -m1 '^|' "$1" | tr -cd '|' | wc -c; }
[[ $(columns_of "$dir/table-80.md") == "$(columns_of "$dir/table-1000.md")" ]] ||
    fail "at 80 columns the Markdown table leaves columns out"
grep -q '^Left out at 80 columns' "$dir/report-80" ||
    fail "at 80 columns the report left nothing out: the check above shows nothing"
echo "ok: the Markdown table is the report's, every column at any width"
