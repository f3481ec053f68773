#!/usr/bin/env bash
# Runs tools/configure.sh, as make does before it builds, in a scratch
# checkout whose build/ cannot be built there, and checks that it stops with
# exit status 1 and one line of standard error matching REGEX, which names
# the cause. The build/ was configured by make (its stamp says so, so that
# configuring would otherwise be skipped) and is either:
#
#   copied      configured in another checkout, then copied here
#   unwritable  not writable by the user who runs make: made by root and run
#               as nobody, when the test runs as root (who may write
#               anything); made read-only, otherwise
#
#   check_foreign_tree.sh CONFIGURE copied|unwritable REGEX
set -uo pipefail
configure=$1 case=$2 pattern=$3

dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
chmod 755 "$dir"
mkdir -p "$dir/tools" "$dir/build/CMakeFiles"
cp "$configure" "$dir/tools/configure.sh"
chmod 755 "$dir/tools/configure.sh"
made_in=$dir/build
[[ $case == copied ]] && made_in=/home/someone-else/threadrace/build
printf '%s\n' "CMAKE_CACHEFILE_DIR:INTERNAL=$made_in" "CMAKE_HOME_DIRECTORY:INTERNAL=${made_in%/build}" \
    >"$dir/build/CMakeCache.txt"
echo "demo default " >"$dir/build/configured-by-make"

run=(timeout 10 "$dir/tools/configure.sh" demo default)
if [[ $case == unwritable ]]; then
    if ((EUID == 0)); then
        command -v setpriv >/dev/null || { echo "skipped: no setpriv to run as nobody"; exit 77; }
        run=(setpriv --reuid=65534 --regid=65534 --clear-groups "${run[@]}")
    else
        chmod a-w "$dir/build"
    fi
fi
(cd / && "${run[@]}") >"$dir/out" 2>"$dir/err"
got=$?

# shellcheck source=../checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"
((got == 1)) || fail "exit status $got, expected 1"
(($(wc -l <"$dir/err") == 1)) || fail "not one line of standard error"
grep -qE -- "$pattern" "$dir/err" || fail "it does not match: $pattern"
echo "ok: $(<"$dir/err")"
