// Where a worker's loop count is written, found from what its instructions'
// rows say, the same way for every instruction set.
#include "machine/cpu.hpp"

#include <algorithm>
#include <optional>

namespace racelab {

namespace {

const Operand *destination(const InstructionSet &isa, const Decoded &d)
{
    if (d.ops.empty())
        return nullptr;
    return isa.destination_first ? &d.ops.front() : &d.ops.back();
}

const Operand *source(const InstructionSet &isa, const Decoded &d)
{
    if (d.ops.size() < 2)
        return nullptr;
    return isa.destination_first ? &d.ops.back() : &d.ops.front();
}

// An immediate, or a word at a fixed address (a literal pool's): what the
// core passes through Cpu::substituted.
bool is_constant(const Operand *o)
{
    return o &&
           (o->kind == Operand::is_imm || (o->kind == Operand::is_mem && o->reg == no_register &&
                                           o->index == no_register && !o->thread_block));
}

bool same_operand(const Operand &a, const Operand &b)
{
    return a.kind == b.kind && a.reg == b.reg && a.value == b.value && a.index == b.index &&
           a.scale == b.scale && a.thread_block == b.thread_block && a.absolute == b.absolute;
}

bool writes(const InstructionSet &isa, const Decoded &d, const Operand &o)
{
    const Operand *written = destination(isa, d);
    return written &&
           (o.kind == Operand::is_reg ? written->kind == Operand::is_reg && written->reg == o.reg
                                      : same_operand(*written, o));
}

// Where `o` is last written before code[start], if it is written there
// from a constant.
std::optional<std::uint64_t> set_before(const InstructionSet &isa, const std::vector<Decoded> &code,
                                        std::size_t start, const Operand &o)
{
    for (std::size_t i = start; i-- > 0;) {
        const Decoded &d = code[i];
        if (!writes(isa, d, o))
            continue;
        if (isa.row(d).loop == LoopPart::sets && is_constant(source(isa, d)))
            return d.address;
        return std::nullopt;
    }
    return std::nullopt;
}

// Where `o`, a register or a local in memory, is last written before
// code[start] (the loop), if it is written there from a constant and never
// again within code[start..last]: a count the compare reads rather than
// holds (one kept in a local, as an unoptimised build keeps it).
std::optional<std::uint64_t> constant_before(const InstructionSet &isa,
                                             const std::vector<Decoded> &code, std::size_t start,
                                             std::size_t last, const Operand &o)
{
    for (std::size_t i = start; i <= last; i++)
        if (writes(isa, code[i], o))
            return std::nullopt;
    return set_before(isa, code, start, o);
}

const Operand *non_constant(const Decoded &compare)
{
    for (const Operand &o : compare.ops)
        if (o.kind != Operand::is_imm)
            return &o;
    return nullptr;
}

// The loop's other exits on its count: compares within it of what the last
// one compares, with a constant (a loop the compiler split in two, each
// half testing the count; a break on it). Only a constant that is the
// count is replaced there, as at the last one.
std::set<std::uint64_t> other_compares(const InstructionSet &isa, const std::vector<Decoded> &code,
                                       std::size_t start, std::size_t last, const Decoded &test)
{
    std::set<std::uint64_t> sites;
    const Operand *counter = non_constant(test);
    if (!counter)
        return sites;
    for (std::size_t i = start; i <= last; i++) {
        const Decoded &d = code[i];
        const Operand *compared = non_constant(d);
        if (isa.row(d).loop == LoopPart::compares && compared &&
            same_operand(*compared, *counter) &&
            std::any_of(d.ops.begin(), d.ops.end(),
                        [](const Operand &o) { return o.kind == Operand::is_imm; }))
            sites.insert(d.address);
    }
    return sites;
}

// A compare of the counter with what holds the count: where that was set.
std::set<std::uint64_t> compared_sites(const InstructionSet &isa, const std::vector<Decoded> &code,
                                       std::size_t start, std::size_t last, const Decoded &test)
{
    std::set<std::uint64_t> sites;
    for (const Operand &o : test.ops)
        if (o.kind == Operand::is_reg || (o.kind == Operand::is_mem && !o.thread_block))
            if (const auto site = constant_before(isa, code, start, last, o))
                sites.insert(*site);
    return sites;
}

// Where the loop tests its count in a way none of the shapes above reads
// (an unoptimised build's count in a local that each pass steps down, its
// test made from a flag set into a register): the locals the loop writes
// that were set from a constant before it. Only a constant that is the
// count is replaced there, and the size is taken only where each worker
// then makes its additions (model/sizes.cpp).
std::set<std::uint64_t> stepped_locals(const InstructionSet &isa, const std::vector<Decoded> &code,
                                       std::size_t start, std::size_t last)
{
    std::set<std::uint64_t> sites;
    for (std::size_t i = start; i <= last; i++) {
        const Operand *written = destination(isa, code[i]);
        if (!written || written->kind != Operand::is_mem || written->thread_block ||
            written->reg == no_register)
            continue;
        if (const auto site = set_before(isa, code, start, *written))
            sites.insert(*site);
    }
    return sites;
}

bool jumps_back(const InstructionSet &isa, const Decoded &d)
{
    const LoopPart part = isa.row(d).loop;
    return (part == LoopPart::jumps || part == LoopPart::branches) && d.target <= d.address;
}

// The loop's first instruction: code[start], where its last jump goes,
// unless a jump back within it goes further up, to a part of the loop
// placed before where it is entered (a loop the compiler split in two). A
// jump out of the routine (to its cold part, placed before it) is no part
// of the loop.
std::size_t loop_entry(const InstructionSet &isa, const std::vector<Decoded> &code,
                       std::size_t start, std::size_t last)
{
    for (bool widened = true; widened;) {
        widened = false;
        for (std::size_t i = start; i <= last; i++)
            if (jumps_back(isa, code[i]) && code[i].target < code[start].address &&
                code[i].target >= code.front().address)
                while (start > 0 && code[start].address > code[i].target) {
                    start--;
                    widened = true;
                }
    }
    return start;
}

// Where the instruction leaves for good or always jumps: no next one.
bool goes_on(const InstructionSet &isa, const Decoded &d)
{
    const Row &row = isa.row(d);
    if (row.name == "ret" || row.name == "bx" ||
        (row.name == "pop" && d.text.find("pc") != std::string_view::npos))
        return false;
    return !((row.loop == LoopPart::jumps || row.loop == LoopPart::branches) &&
             d.condition == Condition::always);
}

// Whether code[to] is reached from code[from] by going on and by direct
// jumps within the code: a jump back always to a place that returns
// before it comes back is no loop's (the end of a branch, joining the
// path that returns).
bool reaches(const InstructionSet &isa, const std::vector<Decoded> &code, std::size_t from,
             std::size_t to)
{
    std::vector<bool> seen(code.size());
    std::vector<std::size_t> open{from};
    while (!open.empty()) {
        const std::size_t at = open.back();
        open.pop_back();
        if (at >= code.size() || seen[at])
            continue;
        if (at == to)
            return true;
        seen[at] = true;
        const Decoded &d = code[at];
        if (goes_on(isa, d))
            open.push_back(at + 1);
        const LoopPart part = isa.row(d).loop;
        if (part == LoopPart::jumps || part == LoopPart::branches) {
            const auto target =
                std::lower_bound(code.begin(), code.end(), d.target,
                                 [](const Decoded &c, std::uint64_t a) { return c.address < a; });
            if (target != code.end() && target->address == d.target)
                open.push_back(static_cast<std::size_t>(target - code.begin()));
        }
    }
    return false;
}

// The jump whose flags end the loop: its last jump back, unless that one
// jumps always (the end of a path through the loop that the compiler put
// after its exit), and then the last jump on the flags back to where it
// goes, the loop's top (not one of a spin within the loop).
std::size_t loop_test(const InstructionSet &isa, const std::vector<Decoded> &code,
                      std::size_t start, std::size_t last)
{
    if (code[last].condition != Condition::always || !reaches(isa, code, start, last))
        return last;
    for (std::size_t i = last; i-- > start;)
        if (jumps_back(isa, code[i]) && code[i].condition != Condition::always &&
            code[i].target == code[last].target)
            return i;
    return last;
}

// A branch that compares registers itself: the count is what one of them
// is set to before the loop, the counter's start or the bound it meets.
std::set<std::uint64_t> branch_sites(const InstructionSet &isa, const std::vector<Decoded> &code,
                                     std::size_t start, const Decoded &branch)
{
    std::set<std::uint64_t> sites;
    for (const Operand &o : branch.ops)
        if (o.kind == Operand::is_reg)
            if (const auto site = set_before(isa, code, start, o))
                sites.insert(*site);
    return sites;
}

} // namespace

const Row &InstructionSet::row(const Decoded &d) const
{
    return rows[d.op];
}

// The loop is from where its last backward jump goes to that jump. A jump
// on the flags tests those of the last instruction in the loop that sets
// them: a compare of the counter with the count (the count's site, with
// every other compare of the counter with a constant in the loop), or with
// what was set to the count before the loop (there), or a step of the
// counter down to 0, whose start before the loop is then the count (or,
// where that start is not found, a local the loop steps).
std::set<std::uint64_t> loop_bound_sites(const InstructionSet &isa,
                                         const std::vector<Decoded> &code)
{
    const auto back_jump = std::find_if(code.rbegin(), code.rend(),
                                        [&](const Decoded &d) { return jumps_back(isa, d); });
    if (back_jump == code.rend())
        return {};
    const std::uint64_t loop_start = back_jump->target;
    const std::size_t last = static_cast<std::size_t>(code.rend() - back_jump) - 1;
    std::size_t start = 0;
    while (start < code.size() && code[start].address < loop_start)
        start++;
    start = loop_entry(isa, code, start, last);
    if (isa.row(code[last]).loop == LoopPart::branches)
        return branch_sites(isa, code, start, code[last]);
    std::size_t at = loop_test(isa, code, start, last);
    while (at > start && !code[at - 1].set_flags)
        at--;
    if (at == start)
        return {};
    const Decoded &test = code[at - 1];
    const LoopPart part = isa.row(test).loop;
    if (part == LoopPart::compares) {
        const bool with_constant =
            std::any_of(test.ops.begin(), test.ops.end(),
                        [](const Operand &o) { return o.kind == Operand::is_imm; });
        if (!with_constant)
            return compared_sites(isa, code, start, last, test);
        std::set<std::uint64_t> sites = other_compares(isa, code, start, last, test);
        sites.insert(test.address);
        return sites;
    }
    const Operand *counter = destination(isa, test);
    if (part != LoopPart::counts || !counter || counter->kind != Operand::is_reg)
        return {};
    if (const auto site = set_before(isa, code, start, *counter))
        return {*site};
    return stepped_locals(isa, code, start, last);
}

} // namespace racelab
