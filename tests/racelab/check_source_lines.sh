#!/bin/bash
# The source lines the lab names beside the steps of a build.
#
#   check_source_lines.sh steps LAB BIN NAME
#       every step --explain shows names, on the line under it, a line of
#       source that names the variable the step touches (sum, num_items, the
#       lock's word); so does every row of a --schedule table at 2,2 through
#       its line column and the key under the table.
#   check_source_lines.sh page LAB BIN NAME DIR
#       the page of one run of NAME, made in DIR: every step of its
#       schedule's player names its source line, which names the variable
#       the step touches.
#   check_source_lines.sh said-once LAB BIN NAME SENTENCE
#       --explain and a --schedule table each say SENTENCE (a regular
#       expression) on exactly one line, and a table that names no line has
#       no line column where SENTENCE says no step names one.
set -u
mode=$1 lab=$2 bin=$3 name=$4

fail() {
    echo "FAIL: $name: $*"
    exit 1
}

if [[ $mode != page ]]; then
    explained=$(timeout 60 "$lab" --explain --bin "$bin" --only "$name") || fail "--explain failed"
    tabled=$(timeout 60 "$lab" --schedule "$name=0" --size 2,2 --bin "$bin") || fail "--schedule failed"
fi

# Each step of --explain with the source block under it, one line a step:
# "store sum|addup.cpp:51  sum.store(seen + v, ...)". A wrapped line goes on
# under its start, further in than any instruction's address.
explained_steps() {
    awk '
        function close_step() { if (step != "") print step "|" source; step = ""; source = "" }
        / <- step: / { close_step(); step = $0; sub(/.* <- step: /, "", step); taking = 1; next }
        taking && /^               [^ ]+:[0-9]+/ && source == "" { source = $0; sub(/^ +/, "", source); next }
        taking && /^                +[^ ]/ && source != "" { line = $0; sub(/^ +/, "", line); source = source " " line; next }
        { close_step(); taking = 0 }
        END { close_step() }' <<<"$explained"
}

# The variables a step names: "load sum, then store sum" -> sum sum.
step_variables() {
    grep -oE '(load|store|read-modify-write|compare-and-swap|lock|unlock) [A-Za-z_][A-Za-z0-9_]*' <<<"$1" |
        awk '{ print $NF }'
}

names_word() {
    grep -qE "(^|[^A-Za-z0-9_])$2([^A-Za-z0-9_]|\$)" <<<"$1"
}

check_steps() {
    local steps=0 step source variable rows=0 row number what text
    while IFS='|' read -r step source; do
        steps=$((steps + 1))
        [[ -n $source ]] || fail "--explain: the step \"$step\" names no source line"
        [[ $source =~ ^[^\ ]+:[0-9]+\ \ (.+)$ ]] || fail "--explain: \"$source\" is no line with its text"
        for variable in $(step_variables "$step"); do
            names_word "${BASH_REMATCH[1]}" "$variable" ||
                fail "--explain: the step \"$step\" names \"$source\", which does not name $variable"
        done
    done < <(explained_steps)
    ((steps > 0)) || fail "--explain showed no step"

    # The table: "step  line  worker 0 ...", its rows to the first blank
    # line; the key: "  addup.cpp:50  text".
    head -n 3 <<<"$tabled" | grep -qE '^ *step  line  worker 0' || fail "--schedule: no line column"
    while read -r row; do
        rows=$((rows + 1))
        number=$(awk '{ print $2 }' <<<"$row")
        what=$(step_variables "$row")
        [[ $number =~ ^[0-9]+$ ]] || fail "--schedule: the row \"$row\" names no line"
        text=$(grep -E "^  [^ ]+:$number( |\$)" <<<"$tabled" | sed -E 's/^  [^ ]+:[0-9]+ +//')
        [[ -n $text ]] || fail "--schedule: the key has no text for line $number"
        for variable in $what; do
            names_word "$text" "$variable" ||
                fail "--schedule: the row \"$row\" names line $number, \"$text\", which does not name $variable"
        done
    done < <(awk '/^ *step  line / { inside = 1; next } inside && /^$/ { exit }
                  inside && /^ *[0-9]/ { print }' <<<"$tabled")
    ((rows > 0)) || fail "--schedule: a table of no rows"
    echo "ok: $name: $steps steps of --explain and $rows rows of --schedule name the line of their variable"
}

check_said_once() {
    local sentence=$1 count
    for output in explained tabled; do
        count=$(grep -cE "$sentence" <<<"${!output}")
        ((count == 1)) || fail "$output: \"$sentence\" said $count times"
    done
    if grep -qE 'no step names' <<<"$sentence"; then
        head -n 3 <<<"$tabled" | grep -qE '^ *step  worker 0' || fail "--schedule: a line column with no lines"
        grep -qE '^ +[^ ]+\.(cpp|hpp|c|h):[0-9]+' <<<"$explained" && fail "--explain names a line"
    fi
    echo "ok: $name: \"$sentence\" said once by --explain and once by --schedule"
}

# The player's steps, one a line: [worker, what, shared, instruction, holds,
# source], as its data-steps attribute holds them.
player_steps() {
    grep -o 'class="player"[^>]* data-steps="[^"]*"' "$1" | head -n 1 |
        sed -e 's/.* data-steps="\[\[//' -e 's/\]\]"$//' -e 's/\],\[/\n/g' |
        sed -e 's/&quot;/"/g' -e 's/&gt;/>/g' -e 's/&lt;/</g' -e 's/&#39;/'"'"'/g' -e 's/&amp;/\&/g'
}

check_page() {
    local dir=$1 page=$1/$name.html steps=0 step what source variable
    mkdir -p "$dir" || fail "cannot make $dir"
    # What the run printed is no matter here: only the page it makes.
    rm -f "$page"
    timeout 120 "$lab" --bin "$bin" --runs 1 --cpus 1 --only "$name" --html "$page" >/dev/null
    [[ -s $page ]] || fail "no page made"
    while read -r step; do
        steps=$((steps + 1))
        what=$(sed -E 's/^[0-9]+,"([^"]*)".*/\1/' <<<"$step")
        source=$(sed -E 's/.*,"([^"]*)"$/\1/' <<<"$step")
        [[ $source =~ ^[^\ ]+:[0-9]+\ \ (.+)$ ]] ||
            fail "the page's step \"$what\" names no source line with its text: \"$source\""
        for variable in $(step_variables "$what"); do
            names_word "${BASH_REMATCH[1]}" "$variable" ||
                fail "the page's step \"$what\" names \"$source\", which does not name $variable"
        done
    done < <(player_steps "$page")
    ((steps > 0)) || fail "the page has no player's steps"
    # The table under the player: each step's line under what the worker
    # does, with its place and text as its title.
    local cells
    cells=$(grep -oE '<td class="act">[^<]*<br><span class="source" title="[^"]+:[0-9]+  [^"]+">line [0-9]+</span>' "$page" | wc -l)
    ((cells >= steps)) || fail "the page's table names the lines of $cells of its $steps steps"
    echo "ok: $name: the $steps steps of the page's player and table name the line of their variable"
}

case $mode in
steps) check_steps ;;
page) check_page "$5" ;;
said-once) check_said_once "$5" ;;
*) fail "no mode $mode" ;;
esac
