// What each x86 operation does to the dependence of values on reads, as
// the rows of the instruction set (x86.cpp) name it.
#pragma once

#include "machine/cpu.hpp"

#include <cstdint>

namespace racelab {

// The count an x86 shift or rotation takes of `count`: modulo 32, or 64 for
// an 8-byte operand.
inline std::uint64_t shift_count(std::uint64_t count, int width)
{
    return count & (width == 8 ? 63 : 31);
}

// Where the run follows the taint (machine/taint.hpp): what a + b (or
// a - b) depends on.
Taint sum_taint(const Taint &ta, const Taint &tb, std::uint64_t a, std::uint64_t b, int width,
                bool subtract);

// Each operation's dependence rule (Dependence): the taint of its result
// from its target a and its source b (a alone for the unary ones), and of
// the flags it leaves.
Taint add_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b);
Taint adc_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b);
Taint sub_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b);
Taint sbb_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b);
Taint cmp_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b);
Taint and_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b);
Taint or_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
               std::uint64_t b);
Taint xor_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b);
Taint inc_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b);
Taint dec_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b);
Taint neg_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b);
Taint not_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b);

// What a product, a shift and a bit test depend on: a constant where what
// they work on is, anything else otherwise; and which of the flags they
// leave are known.
Taint product_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                    std::uint64_t b);
Taint shift_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                  std::uint64_t b);
Taint bit_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b);
Taint rotate_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                   std::uint64_t b);

// lea, its address arithmetic on registers followed.
NextAddress tracked_lea(Cpu &cpu, const Decoded &d);

} // namespace racelab
