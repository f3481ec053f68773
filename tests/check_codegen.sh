#!/usr/bin/env bash
# Checks, in a built program's machine code, that the worker makes each
# addition with the instructions its build stands for.
#
#   check_codegen.sh OBJDUMP NM FILE KIND
#
# The facts are stated per addition, not for one compiler's loop shape: a
# compiler may unroll the worker's loop, so each count is of one pass of the
# loop against the additions that pass makes (the step of its counter).
#
# KIND:
#   locked-add           per addition one locked add (or xadd) to the total,
#                        and nothing else locked
#   cmpxchg8b-loop       a 64-bit total on 32-bit x86: per addition one
#                        lock cmpxchg8b on the total, retried in a loop
#   plain-load-store     per addition a separate load and store of the total,
#                        nothing locked
#   plain-load-store-64  the same, each a single 64-bit access
#   kernel-helper        ARMv5T: per addition a call to the toolchain's atomic
#                        routine, which calls the kernel's compare-and-swap
#                        helper at 0xffff0fc0
#   cas-lock             per addition a lock cmpxchg on the lock word retried
#                        at once, and an unlock that is a plain store of 0
#   spin-lock-calls      per addition a call to pthread_spin_lock and one to
#                        pthread_spin_unlock
#   check-then-act       the consumer loads the count, acts only on more than
#                        4, sleeps, loads it again, takes 5 away and stores;
#                        the producer loads, adds 1 and stores; nothing locked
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
# The address a jump goes to, and the address of a line itself.
target_of() { sed -E 's/.*[[:space:]](j[a-z]+|b[a-z]*)[[:space:]]+([0-9a-f]+)[[:space:]].*/\2/' <<<"$1"; }
at() { sed -E 's/^([0-9a-f]+):.*/\1/' <<<"$1"; }
jump='[[:space:]](j[a-z]+|b(eq|ne|cs|cc|mi|pl|hi|ls|ge|lt|gt|le)?)[[:space:]]+[0-9a-f]+[[:space:]]'

# The worker's loop: from where its last backward jump goes, to that jump.
loop=""
while IFS= read -r line; do
    [[ $line =~ $jump ]] || continue
    from=$((16#$(target_of "$line"))) to=$((16#$(at "$line")))
    ((from <= to)) || continue
    while IFS= read -r instruction; do
        address=$((16#$(at "$instruction")))
        ((address >= from && address <= to)) && loop+=$instruction$'\n'
    done <<<"$worker"
    break
done < <(tac <<<"$worker")
loop=${loop%$'\n'}

# How many additions one pass of the loop makes: the step of the counter its
# closing jump tests. The counter either steps down to zero itself (dec, sub,
# subs), or steps up (add, inc, lea) and is compared.
counter_step() {
    local setter register stepper
    setter=$(head -n -1 <<<"$loop" | grep -E '[[:space:]](dec|inc|sub|subs|add|adds|cmp)[[:space:]]' |
        grep -vE 'lock |%xmm|%[er]sp|[[:space:]]sp,' | tail -n 1)
    if [[ $setter =~ [[:space:]]dec[[:space:]] ]]; then
        echo 1
    elif [[ $setter =~ [[:space:]]sub[[:space:]]+\$0x([0-9a-f]+), ]]; then
        echo $((16#${BASH_REMATCH[1]}))
    elif [[ $setter =~ [[:space:]]subs[[:space:]]+(r[0-9]+),[[:space:]]*(r[0-9]+),[[:space:]]*#([0-9]+) ]]; then
        echo "${BASH_REMATCH[3]}"
    elif [[ $setter =~ [[:space:]]cmp[[:space:]].*(%[a-z0-9]+)$ || $setter =~ [[:space:]]cmp[[:space:]]+(r[0-9]+), ]]; then
        register=${BASH_REMATCH[1]}
        stepper=$(grep -E -- "[[:space:]](inc|add|lea)[[:space:]].*$register$|[[:space:]]add[[:space:]]+$register, $register, #" <<<"$loop" |
            tail -n 1)
        if [[ $stepper =~ [[:space:]]inc[[:space:]] ]]; then
            echo 1
        elif [[ $stepper =~ \$0x([0-9a-f]+), || $stepper =~ lea[[:space:]]+0x([0-9a-f]+)\( ]]; then
            echo $((16#${BASH_REMATCH[1]}))
        elif [[ $stepper =~ \#([0-9]+) ]]; then
            echo "${BASH_REMATCH[1]}"
        fi
    fi
}

count() { grep -cE -- "$1" <<<"${2-$loop}"; }
none() { ! grep -qE -- "$1" <<<"${2-$worker}"; }
refs() { grep -E -- "(0x|[[:space:]])$1([^0-9a-f]|$)" <<<"${2-$loop}"; }
per_addition() { # description, then a count that must equal the step
    check "$1 ($2 in a pass of $step)" test "$2" -eq "$step"
}
each_retried() { # every line of the loop matching $1 is followed by a jump back to it or before it
    local line next found=0
    while IFS= read -r line; do
        next=$(grep -A1 -F -- "$line" <<<"$worker" | sed -n 2p)
        [[ $next =~ [[:space:]]j(ne|nz)[[:space:]] ]] || return 1
        ((16#$(target_of "$next") <= 16#$(at "$line"))) || return 1
        found=1
    done < <(grep -E -- "$1" <<<"$loop")
    ((found))
}
if [[ $kind != check-then-act ]]; then
    step=$(counter_step)
    check "the worker's loop and its counter's step are found (step: ${step:-none})" test -n "$step"
    [[ -n $step ]] || step=0
fi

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
    per_addition "one locked instruction per addition" "$(count "$locked")"
    per_addition "each an add to the total" "$(refs "$sum" | grep -cE 'lock (x)?add')"
    no_call_or_fence
    ;;
cmpxchg8b-loop)
    sum=$(address_of _ZN12_GLOBAL__N_13sumE)
    per_addition "one locked instruction per addition" "$(count "$locked")"
    per_addition "each a lock cmpxchg8b on the total" "$(refs "$sum" | grep -c 'lock cmpxchg8b')"
    check "each retried in a loop" each_retried 'lock cmpxchg8b'
    no_call_or_fence
    ;;
plain-load-store | plain-load-store-64)
    sum=$(address_of _ZN12_GLOBAL__N_13sumE)
    if [[ $kind == plain-load-store ]]; then
        load='mov +[^,]+,%' store='mov +%[a-z0-9]+,'
    else
        load='fildll|movq +[^,]+,%xmm|movsd +[^,]+,%xmm|movlps +[^,]+,%xmm'
        store='fistpll|movq +%xmm[0-9]+,|movsd +%xmm[0-9]+,|movlps +%xmm[0-9]+,'
        check "no access to half of the total" test -z "$(refs "$(address_of _ZN12_GLOBAL__N_13sumE 4)" "$worker")"
    fi
    accesses=$(refs "$sum" | sed -E -e "/$load/c load" -e "/$store/c store" | tr '\n' ' ')
    check "nothing locked" none "$locked"
    per_addition "the total is touched twice per addition" "$(($(refs "$sum" | wc -l) / 2))"
    check "by a load, then a separate store, each time ($accesses)" \
        test "$accesses" = "$(for ((i = 0; i < step; i++)); do printf 'load store '; done)"
    no_call_or_fence
    ;;
kernel-helper)
    routine=$(grep -oE -m1 'bl[[:space:]]+[0-9a-f]+ <__(sync_fetch_and_add|atomic_fetch_add)_4>' <<<"$loop" |
        sed -E 's/.*<(.*)>/\1/')
    check "the worker calls the toolchain's atomic routine" test -n "$routine"
    per_addition "once per addition" "$(count "[[:space:]]bl[[:space:]]+[0-9a-f]+ <$routine>")"
    check "and calls nothing else" test "$(count "$no_call")" -eq "$step"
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
    per_addition "one locked instruction per addition" "$(count "$locked")"
    per_addition "each a lock cmpxchg on the lock word" "$(refs "$glock" | grep -c 'lock cmpxchg ')"
    check "each retried at once" each_retried 'lock cmpxchg '
    per_addition "unlocked by a plain store of 0 each time" "$(refs "$glock" | grep -cE 'movl +\$0x0,')"
    check "the lock word is touched nowhere else" test "$(refs "$glock" "$worker" | wc -l)" -eq $((2 * step))
    check "no pause" none '[[:space:]]pause'
    check "no call or yield" none "$no_call|syscall"
    check "no fence" none "$fence"
    ;;
spin-lock-calls)
    per_addition "pthread_spin_lock called per addition" "$(count '<_*pthread_spin_lock(@plt)?>')"
    per_addition "pthread_spin_unlock called per addition" "$(count '<_*pthread_spin_unlock(@plt)?>')"
    check "nothing locked in the worker itself" none "$locked"
    ;;
check-then-act)
    items=$(address_of _ZN12_GLOBAL__N_19num_itemsE)
    steps() { # the routine's sleeps and its loads and stores of the count, in order
        grep -E -- "nanosleep|(0x|[[:space:]])$items([^0-9a-f]|$)" | sed -E \
            -e '/nanosleep/c sleep' -e '/mov +[^,]+,%/c load' -e '/mov +%[a-z0-9]+,/c store' |
            tr '\n' ' '
    }
    # The test: a compare with 4 that acts on more (jg) or skips on no more (jle).
    tests_more_than_4() {
        grep -A1 -E 'cmp[l]? +\$0x4,' <<<"$worker" | sed -n 2p | grep -qE '[[:space:]]j(g|le|nle|ng)[[:space:]]'
    }
    producer=$(disassemble _ZN12_GLOBAL__N_17produceEPv)
    echo "$producer"
    check "the consumer sleeps, loads, sleeps, loads again and stores" \
        test "$(steps <<<"$worker")" = "sleep load sleep load store "
    check "it acts only on a count of more than 4" tests_more_than_4
    check "it takes 5 away" test "$(count 'sub[l]? +\$0x5,|add[l]? +\$0xfffffffb,|lea +-0x5\(' "$worker")" -eq 1
    check "the producer sleeps, loads and stores" test "$(steps <<<"$producer")" = "sleep load store "
    check "it adds 1" test "$(count 'add[l]? +\$0x1,|inc[l]? |lea +0x1\(' "$producer")" -eq 1
    check "nothing locked" none "$locked"
    check "nothing locked in the producer" none "$locked" "$producer"
    ;;
*) echo "check_codegen.sh: unknown kind $kind" >&2; exit 2 ;;
esac

all_checks_passed
