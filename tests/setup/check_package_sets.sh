#!/usr/bin/env bash
# The demo's packages are among the tests', and so is every package the
# configuration names for what a test needs (build/test-packages.txt): make
# test installs all that it will look for.
#
#   check_package_sets.sh SETUP TEST_PACKAGES
set -uo pipefail
setup=$1 named=$2
demo=$(timeout 60 "$setup" --list demo | sort) || { echo "FAIL: $setup --list demo"; exit 1; }
tests=$(timeout 60 "$setup" --list test | sort) || { echo "FAIL: $setup --list test"; exit 1; }
[[ -n $demo && -s $named ]] || { echo "FAIL: an empty list"; exit 1; }
faults=0
while read -r package; do
    grep -qx -- "$package" <<<"$tests" || { echo "FAIL: $package is in the demo's set, not the tests'"; faults=1; }
done <<<"$demo"
while read -r package; do
    grep -qx -- "$package" <<<"$tests" || { echo "FAIL: the tests need $package, which their set lacks"; faults=1; }
done <"$named"
((faults == 0)) && echo "ok: $(wc -l <<<"$demo") packages for the demo, $(wc -l <<<"$tests") for the tests"
exit "$faults"
