// The x86 operations, shared by the instruction set (x86.cpp) and what it
// says each operation does to the dependence of values on reads
// (x86_taint.cpp).
#pragma once

#include "machine/cpu.hpp"

#include <cstdint>

namespace racelab {

enum class X86Op : std::uint8_t {
    nop,
    mov,
    movzx,
    lea,
    add,
    adc,
    sub,
    sbb,
    cmp,
    test,
    and_,
    or_,
    xor_,
    inc,
    dec,
    neg,
    not_,
    push,
    pop,
    leave,
    call,
    ret,
    jmp,
    jcc,
    setcc,
    xadd,
    cmpxchg,
    cmpxchg8b,
    xchg,
    fild,
    fistp,
    movx, // a move through an x87 or vector register
};

inline X86Op op_of(const Decoded &d)
{
    return static_cast<X86Op>(d.op);
}

// Where the run follows the taint (machine/taint.hpp): what a + b (or
// a - b) depends on, and the taints of a binary operation's result and of
// the flags it leaves.
bool same_register(const Decoded &d);
Taint sum_taint(const Taint &ta, const Taint &tb, std::uint64_t a, std::uint64_t b, int width,
                bool subtract);
Taint binary_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                   std::uint64_t b);
// lea, its address arithmetic on registers followed.
Next tracked_lea(Cpu &cpu, const Decoded &d);

} // namespace racelab
