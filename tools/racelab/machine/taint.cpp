// The dependence of a worker's values on what it read: how taints combine,
// and the values of a read that take each side of a branch on it.
#include "machine/taint.hpp"

#include "machine/cpu.hpp"

#include <algorithm>
#include <set>

namespace racelab {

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
    const auto mask = static_cast<std::uint8_t>(((1U << bytes) - 1) << offset);
    // The other half of the variable, read just before: one torn read.
    Read *last = !reads.empty() && reads.rbegin()->first + 1 == next_read ? &reads.rbegin()->second
                                                                          : nullptr;
    if (offset > 0 && last && last->variable == &variable && (last->covered & mask) == 0 &&
        last->covered == (1U << offset) - 1) {
        Read &r = *last;
        r.covered |= mask;
        r.torn = true;
        r.value |= (value & mask_of(static_cast<int>(bytes))) << (8 * offset);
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
    return (((value + t.plus) & mask_of(read.width)) >> (8 * t.from)) & mask_of(t.width);
}

void Shadow::reassign(std::uint32_t of, std::uint64_t value, Machine::Worker &worker, int registers)
{
    Read &r = reads.at(of);
    r.value = value;
    const auto follows = [&](const Taint &t) { return t.kind == Taint::read && t.of == of; };
    for (int i = 0; i < registers; i++)
        if (follows(regs[static_cast<std::size_t>(i)]))
            worker.r[static_cast<std::size_t>(i)] =
                value_of(regs[static_cast<std::size_t>(i)], r, value);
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
    if (follows(half) && worker.half)
        *worker.half = value_of(half, r, value);
    if (flags.related && flags.value.of == of)
        worker.flags = flags_for(flags, worker.flags, value);
}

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
    use(half);
    if (flags.related)
        use(flags.value);
    for (auto it = reads.begin(); it != reads.end();)
        it = used.contains(it->first) ? std::next(it) : reads.erase(it);
}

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
        flags_sub(r, f.k, v, 0, width);
        break;
    case FlagTaint::logic:
        flags_logic(r, v & f.k, width);
        break;
    }
    if (f.arm && (f.op == FlagTaint::sub || f.op == FlagTaint::sub_from))
        r.carry = !r.carry;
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
    // Only the lowest bytes of a read plus a constant, at their own width,
    // are that read plus another constant.
    if (a.kind != Taint::read || a.from != 0 || a.width != width)
        return Taint::anything();
    Taint r = a;
    r.plus = subtract ? a.plus - (k & mask_of(width)) : a.plus + (k & mask_of(width));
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

} // namespace racelab
