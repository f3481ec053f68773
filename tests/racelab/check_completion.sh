#!/usr/bin/env bash
# The installed bash completion of racelab: after "--" every long option
# racelab --help lists, and no other; after --only the names of the
# installed programs, one more after a comma; after --witness a name and its
# "="; after --json a file; after --runs, a number to type, nothing.
#
#   check_completion.sh TREE      (TREE: where racelab is installed)
set -euo pipefail
tree=$1
script=$tree/share/bash-completion/completions/racelab

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# shellcheck source=/dev/null
source "$script"
[[ $(complete -p racelab) == *"-F _racelab"* ]] || fail "$script completes nothing for racelab"

# What the completion offers for the command line given, the last word the
# one being completed, one a line, sorted.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _racelab
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}
expect() {
    local want=$1 got
    shift
    got=$(offered "$@")
    [[ $got == "$want" ]] || fail "racelab ${*@Q}: offered
$got
expected
$want"
}

help=$(timeout 30 "$tree/bin/racelab" --help)
# The long names an option line of --help begins with: "-h,--help  Print...".
options=$(grep -E '^  -' <<<"$help" | while read -r line; do
    for word in ${line//,/ }; do
        [[ $word == -* ]] || break
        [[ $word == --* ]] && echo "$word"
    done
done | sort)
[[ -n $options ]] || fail "no options in --help: $help"
expect "$options" racelab --

programs=$(sed -n 's/^ *--bin DIR[ =[]*\([^] ]*\).*/\1/p' <<<"$help")
names=$(for manifest in "$programs"/deliverables-*.tsv; do tail -n +2 "$manifest" | cut -f1; done | sort)
[[ -n $names ]] || fail "no programs in $programs"
expect "$names" racelab --only ''
expect "$names" racelab --runs 1 --only ''
first=$(head -n 1 <<<"$names")
expect "$(sed "s/^/$first,/" <<<"$names")" racelab --only "$first,"
expect "$first=" racelab --witness "$first"
expect "" racelab --witness "$first" = ''
expect "" racelab --runs ''

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/report.html"
expect "$work/report.html" racelab --html "$work/rep"
echo "ok: the completion offers the $(wc -l <<<"$options") options and the $(wc -l <<<"$names") programs"
