#!/usr/bin/env bash
# Runs tools/setup.sh where a dpkg-query earlier on PATH says the given
# packages are missing and an apt-get there only says how it was called,
# and checks its exit status and what it wrote to standard error (nothing
# ever to standard output).
#
#   check_setup.sh SETUP user|root SET MISSING STATUS [+REGEX | -REGEX]...
#
# MISSING is the missing packages, separated by commas, or "-" for none.
# "user" runs it as a user who is not root: as nobody, if the test runs as
# root. "root" needs the test to run as root; it is skipped otherwise (exit
# 77). Each +REGEX must match a line of standard error, each -REGEX none.
set -uo pipefail
setup=$1 as=$2 set=$3 missing=$4 status=$5
shift 5

if [[ $as == root ]] && ((EUID != 0)); then
    echo "skipped: the set-up installs only as root"
    exit 77
fi

# Readable by nobody, unlike perhaps the checkout (it may be under /root).
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
mkdir "$dir/bin"
cat >"$dir/bin/dpkg-query" <<'FAKE'
#!/bin/sh
# dpkg-query --show --showformat=... PACKAGE: "installed", or what dpkg-query
# says of a package it does not know.
for package; do :; done
case ",$FAKE_MISSING," in
    *",$package,"*) echo "dpkg-query: no packages found matching $package" >&2; exit 1 ;;
esac
printf installed
FAKE
cat >"$dir/bin/apt-get" <<'FAKE'
#!/bin/sh
echo "fake apt-get: $*" >&2
FAKE
chmod 755 "$dir/bin/dpkg-query" "$dir/bin/apt-get"
cp "$setup" "$dir/setup.sh"
chmod 644 "$dir/setup.sh"

run=(env "PATH=$dir/bin:$PATH" "FAKE_MISSING=${missing/#-/}" bash "$dir/setup.sh" "$set")
if [[ $as == user ]] && ((EUID == 0)); then
    run=(setpriv --reuid=65534 --regid=65534 --clear-groups "${run[@]}")
fi
(cd / && timeout 60 "${run[@]}") >"$dir/out" 2>"$dir/err"
got=$?

# shellcheck source=../checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../checks.sh"
((got == status)) || fail "exit status $got, expected $status"
[[ -s $dir/out ]] && fail "it wrote to standard output"
for check; do
    pattern=${check:1}
    case $check in
        +*) grep -qE -- "$pattern" "$dir/err" || fail "no line of standard error matches: $pattern" ;;
        -*) grep -qE -- "$pattern" "$dir/err" && fail "a line of standard error matches: $pattern" ;;
        *) fail "a check is +REGEX or -REGEX: $check" ;;
    esac
done
echo "ok: exit status $got"
