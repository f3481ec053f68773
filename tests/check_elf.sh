#!/usr/bin/env bash
# Checks that a built program is the kind of file it is delivered as, reading
# the file itself.
#
#   check_elf.sh READELF OBJDUMP FILE MACHINE FLAGS LINK PIE
#
# MACHINE and FLAGS: what readelf's Machine: and Flags: lines must say, as
# the processor's entry in cmake/processors.cmake has them (FLAGS may be
# empty); LINK static or dynamic; PIE ON or OFF.
set -uo pipefail
readelf=$1 objdump=$2 file=$3 machine=$4 flags=$5 link=$6 pie=$7

# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
has() { grep -qE -- "$1" <<<"$2"; }
lacks() { ! grep -qE -- "$1" <<<"$2"; }

header=$("$readelf" -hW "$file") || exit 1
segments=$("$readelf" -lW "$file")
dynamic=$("$readelf" -dW "$file")
main=$("$objdump" -d --no-show-raw-insn --disassemble=main "$file")

check "machine is $machine" has "Machine: +$machine" "$header"
[[ -z $flags ]] || check "flags say $flags" has "Flags: .*$flags" "$header"

if [[ $pie == ON ]]; then
    check "position-independent (ET_DYN)" has 'Type: +DYN ' "$header"
else
    check "fixed-address (ET_EXEC)" has 'Type: +EXEC ' "$header"
fi

if [[ $link == static ]]; then
    check "no interpreter" lacks 'INTERP' "$segments"
    check "needs no shared library" lacks '\(NEEDED\)' "$dynamic"
else
    check "has an interpreter" has 'INTERP' "$segments"
    needed=$(grep -oE '\(NEEDED\).*' <<<"$dynamic" | sed 's/.*\[\(.*\)\]/\1/' | tr '\n' ' ')
    check "needs libc.so.6 and nothing else (needs: $needed)" test "$needed" = "libc.so.6 "
    check "full RELRO: bound at start-up" has '\(FLAGS\) +.*BIND_NOW' "$dynamic"
fi
check "RELRO segment" has 'GNU_RELRO' "$segments"
check "non-executable stack" has 'GNU_STACK( +[^ ]+){5} +RW ' "$segments"
check "stack protector in main" has 'call.*<__stack_chk_fail|bl.*<__stack_chk_fail' "$main"
check "printing is fortified" has '<_*__printf_chk(@plt)?>' "$main"
check "no unfortified printf" lacks '<_*(f)?printf(@plt)?>' "$main"

all_checks_passed
