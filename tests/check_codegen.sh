#!/usr/bin/env bash
# Checks, in a built program's machine code, that the worker makes each
# addition with the instructions its build stands for.
#
#   check_codegen.sh OBJDUMP NM FILE KIND
#
# KIND:
#   locked-add           one locked add (or xadd) per addition, nothing else locked
#   cmpxchg8b-loop       a 64-bit total on 32-bit x86: lock cmpxchg8b, retried in a loop
#   plain-load-store     a separate load and store of the total, nothing locked
#   plain-load-store-64  the same, each a single 64-bit access
#   kernel-helper        ARMv5T: a call to the toolchain's atomic routine, which
#                        calls the kernel's compare-and-swap helper at 0xffff0fc0
#   cas-lock             the lock is a lock cmpxchg retried at once, the unlock a
#                        plain store of 0
#   spin-lock-calls      the lock is pthread_spin_lock / pthread_spin_unlock
#   check-then-act       the consumer loads the count, sleeps, loads it again and
#                        stores; the producer loads and stores; nothing locked
set -uo pipefail
objdump=$1 nm=$2 file=$3 kind=$4

disassemble() { # the instructions of one function, one a line
    "$objdump" -d --no-show-raw-insn --disassemble="$1" "$file" |
        grep -E '^ +[0-9a-f]+:' | sed -E 's/^ +//'
}
address_of() { # a variable's address, as objdump prints it
    local address
    address=$("$nm" "$file" | awk -v sym="$1" '$3 == sym { print $1 }')
    [[ -n $address ]] || { echo "check_codegen.sh: no symbol $1" >&2; exit 2; }
    printf '%x' "$((16#$address + ${2:-0}))"
}
if [[ $kind == check-then-act ]]; then
    worker=$(disassemble _ZN12_GLOBAL__N_17consumeEPv)
else
    worker=$(disassemble _ZN12_GLOBAL__N_111thread_funcEPv)
fi
[[ -n $worker ]] || { echo "FAIL: no worker routine in $file"; exit 1; }
echo "$worker"
echo

# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
count() { grep -cE -- "$1" <<<"$worker"; }
none() { ! grep -qE -- "$1" <<<"$worker"; }
refs() { grep -E -- "(0x|[[:space:]])$1([^0-9a-f]|$)" <<<"$worker"; }
# The address of the instruction a line jumps to, and of the line itself.
target_of() { sed -E 's/.*j[a-z]+ +([0-9a-f]+) .*/\1/' <<<"$1"; }
at() { sed -E 's/^([0-9a-f]+):.*/\1/' <<<"$1"; }
jumps_back() { # the line after the one matching $1 jumps back to it or before it
    local line next
    line=$(grep -E -m1 -- "$1" <<<"$worker") || return 1
    next=$(grep -A1 -F -- "$line" <<<"$worker" | tail -n 1)
    [[ $next =~ j(ne|nz)\  ]] && ((16#$(target_of "$next") <= 16#$(at "$line")))
}

no_call='[[:space:]](call|bl|blx)[[:space:]]'
fence='mfence|lfence|sfence|[[:space:]]dmb'
# A lock prefix, or an exchange with memory, which is locked without one.
locked='lock |xchg.*(\(|0x)'
# Nothing in the worker beyond what the addition asks for.
no_call_or_fence() {
    check "no call" none "$no_call"
    check "no fence" none "$fence"
}

case $kind in
locked-add)
    sum=$(address_of _ZN12_GLOBAL__N_13sumE)
    check "one locked instruction" test "$(count "$locked")" -eq 1
    check "it is an add to the total" test "$(refs "$sum" | grep -cE 'lock (x)?add')" -eq 1
    no_call_or_fence
    ;;
cmpxchg8b-loop)
    sum=$(address_of _ZN12_GLOBAL__N_13sumE)
    check "one locked instruction" test "$(count "$locked")" -eq 1
    check "lock cmpxchg8b on the total" test "$(refs "$sum" | grep -c 'lock cmpxchg8b')" -eq 1
    check "retried in a loop" jumps_back 'lock cmpxchg8b'
    no_call_or_fence
    ;;
plain-load-store | plain-load-store-64)
    sum=$(address_of _ZN12_GLOBAL__N_13sumE)
    if [[ $kind == plain-load-store ]]; then
        load='mov +[^,]+,%' store='mov +%[a-z0-9]+,'
    else
        load='fildll|movq +[^,]+,%xmm|movsd +[^,]+,%xmm|movlps +[^,]+,%xmm'
        store='fistpll|movq +%xmm[0-9]+,|movsd +%xmm[0-9]+,|movlps +%xmm[0-9]+,'
        check "no access to half of the total" test -z "$(refs "$(address_of _ZN12_GLOBAL__N_13sumE 4)")"
    fi
    check "nothing locked" none "$locked"
    check "the total is touched twice" test "$(refs "$sum" | wc -l)" -eq 2
    check "by one load" test "$(refs "$sum" | grep -cE "$load")" -eq 1
    check "and one store" test "$(refs "$sum" | grep -cE "$store")" -eq 1
    no_call_or_fence
    ;;
kernel-helper)
    routine=$(grep -oE -m1 'bl[[:space:]]+[0-9a-f]+ <__(sync_fetch_and_add|atomic_fetch_add)_4>' <<<"$worker" |
        sed -E 's/.*<(.*)>/\1/')
    check "the worker calls the toolchain's atomic routine" test -n "$routine"
    helper=$(disassemble "$routine")
    echo "$helper"
    check "which calls the kernel's helper at 0xffff0fc0" \
        grep -qE '\.word[[:space:]]+0xffff0fc0' <<<"$helper"
    check "through a register call" grep -qE 'blx' <<<"$helper"
    check "no ldrex or strex anywhere in the file" \
        bash -c "! '$objdump' -d '$file' | grep -qE '[[:space:]](ldrex|strex)[a-z]*[[:space:]]'"
    ;;
cas-lock)
    glock=$(address_of _ZN12_GLOBAL__N_15glockE)
    check "one locked instruction" test "$(count "$locked")" -eq 1
    check "lock cmpxchg on the lock word" test "$(refs "$glock" | grep -c 'lock cmpxchg ')" -eq 1
    check "retried at once" jumps_back 'lock cmpxchg '
    check "unlocked by a plain store of 0" test "$(refs "$glock" | grep -cE 'movl +\$0x0,')" -eq 1
    check "the lock word is touched nowhere else" test "$(refs "$glock" | wc -l)" -eq 2
    check "no pause" none '[[:space:]]pause'
    check "no call or yield" none "$no_call|syscall"
    check "no fence" none "$fence"
    ;;
spin-lock-calls)
    check "calls pthread_spin_lock" test "$(count '<_*pthread_spin_lock(@plt)?>')" -eq 1
    check "calls pthread_spin_unlock" test "$(count '<_*pthread_spin_unlock(@plt)?>')" -eq 1
    check "nothing locked in the worker itself" none "$locked"
    ;;
check-then-act)
    items=$(address_of _ZN12_GLOBAL__N_19num_itemsE)
    steps() { # the routine's sleeps and its loads and stores of the count, in order
        grep -E -- "nanosleep|(0x|[[:space:]])$items([^0-9a-f]|$)" | sed -E \
            -e '/nanosleep/c sleep' -e '/mov +[^,]+,%/c load' -e '/mov +%[a-z0-9]+,/c store' |
            tr '\n' ' '
    }
    producer=$(disassemble _ZN12_GLOBAL__N_17produceEPv)
    echo "$producer"
    check "the consumer sleeps, loads, sleeps, loads again and stores" \
        test "$(steps <<<"$worker")" = "sleep load sleep load store "
    check "the producer sleeps, loads and stores" test "$(steps <<<"$producer")" = "sleep load store "
    check "nothing locked" none "$locked"
    check "nothing locked in the producer" bash -c "! grep -qE '$locked' <<<\"\$1\"" _ "$producer"
    ;;
*) echo "check_codegen.sh: unknown kind $kind" >&2; exit 2 ;;
esac

all_checks_passed
