#!/bin/sh
# A run the system will not fork, under a limit of one process, which the lab
# itself fills (when the tests run as root, whom the limit does not bind, as a
# user id of this test's own: the limit counts every process of the user,
# and another test's, run as nobody at the same time, would leave the lab
# none): each run is a failed run with its reason, and the session goes on
# to its report and its JSON, with every run. Exit status 77 (skipped) where
# prlimit or setpriv is missing.
#
#   check_no_fork.sh LAB FAKES
lab=$1 fakes=$2
command -v prlimit >/dev/null || exit 77
as=""
if [ "$(id -u)" = 0 ]; then
    command -v setpriv >/dev/null || exit 77
    # Far above any user's id, and another for each run of the test.
    id=$((2000000000 + $$))
    as="setpriv --reuid=$id --regid=$id --clear-groups"
fi
# A copy that any user may read and write, wherever the build tree is.
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
chmod 777 "$dir" && cp "$lab" "$dir/" && cp -r "$fakes" "$dir/fakes" && chmod -R a+rX "$dir" || exit 1

timeout 20 prlimit --nproc=1 -- $as "$dir/racelab" --bin "$dir/fakes" --runs 2 --cpus 1 \
    --only fake-exact --json "$dir/runs.json" >"$dir/out" 2>"$dir/err"
status=$?
# shellcheck source=../checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"
[ "$status" = 1 ] || fail "exit status $status, expected 1"
for run in 1 2; do
    grep -q "^  fake-exact run $run on 1 CPU: the lab could not run it: fork: " "$dir/err" ||
        fail "run $run is not named with its reason"
done
grep -q '^fake-exact .* 2 ' "$dir/out" || fail "no report of the 2 runs"
[ -f "$dir/runs.json" ] || fail "no JSON"
grep -q '"partial": false' "$dir/runs.json" || fail "the JSON is not of the whole session"
[ "$(grep -c '"failure": "the lab could not run it: fork: ' "$dir/runs.json")" = 2 ] ||
    fail "the JSON does not hold both runs with their reason"
echo "ok: exit status 1, both runs failed with their reason"
