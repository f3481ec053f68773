#!/usr/bin/env bash
# Checks that a built program is the kind of file it is delivered as, reading
# the file itself.
#
#   check_elf.sh READELF OBJDUMP FILE MACHINE FLAGS LINK PIE TABLE PROCESSOR
#
# MACHINE and FLAGS: what readelf's Machine: and Flags: lines must say, as
# the processor's entry in cmake/processors.cmake has them (FLAGS may be
# empty); LINK static or dynamic; PIE ON or OFF; TABLE the race lab's
# entries of the processors (tests/processor_table.cpp), whose row named
# PROCESSOR says how its code calls.
set -uo pipefail
readelf=$1 objdump=$2 file=$3 machine=$4 flags=$5 link=$6 pie=$7 table=$8 processor=$9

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
stack_protector_call=$(awk -F'\t' -v name="$processor" 'NR > 1 && $1 == name { print $2 }' "$table")
if [[ -z $stack_protector_call ]]; then
    echo "FAIL: $table has no row of $processor"
    exit 1
fi
check "stack protector in main" has "$stack_protector_call" "$main"
check "printing is fortified" has '<_*__printf_chk(@plt)?>' "$main"
check "no unfortified printf" lacks '<_*(f)?printf(@plt)?>' "$main"

all_checks_passed
