// The dependence of a worker's values on what it read: how taints combine,
// the core's side of it (what an operand depends on, where a write puts
// its taint, which values of a read take each side of a branch on it), and
// the reads a run has made.
#include "machine/taint.hpp"

#include "machine/cpu.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <set>

namespace racelab {

// Each pair of ranges gives at most one overlap, so disjoint inputs give disjoint output:
// [0,4],[6,255] with [3,7] gives [3,4],[6,7]. Ranges that touch are not merged, and an empty input
// gives an empty result.
Values intersection(const Values &a, const Values &b)
{
    Values out;
    for (const auto &[alo, ahi] : a)
        for (const auto &[blo, bhi] : b) {
            const std::uint64_t lo = std::max(alo, blo), hi = std::min(ahi, bhi);
            if (lo <= hi)
                out.emplace_back(lo, hi);
        }
    std::sort(out.begin(), out.end());
    return out;
}

Taint Shadow::read(const Variable &variable, unsigned offset, unsigned bytes, std::uint64_t value)
{
    const auto width = static_cast<std::uint8_t>(std::min<std::uint64_t>(variable.size, 8));
    // One bit for each byte read: 4 bytes at offset 4 give 0xF0. Offset and bytes together must
    // stay within 8, or the cast drops bits.
    const auto mask = static_cast<std::uint8_t>(((1U << bytes) - 1) << offset);
    // The other half of the variable, read just before: one torn read.
    Read *last = !reads.empty() && reads.rbegin()->first + 1 == next_read ? &reads.rbegin()->second
                                                                          : nullptr;
    // The halves join only when the newest read covers exactly the bytes below this offset: after
    // 4 bytes at 0 it has covered 0x0F, which is (1 << 4) - 1. Halves read high one first stay two
    // separate reads.
    if (offset > 0 && last && last->variable == &variable && (last->covered & mask) == 0 &&
        last->covered == (1U << offset) - 1) {
        Read &r = *last;
        r.covered |= mask;
        r.torn = true;
        r.value |= (value & mask_of(static_cast<int>(bytes))) << (8 * offset);
        // The value now has more bytes, so its range starts again at the full width. No branch's
        // narrowing is lost, since tracked_condition refuses a branch on half a variable. The
        // taint returned reuses the first half's number, and next_read stays as it is.
        r.allowed = {{0, mask_of(width)}};
        return Taint{Taint::read, static_cast<std::uint8_t>(offset),
                     static_cast<std::uint8_t>(bytes), next_read - 1, 0};
    }
    Read r;
    r.variable = &variable;
    r.width = width;
    r.covered = mask;
    r.value = (value & mask_of(static_cast<int>(bytes))) << (8 * offset);
    r.allowed = {{0, mask_of(width)}};
    r.releases = releases;
    reads.emplace(next_read, r);
    return Taint{Taint::read, static_cast<std::uint8_t>(offset), static_cast<std::uint8_t>(bytes),
                 next_read++, 0};
}

std::uint64_t value_of(const Taint &t, const Read &read, std::uint64_t value)
{
    // The constant is added at the read's full width before the bytes are cut out, so that a carry
    // from lower bytes arrives: 0x1FF plus 1 is 0x200, whose byte 1 is 2 and not 1.
    return (((value + t.plus) & mask_of(read.width)) >> (8 * t.from)) & mask_of(t.width);
}

// Works from the taints, so they must still describe what the worker holds when it is called.
// Values tainted unknown keep their old contents, as nothing says how to compute them again.
// Throws if the read has been forgotten.
void Shadow::reassign(std::uint32_t of, std::uint64_t value, Machine::Worker &worker, int registers)
{
    Read &r = reads.at(of);
    r.value = value;
    const auto follows = [&](const Taint &t) { return t.kind == Taint::read && t.of == of; };
    for (int i = 0; i < registers; i++)
        if (follows(regs[static_cast<std::size_t>(i)]))
            worker.r[static_cast<std::size_t>(i)] =
                value_of(regs[static_cast<std::size_t>(i)], r, value);
    // set_stack_taint files each byte of a read under its own address with width 1, so one byte is
    // all there is to store here.
    for (const auto &[address, t] : stack)
        if (follows(t))
            worker.memory.bytes.at(address - worker.memory.base) =
                static_cast<std::uint8_t>(value_of(t, r, value));
    for (std::size_t i = 0; i < x87.size() && i < worker.x87.size(); i++)
        if (follows(x87[i]))
            worker.x87[i] = value_of(x87[i], r, value);
    for (std::size_t i = 0; i < xmm.size(); i++)
        if (follows(xmm[i]))
            worker.xmm[i] = value_of(xmm[i], r, value);
    if (follows(rmw_loaded) && worker.rmw_loaded)
        *worker.rmw_loaded = value_of(rmw_loaded, r, value);
    // Unrelated flags have no formula to work out again, and flags_for itself leaves the known
    // ones alone.
    if (flags.related && flags.value.of == of)
        worker.flags = flags_for(flags, worker.flags, value);
}

// Marks every read that a register, stack byte, x87 or xmm value, half-done read-modify-write or
// related flag set names, then erases the rest. Another field whose taint is later looked up with
// reads.at must be marked here too, because at throws for a missing number. A forgotten read can
// no longer be joined by its other half.
void Shadow::forget_unused(int registers)
{
    std::set<std::uint32_t> used;
    const auto use = [&](const Taint &t) {
        if (t.kind == Taint::read)
            used.insert(t.of);
    };
    for (int i = 0; i < registers; i++)
        use(regs[static_cast<std::size_t>(i)]);
    for (const auto &[address, t] : stack)
        use(t);
    for (const Taint &t : x87)
        use(t);
    for (const Taint &t : xmm)
        use(t);
    use(rmw_loaded);
    if (flags.related)
        use(flags.value);
    for (auto it = reads.begin(); it != reads.end();)
        it = used.contains(it->first) ? std::next(it) : reads.erase(it);
}

// Replays the recorded operation as if the read had given `value`, starting from the present flags
// so that whatever the operation does not set stays. tracked_condition uses it to try out values,
// reassign to settle on one.
Flags flags_for(const FlagTaint &f, const Flags &now, std::uint64_t value)
{
    const int width = f.width;
    const std::uint64_t v = (value + f.value.plus) & mask_of(width);
    Flags r = now;
    switch (f.op) {
    case FlagTaint::add:
        flags_add(r, v, f.k, 0, width);
        break;
    case FlagTaint::sub:
        flags_sub(r, v, f.k, 0, width);
        break;
    case FlagTaint::sub_from:
        // The read is on the right-hand side here, k - v, so the operands change places.
        flags_sub(r, f.k, v, 0, width);
        break;
    case FlagTaint::logic:
        flags_logic(r, v & f.k, width);
        break;
    }
    if (f.arm && (f.op == FlagTaint::sub || f.op == FlagTaint::sub_from))
        r.carry = !r.carry;
    // A known flag is a constant left by some other instruction, so the replay must not overwrite
    // it; the present value is put back.
    if (f.known & FlagTaint::zero)
        r.zero = now.zero;
    if (f.known & FlagTaint::sign)
        r.sign = now.sign;
    if (f.known & FlagTaint::carry)
        r.carry = now.carry;
    if (f.known & FlagTaint::overflow)
        r.overflow = now.overflow;
    return r;
}

// A condition and its opposite test the same flags. Any condition not named here falls to the
// default, carry and zero, so a new one that tests others needs its own case, or tracked_condition
// would check the wrong bits.
std::uint8_t flags_tested(Condition c)
{
    switch (c) {
    case Condition::always:
        return 0;
    case Condition::zero:
    case Condition::not_zero:
        return FlagTaint::zero;
    case Condition::negative:
    case Condition::not_negative:
        return FlagTaint::sign;
    case Condition::overflow:
    case Condition::no_overflow:
        return FlagTaint::overflow;
    case Condition::carry:
    case Condition::no_carry:
        return FlagTaint::carry;
    case Condition::greater_or_equal:
    case Condition::less:
        return FlagTaint::sign | FlagTaint::overflow;
    case Condition::greater:
    case Condition::less_or_equal:
        return FlagTaint::zero | FlagTaint::sign | FlagTaint::overflow;
    default:
        return FlagTaint::carry | FlagTaint::zero;
    }
}

Taint narrowed(const Taint &t, int width)
{
    if (!t.tainted())
        return t;
    // A taint says nothing of the bytes above its width: a one-byte read asked for at 4 bytes
    // becomes unknown, though its low byte is still tracked in the register. arithmetic_taint is
    // the way round this.
    if (t.kind == Taint::unknown || width > t.width)
        return Taint::anything();
    Taint n = t;
    n.width = static_cast<std::uint8_t>(width);
    return n;
}

Taint plus_constant(const Taint &a, std::uint64_t k, int width, bool subtract)
{
    if (!a.tainted())
        return a;
    // Only the lowest bytes of a read plus a constant are that read plus
    // another constant: at their own width, or as the low bytes of a wider
    // sum (a byte or two loaded zero-extended, then added to in a whole
    // register), whose carry out of them goes only into the bytes above.
    if (a.kind != Taint::read || a.from != 0 || a.width > width)
        return Taint::anything();
    Taint r = a;
    // Bits of k above the taint's width cannot reach its bytes: adding 0x1FF to a one-byte taint
    // adds 0xFF. A subtraction may wrap `plus` below zero, which is harmless because value_of
    // masks the sum.
    const std::uint64_t low = k & mask_of(a.width);
    r.plus = subtract ? a.plus - low : a.plus + low;
    return r;
}

Taint joined(const std::vector<Taint> &parts)
{
    if (std::none_of(parts.begin(), parts.end(), [](const Taint &t) { return t.tainted(); }))
        return {};
    const Taint &top = parts.back();
    if (top.kind != Taint::read)
        return Taint::anything();
    int bytes = 0;
    for (const Taint &p : parts)
        bytes += p.width;
    // Where the first part must begin if the parts run on without a gap up to the top one: four
    // single bytes ending at byte 3 give 3 + 1 - 4 = 0. The loop then expects bytes 0, 1, 2 and 3
    // of the same read, so one constant byte among them makes the whole unknown.
    const int low = top.from + top.width - bytes;
    int at = 0;
    for (const Taint &p : parts) {
        // Each part is the same read's bytes, in order, and its constant
        // agrees with the top's up to its own bytes.
        if (p.kind != Taint::read || p.of != top.of || p.from != low + at ||
            ((p.plus - top.plus) & mask_of(p.from + p.width)) != 0)
            return Taint::anything();
        at += p.width;
    }
    if (low < 0)
        return Taint::anything();
    return Taint{Taint::read, static_cast<std::uint8_t>(low), static_cast<std::uint8_t>(at), top.of,
                 top.plus};
}

// The dependence layer: where a run follows what the values depend on
// (taint.hpp), every write says what it wrote, and the core checks that no
// address and no branch depends on a read in a way it cannot follow.

Taint Cpu::reg_taint(int index, int width) const
{
    // Without a shadow the run does not follow dependence, and everything counts as constant.
    if (!shadow_)
        return {};
    return narrowed(shadow_->regs.at(static_cast<std::size_t>(index)), width);
}

void Cpu::set_reg_taint(int index, const Taint &t)
{
    if (shadow_)
        shadow_->regs.at(static_cast<std::size_t>(index)) = t;
}

Taint Cpu::stack_taint(std::uint64_t address, int width) const
{
    if (!shadow_ || shadow_->stack.empty())
        return {};
    std::vector<Taint> parts;
    for (int b = 0; b < std::min(width, 8); b++) {
        const Taint *found = shadow_->stack.at(address + static_cast<std::uint64_t>(b));
        parts.push_back(found ? *found : Taint{});
    }
    return joined(parts);
}

// Splits a taint into single bytes, which stack_taint puts together again: a 4-byte read is stored
// as its bytes 0 to 3. Bytes past the taint's width become unknown, and constant ones are erased,
// so that the list holds only tainted bytes.
void Cpu::set_stack_taint(std::uint64_t address, int width, const Taint &t)
{
    if (!shadow_ || (!t.tainted() && shadow_->stack.empty()))
        return;
    for (int b = 0; b < std::min(width, 8); b++) {
        const std::uint64_t at = address + static_cast<std::uint64_t>(b);
        if (!t.tainted())
            shadow_->stack.erase(at);
        else if (t.kind == Taint::read && b < t.width)
            shadow_->stack.set(
                at, Taint{Taint::read, static_cast<std::uint8_t>(t.from + b), 1, t.of, t.plus});
        else
            shadow_->stack.set(at, Taint::anything());
    }
}

// For a shared variable this is not a plain query: it records a new read in the shadow and uses up
// a number. Ask once for each load the instruction makes, or one load turns into two unrelated
// unknowns.
Taint Cpu::taint(const Operand &o, int width)
{
    if (!shadow_)
        return {};
    switch (o.kind) {
    case Operand::is_imm:
        return {};
    case Operand::is_reg:
        // No taint is kept for the second byte of a register, so it is unknown as soon as the
        // register is tainted at all.
        if (o.high8)
            return reg_taint(o.reg, 8).tainted() ? Taint::anything() : Taint{};
        return reg_taint(o.reg, o.width <= 8 ? o.width : width);
    case Operand::is_vector:
        return shadow_->xmm.at(static_cast<std::size_t>(o.reg));
    case Operand::is_mem:
        break;
    }
    if (o.thread_block)
        return {};
    const std::uint64_t address = address_of(o);
    if (const Variable *v = program_.image->variable_at(address); v && shared_.holds(address))
        return shadow_->read(*v, static_cast<unsigned>(address - v->address),
                             static_cast<unsigned>(std::min(width, 8)),
                             load_memory(address, width, true));
    if (w_.memory.holds(address))
        return stack_taint(address, width);
    return {}; // the file's constants
}

Taint Cpu::arithmetic_taint(const Operand &o, int width)
{
    // Hands back a taint narrower than asked for, where taint() would say unknown. A byte loaded
    // zero-extended and then added to at 4 bytes thus stays a read plus a constant through
    // plus_constant. The caller must go by the taint's own width.
    if (shadow_ && o.kind == Operand::is_reg && !o.high8)
        if (const Taint &t = shadow_->regs.at(static_cast<std::size_t>(o.reg));
            t.kind == Taint::read && t.width < width)
            return t;
    return taint(o, width);
}

void Cpu::set_taint(const Operand &o, int width, const Taint &t)
{
    if (!shadow_)
        return;
    if (o.kind == Operand::is_vector) {
        shadow_->xmm.at(static_cast<std::size_t>(o.reg)) = t;
    } else if (o.kind == Operand::is_mem && !o.thread_block) {
        const std::uint64_t address = address_of(o);
        // Variables get no stack taint; taint() makes a fresh read when a shared one is loaded
        // again.
        if (!program_.image->variable_at(address))
            set_stack_taint(address, width, t);
    } else if (o.kind == Operand::is_reg) {
        Taint &r = shadow_->regs.at(static_cast<std::size_t>(o.reg));
        const int w = o.width <= 8 ? o.width : width;
        // A write at clearing_width counts as whole although it is narrower than the register, as
        // a 32-bit write on x86-64 clears the upper half.
        const bool whole =
            !o.high8 && (w >= static_cast<int>(abi().word) || w == program_.isa->clearing_width);
        // A write of part of a register keeps the rest: a constant only
        // where both are. A read narrower than the register it fills (a
        // byte or two zero-extended) stays the read in its low bytes, and
        // is anything read wider.
        if (whole && t.kind == Taint::read && t.width < w)
            r = t;
        else if (whole)
            r = narrowed(t, w);
        else
            r = t.tainted() || r.tainted() ? Taint::anything() : Taint{};
    }
}

// `kept` names the flags the instruction leaves alone. These stay known only if they were known
// before; the others become known when the result is constant. With a tainted result, carry kept
// and all flags known, known is 4 and defined is 11.
void Cpu::set_flag_taint(const Taint &t, FlagTaint::Op op, std::uint64_t k, int width,
                         std::uint8_t kept, bool arm)
{
    if (!shadow_)
        return;
    FlagTaint &f = shadow_->flags;
    const std::uint8_t known_kept = kept & f.known;
    FlagTaint next;
    next.known =
        t.tainted() ? known_kept : static_cast<std::uint8_t>((FlagTaint::all & ~kept) | known_kept);
    // Only a taint from byte 0 at the operation's own width can be replayed by flags_for. For
    // other tainted results the changed flags are neither known nor defined, and a branch on them
    // is refused.
    if (t.kind == Taint::read && t.from == 0 && t.width == width) {
        next.related = true;
        next.defined = static_cast<std::uint8_t>(FlagTaint::all & ~kept);
        next.op = op;
        next.arm = arm;
        next.value = t;
        next.k = k & mask_of(width);
        next.width = static_cast<std::uint8_t>(width);
    }
    f = next;
}

// Returns the outcome when only one is possible, throws Undecided when the read allows both, and
// Unproved when it cannot tell. It needs a shadow, which it uses without a test.
bool Cpu::tracked_condition(Condition c) const
{
    const FlagTaint &f = shadow_->flags;
    const std::uint8_t tested = flags_tested(c);
    if ((tested & ~f.known) == 0)
        return holds(c, w_.flags);
    if (!f.related || (tested & ~(f.known | f.defined)) != 0)
        throw Unproved(fmt::format("at \"{}\" a branch tests flags made from a value read in a "
                                   "way the argument does not follow",
                                   current_ ? current_->text : ""));
    const Read &read = shadow_->reads.at(f.value.of);
    if (f.value.width != read.width || f.width != read.width)
        throw Unproved(fmt::format("at \"{}\" a branch tests part of a value read",
                                   current_ ? current_->text : ""));
    // The outcome is constant between these values of the compare's side,
    // which the check below confirms segment by segment.
    const std::uint64_t m = mask_of(read.width), h = (m >> 1) + 1, k = f.k;
    // Turning points are found on the compare's side, then moved back by `plus` to values of the
    // read. For a one-byte read plus 3 compared with 5, k gives starts 2 and 3, so [2,2] is a
    // range of its own, where the compare finds equality. Starting with 0 makes the ranges cover
    // every value.
    std::vector<std::uint64_t> starts = {0};
    for (const std::uint64_t at : {std::uint64_t{0}, k, 0 - k, h, h + k, h - k})
        for (const std::uint64_t d : {std::uint64_t{0}, std::uint64_t{1}})
            starts.push_back(((at + d) - f.value.plus) & m);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    Values taken, not_taken;
    for (std::size_t i = 0; i < starts.size(); i++) {
        const std::uint64_t lo = starts[i], hi = i + 1 < starts.size() ? starts[i + 1] - 1 : m;
        const bool at_lo = holds(c, flags_for(f, w_.flags, lo));
        if (at_lo != holds(c, flags_for(f, w_.flags, hi)))
            throw Unproved(fmt::format("at \"{}\" a branch on a value read is not solved",
                                       current_ ? current_->text : ""));
        (at_lo ? taken : not_taken).emplace_back(lo, hi);
    }
    // Earlier branches on the same read may already have ruled out one side; then the path does
    // not fork.
    taken = intersection(taken, read.allowed);
    not_taken = intersection(not_taken, read.allowed);
    if (taken.empty() || not_taken.empty())
        return !taken.empty();
    // The read's own allowed set is left unchanged here; the two sets travel in the exception for
    // whoever takes up each side.
    throw Undecided{f.value.of, taken, not_taken};
}

// With a shadow, swap_succeeds may dictate the outcome, and `current` is changed to agree with it:
// the expected value on success, another one on failure. A forced failure at one byte with 0xFF
// expected gives 0, as the sum wraps.
bool Cpu::swaps(std::uint64_t &current, std::uint64_t expected, int width)
{
    const std::uint64_t m = mask_of(width);
    if (!shadow_)
        return (current & m) == (expected & m);
    const bool succeeds = shadow_->swap_succeeds.value_or((current & m) == (expected & m));
    if (succeeds)
        current = expected & m;
    else if ((current & m) == (expected & m))
        current = (expected + 1) & m;
    return succeeds;
}

// Records the read at the address of the step's shared access, with the value the caller already
// has, so memory is not loaded again. access_ must hold an access whenever there is a shadow.
Taint Cpu::step_read(std::uint64_t value, int width)
{
    if (!shadow_)
        return {};
    const SharedAccess &a = **access_;
    return shadow_->read(*a.variable, static_cast<unsigned>(a.address - a.variable->address),
                         static_cast<unsigned>(std::min(width, 8)), value);
}

Taint Cpu::failed_read(std::uint64_t current, int width, const Taint &expected,
                       std::uint64_t expected_value)
{
    if (!shadow_)
        return {};
    const Taint t = step_read(current, width);
    Read &r = shadow_->reads.at(t.of);
    const std::uint64_t e = expected_value & mask_of(width);
    // A failed compare with a constant proves that the read was not that constant. At one byte,
    // expecting 5 leaves [0,4] and [6,255]; expecting 0 leaves only [1,255], and the tests on e
    // keep e - 1 and e + 1 from wrapping. If the expected value is tainted, or only part of the
    // variable is compared, the range stays as it was.
    if (!expected.tainted() && width == r.width) {
        r.allowed.clear();
        if (e > 0)
            r.allowed.emplace_back(0, e - 1);
        if (e < mask_of(width))
            r.allowed.emplace_back(e + 1, mask_of(width));
    }
    return t;
}

} // namespace racelab
