// What each x86 operation does to the dependence of values on the worker's
// reads (machine/taint.hpp): a read plus a constant stays one through a
// move, an addition or subtraction of a constant, and a two-word addition
// with its carry; anything else made from a read is anything.
#include "machine/x86_taint.hpp"

namespace racelab {

namespace {

// The high word of a two-word addition: the same read's next bytes, plus
// the constant and the carry of the low word's addition of a constant.
Taint carried_taint(Cpu &cpu, const Taint &ta, const Taint &tb, std::uint64_t b)
{
    const FlagTaint &f = cpu.shadow().flags;
    if (!ta.tainted() && !tb.tainted())
        return (f.known & FlagTaint::carry) ? Taint{} : Taint::anything();
    if (tb.tainted() || ta.kind != Taint::read || !f.related || f.op != FlagTaint::add ||
        f.value.of != ta.of || f.value.from != 0 || f.width != ta.from ||
        ((f.value.plus - ta.plus) & mask_of(ta.from + ta.width)) != 0)
        return Taint::anything();
    Taint r = ta;
    r.plus = ta.plus + f.k + (b << (8 * ta.from));
    return r;
}

bool same_register(const Decoded &d)
{
    return d.ops.size() == 2 && d.ops[0].kind == Operand::is_reg &&
           d.ops[1].kind == Operand::is_reg && d.ops[0].reg == d.ops[1].reg && !d.ops[0].high8 &&
           !d.ops[1].high8;
}

// The taint of a logical operation's result, where its flags are those of
// the result, known or not.
Taint logic_result(Cpu &cpu, const Decoded &d, const Taint &r, std::uint8_t kept = 0)
{
    cpu.set_flag_taint(r, FlagTaint::logic, 0, d.width, kept);
    return r;
}

Taint either_tainted(const Taint &ta, const Taint &tb)
{
    return ta.tainted() || tb.tainted() ? Taint::anything() : Taint{};
}

} // namespace

// What a + b (or a - b) depends on: a read plus a constant where one side
// is a constant, and anything else where both depend on reads.
Taint sum_taint(const Taint &ta, const Taint &tb, std::uint64_t a, std::uint64_t b, int width,
                bool subtract)
{
    if (!tb.tainted())
        return plus_constant(ta, b, width, subtract);
    if (!ta.tainted() && !subtract)
        return plus_constant(tb, a, width, false);
    return Taint::anything();
}

Taint add_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b)
{
    if (!tb.tainted() || !ta.tainted())
        cpu.set_flag_taint(tb.tainted() ? tb : ta, FlagTaint::add, tb.tainted() ? a : b, d.width);
    else
        cpu.set_flag_taint(Taint::anything(), FlagTaint::add, 0, d.width);
    return sum_taint(ta, tb, a, b, d.width, false);
}

Taint adc_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t,
                std::uint64_t b)
{
    const Taint r = carried_taint(cpu, ta, tb, b);
    cpu.set_flag_taint(r.tainted() ? Taint::anything() : Taint{}, FlagTaint::add, 0, d.width);
    return r;
}

Taint cmp_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b)
{
    if (!tb.tainted())
        cpu.set_flag_taint(ta, FlagTaint::sub, b, d.width);
    else if (!ta.tainted())
        cpu.set_flag_taint(tb, FlagTaint::sub_from, a, d.width);
    else
        cpu.set_flag_taint(Taint::anything(), FlagTaint::sub, 0, d.width);
    return sum_taint(ta, tb, a, b, d.width, true);
}

// A register less itself is 0, whatever it held.
Taint sub_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b)
{
    if (same_register(d))
        return logic_result(cpu, d, {});
    return cmp_taint(cpu, d, ta, tb, a, b);
}

Taint sbb_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t,
                std::uint64_t)
{
    const bool carry_known = cpu.shadow().flags.known & FlagTaint::carry;
    return logic_result(cpu, d, carry_known ? either_tainted(ta, tb) : Taint::anything());
}

Taint and_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b)
{
    // A register with itself: its own value, as a test for 0 or below.
    if (same_register(d)) {
        cpu.set_flag_taint(ta, FlagTaint::logic, mask_of(d.width), d.width);
        return ta;
    }
    if (!tb.tainted() || !ta.tainted())
        cpu.set_flag_taint(tb.tainted() ? tb : ta, FlagTaint::logic, tb.tainted() ? a : b, d.width);
    else
        cpu.set_flag_taint(Taint::anything(), FlagTaint::logic, 0, d.width);
    return either_tainted(ta, tb);
}

Taint or_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t,
               std::uint64_t)
{
    return logic_result(cpu, d, either_tainted(ta, tb));
}

// A register with itself is 0, whatever it held.
Taint xor_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t,
                std::uint64_t)
{
    return logic_result(cpu, d, same_register(d) ? Taint{} : either_tainted(ta, tb));
}

Taint inc_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &, std::uint64_t,
                std::uint64_t)
{
    cpu.set_flag_taint(ta, FlagTaint::add, 1, d.width, FlagTaint::carry);
    return plus_constant(ta, 1, d.width, false);
}

Taint dec_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &, std::uint64_t,
                std::uint64_t)
{
    cpu.set_flag_taint(ta, FlagTaint::sub, 1, d.width, FlagTaint::carry);
    return plus_constant(ta, 1, d.width, true);
}

Taint neg_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &, std::uint64_t,
                std::uint64_t)
{
    cpu.set_flag_taint(ta, FlagTaint::sub_from, 0, d.width);
    return ta.tainted() ? Taint::anything() : Taint{};
}

// Its flags are left as they were.
Taint not_taint(Cpu &, const Decoded &, const Taint &ta, const Taint &, std::uint64_t,
                std::uint64_t)
{
    return ta.tainted() ? Taint::anything() : Taint{};
}

namespace {

// The flags an instruction leaves undefined, which no path may be steered
// by: the model's values of them are its own choice.
void undefined_flags(Cpu &cpu, std::uint8_t undefined)
{
    FlagTaint &f = cpu.shadow().flags;
    f.known &= static_cast<std::uint8_t>(~undefined);
    f.defined &= static_cast<std::uint8_t>(~undefined);
}

// A shift or a rotation by `b`, which keeps the flags `kept`: a count of 0
// leaves the value and the flags as they were; the overflow is defined only
// for a count of 1.
Taint counted_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t b,
                    std::uint8_t kept)
{
    const std::uint64_t count = shift_count(b, d.width);
    if (!tb.tainted() && count == 0)
        return ta;
    const Taint r = logic_result(cpu, d, either_tainted(ta, tb), kept);
    if (tb.tainted() || count != 1)
        undefined_flags(cpu, FlagTaint::overflow);
    return r;
}

} // namespace

Taint product_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t,
                    std::uint64_t)
{
    const Taint r = logic_result(cpu, d, either_tainted(ta, tb));
    undefined_flags(cpu, FlagTaint::zero | FlagTaint::sign);
    return r;
}

Taint shift_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t,
                  std::uint64_t b)
{
    return counted_taint(cpu, d, ta, tb, b, 0);
}

// The carry and the overflow alone are set.
Taint rotate_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t,
                   std::uint64_t b)
{
    return counted_taint(cpu, d, ta, tb, b, FlagTaint::zero | FlagTaint::sign);
}

// The carry is the bit chosen, the zero flag kept; the sign and overflow
// are undefined.
Taint bit_taint(Cpu &cpu, const Decoded &, const Taint &ta, const Taint &tb, std::uint64_t,
                std::uint64_t)
{
    FlagTaint &f = cpu.shadow().flags;
    const bool zero_known = f.known & FlagTaint::zero;
    const Taint r = either_tainted(ta, tb);
    FlagTaint next;
    next.known = static_cast<std::uint8_t>((zero_known ? FlagTaint::zero : 0) |
                                           (r.tainted() ? 0 : FlagTaint::carry));
    f = next;
    return r;
}

// lea where the run follows the taint: the address is arithmetic on
// registers, a read plus a constant where one register is one.
NextAddress tracked_lea(Cpu &cpu, const Decoded &d)
{
    const Operand &o = d.ops[0];
    const int word = static_cast<int>(cpu.abi().word);
    const Taint tb = o.reg == no_register ? Taint{} : cpu.reg_taint(o.reg, d.ops[1].width);
    const Taint ti = o.index == no_register ? Taint{} : cpu.reg_taint(o.index, d.ops[1].width);
    const std::uint64_t base = o.reg == no_register ? 0 : cpu.reg(o.reg);
    const std::uint64_t index =
        o.index == no_register ? 0 : cpu.reg(o.index) * static_cast<std::uint64_t>(o.scale);
    const std::uint64_t k = o.absolute + static_cast<std::uint64_t>(o.value);
    Taint t = Taint::anything();
    if (!ti.tainted())
        t = plus_constant(tb, k + index, d.ops[1].width, false);
    else if (!tb.tainted() && o.scale == 1)
        t = plus_constant(ti, k + base, d.ops[1].width, false);
    cpu.set_reg(d.ops[1].reg, d.ops[1].width, (base + index + k) & mask_of(word));
    cpu.set_taint(d.ops[1], d.ops[1].width, t);
    return d.next;
}

} // namespace racelab
