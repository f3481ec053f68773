#!/usr/bin/env bash
# Checks that a built program is the kind of file it is delivered as, reading
# the file itself.
#
#   check_elf.sh READELF OBJDUMP FILE PROCESSOR LINK PIE
#
# PROCESSOR is x86_64, i686 or armv5t; LINK static or dynamic; PIE ON or OFF.
set -uo pipefail
readelf=$1 objdump=$2 file=$3 processor=$4 link=$5 pie=$6

# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
has() { grep -qE -- "$1" <<<"$2"; }
lacks() { ! grep -qE -- "$1" <<<"$2"; }

header=$("$readelf" -hW "$file") || exit 1
segments=$("$readelf" -lW "$file")
dynamic=$("$readelf" -dW "$file")
main=$("$objdump" -d --no-show-raw-insn --disassemble=main "$file")

case $processor in
x86_64) check "machine is x86-64" has 'Machine: +Advanced Micro Devices X86-64' "$header" ;;
i686) check "machine is 32-bit x86" has 'Machine: +Intel 80386' "$header" ;;
armv5t)
    check "machine is ARM" has 'Machine: +ARM$' "$header"
    check "EABI version 5, soft-float" has 'Flags: .*Version5 EABI, soft-float ABI' "$header"
    ;;
*) echo "check_elf.sh: unknown processor $processor" >&2; exit 2 ;;
esac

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
