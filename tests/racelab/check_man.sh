#!/usr/bin/env bash
# The installed racelab(1) as man shows it: read without a warning, its
# synopsis word for word the one racelab --help begins with, and its options
# every option --help lists, and no other.
#
#   check_man.sh TREE MAN      (TREE: where racelab is installed)
set -euo pipefail
tree=$1 man=$2
page=$tree/share/man/man1/racelab.1

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

err=$(mktemp)
trap 'rm -f "$err"' EXIT
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat PAGER=cat timeout 30 "$man" --warnings -l "$page" 2>"$err") ||
    fail "man -l $page failed: $(cat "$err")"
[[ ! -s $err ]] || fail "man -l $page warned: $(cat "$err")"
help=$(timeout 30 "$tree/bin/racelab" --help)

grep -q '^NAME$' <<<"$text" || fail "no NAME section: $text"
grep -Eq '^ +racelab +- +[a-z]' <<<"$text" || fail "no line 'racelab - what it does': $text"

# The lines of one section, the heading's excluded.
section() {
    awk -v name="$1" '/^[A-Z]/ { inside = ($0 == name); next } inside' <<<"$text"
}
# The names an option line begins with: "-h,--help  Print..." or
# "-h, --help", "--runs N".
option_names() {
    while read -r line; do
        for word in ${line//,/ }; do
            [[ $word == -* ]] || break
            echo "$word"
        done
    done | sort
}

words() { tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
usage=$(sed -n '/^usage: /,/^$/p' <<<"$help" | sed 's/^usage: //' | words)
synopsis=$(section SYNOPSIS | words)
[[ $synopsis == "$usage" ]] || fail "the man page's synopsis is not --help's:
  man:    $synopsis
  --help: $usage"

in_help=$(grep -E '^  -' <<<"$help" | option_names)
in_man=$(section OPTIONS | grep -E '^       -' | option_names)
[[ -n $in_help ]] || fail "no options in --help: $help"
[[ $in_man == "$in_help" ]] || fail "the man page's options are not --help's:
$(diff <(echo "$in_help") <(echo "$in_man") | sed -n 's/^</  only in --help:/p; s/^>/  only in the man page:/p')"
echo "ok: racelab(1) has the synopsis and the $(wc -l <<<"$in_help") options of --help"
