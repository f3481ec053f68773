#!/bin/sh
# Runs PROGRAM with ARGS as the user nobody when run as root (who may read
# any folder), from a copy of PROGRAM in a folder nobody may enter, since
# the build tree may sit where nobody may not (/root); as the caller
# otherwise. Exit status 77 (skipped) where setpriv is missing.
#
#   as_nobody.sh PROGRAM [ARG...]
program=$1
shift
[ "$(id -u)" = 0 ] || exec "$program" "$@"
command -v setpriv >/dev/null || exit 77
copy=$(mktemp -d) || exit 1
trap 'rm -rf "$copy"' EXIT
chmod 755 "$copy" && cp "$program" "$copy/" || exit 1
setpriv --reuid=65534 --regid=65534 --clear-groups "$copy/$(basename "$program")" "$@"
