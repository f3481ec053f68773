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

bool sets_register(const InstructionSet &isa, const Decoded &d, int reg)
{
    const Operand *written = destination(isa, d);
    return written && written->kind == Operand::is_reg && written->reg == reg;
}

// Where `reg` is last set before code[start], if it is set there from a
// constant.
std::optional<std::uint64_t> set_before(const InstructionSet &isa, const std::vector<Decoded> &code,
                                        std::size_t start, int reg)
{
    for (std::size_t i = start; i-- > 0;) {
        const Decoded &d = code[i];
        if (!sets_register(isa, d, reg))
            continue;
        if (isa.row(d).loop == LoopPart::sets && is_constant(source(isa, d)))
            return d.address;
        return std::nullopt;
    }
    return std::nullopt;
}

// A branch that compares registers itself: the count is what one of them
// is set to before the loop, the counter's start or the bound it meets.
std::set<std::uint64_t> branch_sites(const InstructionSet &isa, const std::vector<Decoded> &code,
                                     std::size_t start, const Decoded &branch)
{
    std::set<std::uint64_t> sites;
    for (const Operand &o : branch.ops)
        if (o.kind == Operand::is_reg)
            if (const auto site = set_before(isa, code, start, o.reg))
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
// them: a compare of the counter with the count (the count's site), or a
// step of the counter down to 0, whose start before the loop is then the
// count.
std::set<std::uint64_t> loop_bound_sites(const InstructionSet &isa,
                                         const std::vector<Decoded> &code)
{
    const auto back_jump = std::find_if(code.rbegin(), code.rend(), [&](const Decoded &d) {
        const LoopPart part = isa.row(d).loop;
        return (part == LoopPart::jumps || part == LoopPart::branches) && d.target <= d.address;
    });
    if (back_jump == code.rend())
        return {};
    const std::uint64_t loop_start = back_jump->target;
    const std::size_t last = static_cast<std::size_t>(code.rend() - back_jump) - 1;
    std::size_t start = 0;
    while (start < code.size() && code[start].address < loop_start)
        start++;
    if (isa.row(code[last]).loop == LoopPart::branches)
        return branch_sites(isa, code, start, code[last]);
    std::size_t at = last;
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
        return with_constant ? std::set{test.address} : std::set<std::uint64_t>{};
    }
    const Operand *counter = destination(isa, test);
    if (part != LoopPart::counts || !counter || counter->kind != Operand::is_reg)
        return {};
    if (const auto site = set_before(isa, code, start, counter->reg))
        return {*site};
    return {};
}

} // namespace racelab
