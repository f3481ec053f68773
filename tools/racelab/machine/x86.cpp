// The x86 instructions the workers use, 32- and 64-bit alike: one row per
// instruction (instruction_set.hpp), objdump's AT&T text decoded into the
// rows' operations, and each family of them executed on the core.
// Registers, flags and a worker's own stack are modelled exactly; a shared
// access is a step, which the schedule orders.
#include "machine/disassembly.hpp"
#include "machine/x86_taint.hpp"

#include <fmt/core.h>

#include <bit>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace racelab {

extern const InstructionSet x86_instructions;

namespace {

// The operations, each its row's number in `rows`.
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
    imul,
    mul,
    shl,
    shr,
    sar,
    cmovcc,
    bt,
    bts,
    btr,
    btc,
    shld,
    shrd,
    rol,
    ror,
};

inline X86Op op_of(const Decoded &d)
{
    return static_cast<X86Op>(d.op);
}

// What a register name stands for: the register's number in the core, how many bytes the name
// covers, and whether those are the second-lowest byte. "ax" covers two bytes of register ax, "al"
// its lowest byte, and "ah" is also one byte wide but has high8 set.
struct RegisterName {
    int index;
    int width;
    bool high8;
};

// The names are stored without their percent sign, so callers strip it before looking one up. The
// table is built on the first call and then shared.
const std::map<std::string, RegisterName> &register_names()
{
    static const std::map<std::string, RegisterName> names = [] {
        std::map<std::string, RegisterName> n;
        const char *r64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"};
        const char *r32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
        const char *r16[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
        const char *r8[] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil"};
        const char *h8[] = {"ah", "ch", "dh", "bh"};
        // The arrays are indexed by register number, so their order (a, c, d, b, then the stack
        // and frame pointers) must stay that of the x86 enumerators, not the alphabet's. A name
        // out of place would silently read another register.
        for (int i = x86::ax; i <= x86::di; i++) {
            n[r64[i]] = {i, 8, false};
            n[r32[i]] = {i, 4, false};
            n[r16[i]] = {i, 2, false};
            n[r8[i]] = {i, 1, false};
            if (i <= x86::bx)
                n[h8[i]] = {i, 1, true};
        }
        // The number is printed into the name, so x86::r8 must have the value 8 and the others
        // must follow it. For 9 this makes r9 (8 bytes), r9d (4), r9w (2) and r9b (1).
        for (int i = x86::r8; i <= x86::r15; i++) {
            const std::string base = fmt::format("r{}", i);
            n[base] = {i, 8, false};
            n[base + "d"] = {i, 4, false};
            n[base + "w"] = {i, 2, false};
            n[base + "b"] = {i, 1, false};
        }
        return n;
    }();
    return names;
}

// Each condition by its names: jz and je are one jump.
const std::map<std::string, Condition> conditions = [] {
    // The keys are what is left of a mnemonic after its "j" or "set", which is why the
    // unconditional jump appears as "mp". An unsigned "below" shares an entry with carry, as a
    // compare sets carry when it has to borrow.
    const std::vector<std::pair<Condition, std::vector<std::string>>> names = {
        {Condition::always, {"mp"}},
        {Condition::zero, {"e", "z"}},
        {Condition::not_zero, {"ne", "nz"}},
        {Condition::greater, {"g", "nle"}},
        {Condition::less_or_equal, {"le", "ng"}},
        {Condition::less, {"l", "nge"}},
        {Condition::greater_or_equal, {"ge", "nl"}},
        {Condition::x86_above, {"a", "nbe"}},
        {Condition::x86_below_or_equal, {"be", "na"}},
        {Condition::carry, {"b", "c", "nae"}},
        {Condition::no_carry, {"ae", "nb", "nc"}},
        {Condition::negative, {"s"}},
        {Condition::not_negative, {"ns"}},
        {Condition::overflow, {"o"}},
        {Condition::no_overflow, {"no"}},
    };
    std::map<std::string, Condition> by_name;
    for (const auto &[condition, aliases] : names)
        for (const std::string &name : aliases)
            by_name.emplace(name, condition);
    return by_name;
}();

// The condition of a setcc or a cmovcc, after its stem: sete and setz are
// one instruction.
std::optional<Condition> condition_after(const std::string &stem, const std::string &mnemonic)
{
    if (!mnemonic.starts_with(stem))
        return std::nullopt;
    const auto found = conditions.find(mnemonic.substr(stem.size()));
    if (found == conditions.end() || found->second == Condition::always)
        return std::nullopt;
    return found->second;
}

// Base 0 lets the prefix choose between hexadecimal and decimal. The unsigned parse takes a full
// 64-bit immediate as well as a minus sign, which wraps: "-0x8" becomes 2^64 - 8, and the cast
// makes that -8.
std::int64_t number(const std::string &text)
{
    return static_cast<std::int64_t>(std::stoull(text, nullptr, 0));
}

[[noreturn]] void cannot_read(const std::string &context, const std::string &text)
{
    unreadable(fmt::format("{}: cannot read the operand {}", context, text));
}

// (base,index,scale), and a displacement before it.
void read_address(Operand &o, const std::string &rest, std::uint64_t next,
                  const std::string &context, const std::string &text)
{
    const auto open = rest.find('(');
    const std::string displacement = rest.substr(0, open);
    if (!displacement.empty())
        o.value = number(displacement);
    // Without parentheses the number is the whole address, so it moves to `absolute` and `value`
    // goes back to 0. "0x4010" gives absolute 0x4010 with no displacement left over.
    if (open == std::string::npos) {
        o.absolute = static_cast<std::uint64_t>(o.value);
        o.value = 0;
        return;
    }
    bool rip_relative = false;
    // The base may be left out, as in "(,%rax,4)", and %eiz and %riz are the assembler's names for
    // no index; these give no_register. %rip gives it too, but is noted, as the address then
    // counts from the next instruction.
    const auto reg_of = [&](const std::string &name) {
        if (name == "%rip")
            rip_relative = true;
        if (name == "%rip" || name == "%eiz" || name == "%riz" || name.empty())
            return no_register;
        const auto found = register_names().find(name.substr(1));
        if (found == register_names().end())
            cannot_read(context, text);
        return found->second.index;
    };
    // The length drops both parentheses, so the closing one must be the last character. In
    // "0x10(%rax,%rcx,4)" the text has 17 characters and opens at 4, which leaves the 11 of
    // "%rax,%rcx,4".
    const auto parts = split_operands(rest.substr(open + 1, rest.size() - open - 2));
    if (!parts.empty())
        o.reg = reg_of(parts[0]);
    if (parts.size() > 1)
        o.index = reg_of(parts[1]);
    if (parts.size() > 2)
        o.scale = static_cast<int>(number(parts[2]));
    // A %rip displacement counts from the end of the instruction, which is where the next one
    // starts. With next at 0x1010 and a displacement of 0x2ff0 the address is 0x4000; a negative
    // displacement works through unsigned wrapping.
    if (rip_relative) {
        o.absolute = next + static_cast<std::uint64_t>(o.value);
        o.value = 0;
    }
}

// Reads one AT&T operand, trying an immediate, then a register, then memory. `next` is the address
// of the following instruction and matters to %rip-relative addresses alone; `context` goes into
// the message when the text cannot be read.
Operand read_operand(const std::string &text, std::uint64_t next, const std::string &context)
{
    Operand o;
    if (text.starts_with('$')) {
        o.kind = Operand::is_imm;
        o.value = number(text.substr(1));
        return o;
    }
    // A colon marks a segment in front of an address, as in "%fs:0x28", which is memory although
    // it starts like a register.
    if (text.starts_with('%') && text.find(':') == std::string::npos) {
        const auto found = register_names().find(text.substr(1));
        if (found != register_names().end()) {
            o.kind = Operand::is_reg;
            o.reg = found->second.index;
            o.width = found->second.width;
            o.high8 = found->second.high8;
            return o;
        }
        // x87 and vector registers: only moved through, never added.
        if (!text.starts_with("%xmm") && !text.starts_with("%st"))
            cannot_read(context, text);
        // An xmm register keeps its number, so "%xmm12" gives 12. The x87 names all get 0, since
        // fild and fistp work on the top of their stack and do not look at this number.
        o.kind = Operand::is_vector;
        o.reg = text.starts_with("%xmm") ? std::stoi(text.substr(4)) : 0;
        o.width = 16;
        return o;
    }
    o.kind = Operand::is_mem;
    std::string rest = text;
    // Segments: %fs (and %gs) hold the thread's own block, where the stack
    // protector's value lives; the others are flat.
    if (rest.starts_with("%fs:") || rest.starts_with("%gs:")) {
        // Decode leaves operands marked this way out of may_share: the block belongs to one
        // thread, so reading it is no step for the schedule to order.
        o.thread_block = true;
        rest = rest.substr(4);
    } else if (rest.starts_with("%cs:") || rest.starts_with("%ds:") || rest.starts_with("%es:") ||
               rest.starts_with("%ss:")) {
        rest = rest.substr(4);
    } else if (rest.starts_with('%')) {
        cannot_read(context, text);
    }
    read_address(o, rest, next, context, text);
    return o;
}

// The operand size: a register's, the suffix the reader removed, or the
// operation's own.
int operand_width(const Decoded &d, X86Op op, const Instruction &insn)
{
    const std::string &m = insn.mnemonic;
    int width = 4;
    for (const Operand &o : d.ops)
        if (o.kind == Operand::is_reg)
            width = o.width;
    const std::size_t at = insn.text.find(m);
    const std::string original = insn.text.substr(at == std::string::npos ? 0 : at);
    if (original.size() > m.size() &&
        x86_instructions.rows[static_cast<std::size_t>(op)].size_suffix) {
        const std::string suffixes = "bwlq";
        const std::size_t suffix = suffixes.find(original[m.size()]);
        if (suffix != std::string::npos)
            width = 1 << suffix;
    }
    if (op == X86Op::movzx)
        width = m.back() == 'q' ? 8 : 4;
    if (op == X86Op::fild || op == X86Op::fistp || op == X86Op::cmpxchg8b)
        width = 8;
    if (op == X86Op::movx)
        width = (m == "movq" || m == "movsd" || m == "movlps") ? 8 : m == "movd" ? 4 : 16;
    return width;
}

// Each operation by its mnemonics.
const std::map<std::string, X86Op> &operations()
{
    static const std::map<std::string, X86Op> by_name = [] {
        std::map<std::string, X86Op> named;
        const auto &rows = x86_instructions.rows;
        for (std::size_t op = 0; op < rows.size(); op++)
            for (std::string_view name : rows[op].mnemonics)
                named.emplace(name, static_cast<X86Op>(op));
        return named;
    }();
    return by_name;
}

Decoded decode(const Instruction &insn, std::uint64_t next, const std::string &context)
{
    Decoded d = Decoded::of(insn, next);
    d.op = static_cast<std::uint8_t>(X86Op::nop);
    const std::string &m = insn.mnemonic;
    if (m.starts_with("nop") ||
        (m == "xchg" && insn.operands.size() == 2 && insn.operands[0] == insn.operands[1]))
        return d;
    X86Op op = X86Op::nop;
    if (m.starts_with("j") && m != "jmp") {
        op = X86Op::jcc;
        const auto found = conditions.find(m.substr(1));
        if (found == conditions.end())
            unreadable(fmt::format("the model does not know the condition \"{}\" of \"{}\"",
                                   m.substr(1), d.text));
        d.condition = found->second;
    } else if (const auto set = condition_after("set", m)) {
        op = X86Op::setcc;
        d.condition = *set;
    } else if (const auto move = condition_after("cmov", m)) {
        op = X86Op::cmovcc;
        d.condition = *move;
    } else if (const auto found = operations().find(m); found != operations().end()) {
        op = found->second;
    } else {
        unreadable(
            fmt::format("{}: the model does not know the instruction \"{}\"", context, insn.text));
    }
    d.op = static_cast<std::uint8_t>(op);
    d.set_flags = x86_instructions.rows[d.op].flags == FlagsSet::always;
    if (op == X86Op::jmp || op == X86Op::jcc || op == X86Op::call) {
        if (!insn.target)
            unreadable(fmt::format("{}: an indirect jump or call: \"{}\"", context, insn.text));
        d.target = *insn.target;
        d.callee = insn.callee;
        d.direct_call = op == X86Op::call;
        d.may_share = d.direct_call;
        return d;
    }
    for (const std::string &operand : insn.operands)
        d.ops.push_back(read_operand(operand, next, context));
    // A shift written with its operand alone shifts by 1.
    if ((op == X86Op::shl || op == X86Op::shr || op == X86Op::sar || op == X86Op::rol ||
         op == X86Op::ror) &&
        d.ops.size() == 1)
        d.ops.insert(d.ops.begin(), Operand{.kind = Operand::is_imm, .value = 1});
    d.width = operand_width(d, op, insn);
    // A locked bts is a test-and-set: it may find the bit set, a lock's
    // failed try, which sets the carry and leaves the sign and overflow
    // undefined.
    d.swaps = d.locked && (op == X86Op::cmpxchg || op == X86Op::cmpxchg8b || op == X86Op::bts);
    d.swap_flags = op == X86Op::cmpxchg8b ? FlagTaint::zero
                   : op == X86Op::bts     ? FlagTaint::carry | FlagTaint::sign | FlagTaint::overflow
                                          : FlagTaint::all;
    // lea and a long nop name memory without touching it.
    const bool touches_memory = op != X86Op::lea && op != X86Op::nop;
    for (const Operand &o : d.ops)
        d.may_share =
            d.may_share || (touches_memory && o.kind == Operand::is_mem && !o.thread_block);
    // A widening load names the width it reads in its mnemonic: movzbl a
    // byte, movzwl two.
    if (op == X86Op::movzx && !d.ops.empty() && d.ops[0].kind == Operand::is_mem)
        d.ops[0].width = insn.mnemonic.at(4) == 'b' ? 1 : 2;
    return d;
}

// An unlocked read-modify-write of shared memory is two steps: its read,
// and later its write. True when this is its first.
bool first_half(Cpu &cpu, const Decoded &d, bool shared_target)
{
    if (!shared_target || d.locked || cpu.worker().rmw_loaded)
        return false;
    cpu.worker().rmw_loaded = cpu.shared_value(d.width);
    cpu.record(StepKind::load, *cpu.worker().rmw_loaded, *cpu.worker().rmw_loaded);
    if (cpu.tracking())
        cpu.shadow().rmw_loaded = cpu.step_read(*cpu.worker().rmw_loaded, d.width);
    return true;
}

// What a binary or unary operation computes, and the flags it leaves.
using Arithmetic = std::uint64_t (*)(Flags &flags, std::uint64_t a, std::uint64_t b, int width);

std::uint64_t add(Flags &flags, std::uint64_t a, std::uint64_t b, int width)
{
    flags_add(flags, a, b, 0, width);
    return a + b;
}

std::uint64_t add_carry(Flags &flags, std::uint64_t a, std::uint64_t b, int width)
{
    const std::uint64_t carry = flags.carry;
    flags_add(flags, a, b, carry, width);
    return a + b + carry;
}

std::uint64_t subtract(Flags &flags, std::uint64_t a, std::uint64_t b, int width)
{
    flags_sub(flags, a, b, 0, width);
    return a - b;
}

std::uint64_t subtract_borrow(Flags &flags, std::uint64_t a, std::uint64_t b, int width)
{
    const std::uint64_t borrow = flags.carry;
    flags_sub(flags, a, b, borrow, width);
    return a - b - borrow;
}

std::uint64_t both(Flags &flags, std::uint64_t a, std::uint64_t b, int width)
{
    flags_logic(flags, a & b, width);
    return a & b;
}

std::uint64_t either(Flags &flags, std::uint64_t a, std::uint64_t b, int width)
{
    flags_logic(flags, a | b, width);
    return a | b;
}

std::uint64_t differ(Flags &flags, std::uint64_t a, std::uint64_t b, int width)
{
    flags_logic(flags, a ^ b, width);
    return a ^ b;
}

// inc and dec keep the carry.
std::uint64_t increment(Flags &flags, std::uint64_t a, std::uint64_t, int width)
{
    const bool carry = flags.carry;
    flags_add(flags, a, 1, 0, width);
    flags.carry = carry;
    return a + 1;
}

std::uint64_t decrement(Flags &flags, std::uint64_t a, std::uint64_t, int width)
{
    const bool carry = flags.carry;
    flags_sub(flags, a, 1, 0, width);
    flags.carry = carry;
    return a - 1;
}

std::uint64_t negate(Flags &flags, std::uint64_t a, std::uint64_t, int width)
{
    flags_sub(flags, 0, a, 0, width);
    return 0 - a;
}

std::uint64_t invert(Flags &, std::uint64_t a, std::uint64_t, int)
{
    return ~a;
}

// A locked and with a constant (an immediate, or a register that holds
// one) that clears one bit gives a bit lock back, as a locked btr does.
void clears_one_bit(Cpu &cpu, const Decoded &d, std::uint64_t mask)
{
    const std::uint64_t cleared = ~mask & mask_of(d.width);
    if (cpu.tracking() && !cpu.taint(d.ops[0], d.width).tainted() && std::has_single_bit(cleared))
        cpu.shadow().written->lock_bit = cleared;
}

// add, adc, sub, sbb, and, or, xor, and (`writes` false) the compares cmp
// and test.
template <Arithmetic operation, bool writes> NextAddress binary(Cpu &cpu, const Decoded &d)
{
    const int width = d.width;
    const Operand &target = d.ops.back();
    const auto &access = cpu.access();
    const bool shared_target = access && target.kind == Operand::is_mem;
    if (writes && first_half(cpu, d, shared_target))
        return std::nullopt;
    auto &rmw_loaded = cpu.worker().rmw_loaded;
    const std::uint64_t a = shared_target && rmw_loaded ? *rmw_loaded : cpu.read(target, width);
    const std::uint64_t b = d.ops.size() > 1 ? cpu.read(d.ops[0], width) : 0;
    Taint tr;
    if (cpu.tracking()) {
        const Taint ta = shared_target && rmw_loaded ? cpu.shadow().rmw_loaded
                                                     : cpu.arithmetic_taint(target, width);
        const Taint tb = d.ops.size() > 1 ? cpu.arithmetic_taint(d.ops[0], width) : Taint{};
        tr = cpu.program().isa->row(d).dependence(cpu, d, ta, tb, a, b);
    }
    const std::uint64_t r = operation(cpu.flags(), a, b, width);
    if (access) {
        if (!writes || !shared_target) {
            const std::uint64_t seen = cpu.shared_value(width);
            cpu.record(StepKind::load, seen, seen);
        } else {
            cpu.record(rmw_loaded ? StepKind::store : StepKind::rmw, cpu.shared_value(width),
                       r & mask_of(width));
            cpu.wrote(tr, !rmw_loaded);
            if (op_of(d) == X86Op::and_ && !rmw_loaded)
                clears_one_bit(cpu, d, b);
        }
    }
    if (writes) {
        cpu.write(target, width, r);
        cpu.set_taint(target, width, tr);
    }
    rmw_loaded.reset();
    return d.next;
}

// inc, dec, neg, not.
template <Arithmetic operation> NextAddress unary(Cpu &cpu, const Decoded &d)
{
    const int width = d.width;
    const Operand &target = d.ops[0];
    const auto &access = cpu.access();
    if (first_half(cpu, d, access.has_value()))
        return std::nullopt;
    auto &rmw_loaded = cpu.worker().rmw_loaded;
    const std::uint64_t a = access && rmw_loaded ? *rmw_loaded : cpu.read(target, width);
    Taint tr;
    if (cpu.tracking()) {
        const Taint ta = access && rmw_loaded ? cpu.shadow().rmw_loaded : cpu.taint(target, width);
        tr = cpu.program().isa->row(d).dependence(cpu, d, ta, Taint{}, a, 0);
    }
    const std::uint64_t r = operation(cpu.flags(), a, 0, width);
    if (access) {
        cpu.record(rmw_loaded ? StepKind::store : StepKind::rmw, cpu.shared_value(width),
                   r & mask_of(width));
        cpu.wrote(tr, !rmw_loaded);
    }
    cpu.write(target, width, r);
    cpu.set_taint(target, width, tr);
    rmw_loaded.reset();
    return d.next;
}

__extension__ using Wide = __int128;
__extension__ using UnsignedWide = unsigned __int128;

Wide sign_extended(std::uint64_t v, int width)
{
    const int spare = 64 - 8 * width;
    return static_cast<std::int64_t>(v << spare) >> spare;
}

// The shifts take their count modulo 32, or 64 for an 8-byte operand
// (shift_count); a count of 0 changes nothing, not even the flags. The
// carry is the last bit shifted out; the overflow is defined for a count of
// 1 alone, and given here as for 1 (the argument takes it for unknown
// otherwise).
void shift_flags(Flags &flags, std::uint64_t r, bool carry, bool overflow, int width)
{
    flags_logic(flags, r, width);
    flags.carry = carry;
    flags.overflow = overflow;
}

std::uint64_t shift_left(Flags &flags, std::uint64_t a, std::uint64_t b, int width)
{
    const std::uint64_t n = shift_count(b, width);
    const auto bits = static_cast<std::uint64_t>(8 * width);
    a &= mask_of(width);
    if (n == 0)
        return a;
    const std::uint64_t r = (a << n) & mask_of(width);
    const bool carry = n <= bits && ((a >> (bits - n)) & 1) != 0;
    shift_flags(flags, r, carry, top_bit(r, width) != carry, width);
    return r;
}

std::uint64_t shift_right(Flags &flags, std::uint64_t a, std::uint64_t b, int width)
{
    const std::uint64_t n = shift_count(b, width);
    a &= mask_of(width);
    if (n == 0)
        return a;
    const std::uint64_t r = a >> n;
    shift_flags(flags, r, ((a >> (n - 1)) & 1) != 0, top_bit(a, width), width);
    return r;
}

std::uint64_t shift_arithmetic(Flags &flags, std::uint64_t a, std::uint64_t b, int width)
{
    const std::uint64_t n = shift_count(b, width);
    const Wide signed_a = sign_extended(a, width);
    if (n == 0)
        return a & mask_of(width);
    const auto r = static_cast<std::uint64_t>(signed_a >> n) & mask_of(width);
    shift_flags(flags, r, ((signed_a >> (n - 1)) & 1) != 0, false, width);
    return r;
}

// shld and shrd: the destination shifted, the bits shifted in taken from
// the source (the high half of a two-word shift on i686). The count is
// taken modulo 32, or 64; 0 changes nothing. The model does not follow one
// of a shared variable, which no compiler makes.
NextAddress double_shift(Cpu &cpu, const Decoded &d)
{
    const int width = d.width;
    const Operand &count = d.ops[0], &source = d.ops[1], &target = d.ops[2];
    if (cpu.access())
        unreadable(fmt::format("{}: \"{}\" shifts a shared variable", cpu.program().name, d.text));
    if (width < 4)
        unreadable(fmt::format("{}: \"{}\" shifts two words of {} bytes, which the model does "
                               "not follow",
                               cpu.program().name, d.text, width));
    const std::uint64_t n = shift_count(cpu.read(count, 1), width);
    const std::uint64_t a = cpu.read(target, width), b = cpu.read(source, width);
    Taint t;
    if (cpu.tracking()) {
        const bool either =
            cpu.taint(target, width).tainted() || cpu.taint(source, width).tainted();
        t = cpu.program().isa->row(d).dependence(cpu, d, either ? Taint::anything() : Taint{},
                                                 cpu.taint(count, 1), a, n);
    }
    if (n == 0)
        return d.next;
    const auto bits = static_cast<std::uint64_t>(8 * width);
    const bool left = op_of(d) == X86Op::shld;
    // n < bits: the count is taken modulo 32 or 64, the only widths here.
    const std::uint64_t r =
        (left ? (a << n) | (b >> (bits - n)) : (a >> n) | (b << (bits - n))) & mask_of(width);
    const bool carry = left ? ((a >> (bits - n)) & 1) != 0 : ((a >> (n - 1)) & 1) != 0;
    shift_flags(cpu.flags(), r, carry, top_bit(r, width) != top_bit(a, width), width);
    cpu.write(target, width, r);
    cpu.set_taint(target, width, t);
    return d.next;
}

// rol and ror: the carry is the bit rotated round, the overflow (for a
// count of 1; given as for 1 otherwise) whether the top bit changed; the
// sign and zero flags are kept.
std::uint64_t rotate(Flags &flags, std::uint64_t a, std::uint64_t b, int width, bool left)
{
    const std::uint64_t count = shift_count(b, width);
    const auto bits = static_cast<std::uint64_t>(8 * width);
    const std::uint64_t n = count % bits;
    a &= mask_of(width);
    if (count == 0)
        return a;
    const std::uint64_t r =
        n == 0
            ? a
            : (left ? (a << n) | (a >> (bits - n)) : (a >> n) | (a << (bits - n))) & mask_of(width);
    flags.carry = left ? (r & 1) != 0 : top_bit(r, width);
    flags.overflow =
        left ? top_bit(r, width) != flags.carry : top_bit(r, width) != top_bit(r << 1, width);
    return r;
}

std::uint64_t rotate_left(Flags &flags, std::uint64_t a, std::uint64_t b, int width)
{
    return rotate(flags, a, b, width, true);
}

std::uint64_t rotate_right(Flags &flags, std::uint64_t a, std::uint64_t b, int width)
{
    return rotate(flags, a, b, width, false);
}

// imul in its three forms, and mul. With one operand the accumulator is
// multiplied, the product's halves put in the data register and the
// accumulator (ah and al for a byte); with two or three the low half is
// the destination. The carry and the overflow tell whether the low half
// is not the whole product; the sign and zero flags are undefined: the
// model gives those of the low half, and the argument takes them for
// unknown.
NextAddress multiply(Cpu &cpu, const Decoded &d)
{
    const int width = d.width;
    const bool one_operand = d.ops.size() == 1;
    const Operand &multiplier = d.ops[0];
    const Operand &multiplicand =
        one_operand ? Operand{.kind = Operand::is_reg, .reg = x86::ax, .width = width} : d.ops[1];
    const std::uint64_t a = cpu.read(multiplicand, width), b = cpu.read(multiplier, width);
    if (cpu.access()) {
        const std::uint64_t seen = cpu.shared_value(width);
        cpu.record(StepKind::load, seen, seen);
    }
    Taint t;
    if (cpu.tracking())
        t = cpu.program().isa->row(d).dependence(cpu, d, cpu.taint(multiplicand, width),
                                                 cpu.taint(multiplier, width), a, b);
    const bool is_signed = op_of(d) == X86Op::imul;
    const UnsignedWide product =
        is_signed ? static_cast<UnsignedWide>(sign_extended(a, width) * sign_extended(b, width))
                  : static_cast<UnsignedWide>(a) * b;
    const std::uint64_t low = static_cast<std::uint64_t>(product) & mask_of(width);
    const std::uint64_t high = static_cast<std::uint64_t>(product >> (8 * width)) & mask_of(width);
    const bool whole =
        is_signed ? sign_extended(low, width) == static_cast<Wide>(product) : high == 0;
    shift_flags(cpu.flags(), low, !whole, !whole, width);
    if (!one_operand) {
        cpu.write(d.ops.back(), width, low);
        cpu.set_taint(d.ops.back(), width, t);
    } else if (width == 1) {
        cpu.set_reg(x86::ax, 2, high << 8 | low);
        cpu.set_reg_taint(x86::ax, t);
    } else {
        cpu.set_reg(x86::ax, width, low);
        cpu.set_reg_taint(x86::ax, t);
        cpu.set_reg(x86::dx, width, high);
        cpu.set_reg_taint(x86::dx, t);
    }
    return d.next;
}

// cmovcc: the source is read whether or not the condition holds, and a
// 4-byte destination is written (its upper half cleared) either way. Where
// the flags depend on a read, the condition forks the path as a branch
// does, before anything is changed.
NextAddress conditional_move(Cpu &cpu, const Decoded &d)
{
    const int width = d.width;
    const bool moves = cpu.condition(d.condition);
    const Operand &from = d.ops[0], &to = d.ops[1];
    const std::uint64_t value = cpu.read(from, width);
    const Taint t = cpu.taint(from, width);
    if (cpu.access())
        cpu.record(StepKind::load, value, value);
    const Taint kept = moves ? t : cpu.taint(to, width);
    cpu.write(to, width, moves ? value : cpu.read(to, width));
    cpu.set_taint(to, width, kept);
    return d.next;
}

// A locked bts of a shared variable, as a bit lock takes it: a test and
// set, which finds the bit clear and sets it (the lock taken), or finds it
// set and leaves the word as it was (a try that failed, which the step
// records). Where the run follows the taint, the run's choice decides
// which, and the value read agrees with it; of that value only the bit is
// known, and the carry that tells it.
NextAddress test_and_set(Cpu &cpu, const Decoded &d, std::uint64_t bit)
{
    const int width = d.width;
    std::uint64_t current = cpu.shared_value(width);
    bool taken = (current & bit) == 0;
    if (cpu.tracking()) {
        taken = cpu.shadow().swap_succeeds.value_or(taken);
        current = taken ? current & ~bit : current | bit;
        cpu.step_read(current, width);
        bit_taint(cpu, d, {}, {}, 0, 0);
    }
    const std::uint64_t r = (current | bit) & mask_of(width);
    cpu.flags().carry = !taken;
    cpu.record(StepKind::rmw, current, r, taken);
    cpu.store_memory(cpu.access()->address, width, r, true);
    if (taken && cpu.tracking()) {
        cpu.wrote(Taint::anything(), true);
        cpu.shadow().written->lock_bit = bit;
    }
    return d.next;
}

// bt, bts, btr and btc: the carry is the bit the offset chooses, which bts
// then sets, btr clears and btc flips; the zero flag is kept, and the sign
// and overflow are undefined (the model keeps them, the argument takes
// them for unknown). Locked, the instruction is one step, as a test and
// set lock takes it; otherwise a load and a later store, as any
// read-modify-write. A register's offset into memory is followed where it
// chooses a bit of the operand, not where it reaches beyond it.
NextAddress bit_test(Cpu &cpu, const Decoded &d)
{
    const int width = d.width;
    const Operand &offset = d.ops[0], &target = d.ops[1];
    const std::uint64_t chosen = cpu.read(offset, width);
    if (target.kind == Operand::is_mem && offset.kind != Operand::is_imm) {
        if (cpu.reg_taint(offset.reg, width).tainted())
            throw Unproved(
                fmt::format("at \"{}\" a bit of memory is chosen by a value read", d.text));
        if (chosen >= static_cast<std::uint64_t>(8 * width))
            unreadable(fmt::format("{}: \"{}\" chooses a bit outside its operand",
                                   cpu.program().name, d.text));
    }
    const X86Op op = op_of(d);
    const bool writes = op != X86Op::bt;
    const bool shared_target = cpu.access().has_value();
    const std::uint64_t bit = 1ULL << (chosen & static_cast<std::uint64_t>(8 * width - 1));
    if (d.swaps && shared_target)
        return test_and_set(cpu, d, bit);
    if (writes && first_half(cpu, d, shared_target))
        return std::nullopt;
    auto &rmw_loaded = cpu.worker().rmw_loaded;
    const bool split = shared_target && rmw_loaded.has_value();
    const std::uint64_t a = split ? *rmw_loaded : cpu.read(target, width);
    Taint tr;
    if (cpu.tracking())
        tr = cpu.program().isa->row(d).dependence(
            cpu, d, split ? cpu.shadow().rmw_loaded : cpu.taint(target, width),
            cpu.taint(offset, width), a, bit);
    cpu.flags().carry = (a & bit) != 0;
    const std::uint64_t r = op == X86Op::bts   ? a | bit
                            : op == X86Op::btr ? a & ~bit
                            : op == X86Op::btc ? a ^ bit
                                               : a;
    if (shared_target && !writes) {
        cpu.record(StepKind::load, a, a);
    } else if (shared_target) {
        cpu.record(split ? StepKind::store : StepKind::rmw, cpu.shared_value(width),
                   r & mask_of(width));
        cpu.wrote(tr, !split);
        if (cpu.tracking() && op == X86Op::btr && !split)
            cpu.shadow().written->lock_bit = bit;
    }
    if (writes) {
        cpu.write(target, width, r);
        cpu.set_taint(target, width, tr);
    }
    rmw_loaded.reset();
    return d.next;
}

// mov, movzx and lea.
NextAddress move(Cpu &cpu, const Decoded &d)
{
    const int width = d.width;
    if (op_of(d) == X86Op::lea && cpu.tracking())
        return tracked_lea(cpu, d);
    if (op_of(d) == X86Op::lea) {
        cpu.set_reg(d.ops[1].reg, d.ops[1].width, cpu.address_of(d.ops[0]));
        return d.next;
    }
    const int source_width = op_of(d) == X86Op::movzx ? d.ops[0].width : width;
    const std::uint64_t value = cpu.read(d.ops[0], source_width);
    const Taint t = cpu.taint(d.ops[0], source_width);
    if (cpu.access()) {
        const bool storing = d.ops[1].kind == Operand::is_mem;
        cpu.record(storing ? StepKind::store : StepKind::load,
                   storing ? cpu.shared_value(width) : value, value);
        if (storing)
            cpu.wrote(t, false);
    }
    cpu.write(d.ops[1], width, value);
    cpu.set_taint(d.ops[1], width, t);
    return d.next;
}

// setcc: the condition as one byte, 1 or 0. Where the flags depend on a
// read, the condition forks the path as a branch does, and on each path
// the byte is known.
NextAddress set_byte(Cpu &cpu, const Decoded &d)
{
    cpu.write(d.ops[0], 1, cpu.condition(d.condition) ? 1 : 0);
    cpu.set_taint(d.ops[0], 1, Taint{});
    return d.next;
}

// A move through a vector register: 8 bytes at a time, the rest cleared.
NextAddress move_vector(Cpu &cpu, const Decoded &d)
{
    if (d.ops.size() != 2)
        unreadable(fmt::format("{}: \"{}\"", cpu.program().name, d.text));
    const int width = d.width;
    const auto &access = cpu.access();
    auto &xmm = cpu.worker().xmm;
    const Operand &from = d.ops[0], &to = d.ops[1];
    const bool to_memory = to.kind == Operand::is_mem;
    const std::uint64_t value = from.kind == Operand::is_vector
                                    ? xmm.at(static_cast<std::size_t>(from.reg))
                                    : cpu.read(from, std::min(width, 8));
    const Taint t = cpu.taint(from, std::min(width, 8));
    if (access) {
        cpu.record(to_memory ? StepKind::store : StepKind::load,
                   to_memory ? cpu.shared_value(width) : value, value);
        if (to_memory)
            cpu.wrote(t, false);
    }
    if (to_memory) {
        if (width > 8 && access)
            unreadable(
                fmt::format("{}: a 16-byte access to a shared variable", cpu.program().name));
        const std::uint64_t address = cpu.address_of(to);
        cpu.store_memory(address, std::min(width, 8), value, access.has_value());
        if (!access)
            cpu.set_stack_taint(address, std::min(width, 8), t);
        if (width > 8 && !access) {
            cpu.store_memory(address + 8, 8, 0, false);
            cpu.set_stack_taint(address + 8, 8, {});
        }
    } else if (to.kind == Operand::is_vector) {
        xmm.at(static_cast<std::size_t>(to.reg)) = value;
        cpu.set_taint(to, 8, t);
    } else {
        cpu.write(to, std::min(width, 8), value);
        cpu.set_taint(to, std::min(width, 8), t);
    }
    return d.next;
}

// The 8-byte loads and stores through the x87 stack.
NextAddress x87(Cpu &cpu, const Decoded &d)
{
    auto &stack = cpu.worker().x87;
    if (op_of(d) == X86Op::fild) {
        const std::uint64_t value = cpu.read(d.ops[0], 8);
        const Taint t = cpu.taint(d.ops[0], 8);
        if (cpu.access())
            cpu.record(StepKind::load, value, value);
        stack.push_back(value);
        if (cpu.tracking()) {
            cpu.shadow().x87.resize(stack.size() - 1, Taint::anything());
            cpu.shadow().x87.push_back(t);
        }
        return d.next;
    }
    if (stack.empty())
        unreadable(fmt::format("{}: \"{}\" with nothing loaded", cpu.program().name, d.text));
    const std::uint64_t value = stack.back();
    stack.pop_back();
    Taint t;
    if (cpu.tracking()) {
        auto &shadow = cpu.shadow().x87;
        t = shadow.size() == stack.size() + 1 ? shadow.back() : Taint::anything();
        shadow.resize(stack.size(), Taint::anything());
    }
    if (cpu.access()) {
        cpu.record(StepKind::store, cpu.shared_value(8), value);
        cpu.wrote(t, false);
    }
    cpu.write(d.ops[0], 8, value);
    cpu.set_taint(d.ops[0], 8, t);
    return d.next;
}

// cmpxchg: where it found what the accumulator holds, the new value;
// otherwise the accumulator takes what it found. Without the lock prefix
// (`split`) it writes back what it read.
void compare_and_swap(Cpu &cpu, const Decoded &d, bool split, bool recorded)
{
    const int width = d.width;
    const auto &rmw_loaded = cpu.worker().rmw_loaded;
    const auto in_memory = [&](const Operand &o, int bytes) {
        return split ? *rmw_loaded : cpu.read(o, bytes);
    };
    std::uint64_t current = in_memory(d.ops[1], width);
    const std::uint64_t expected = cpu.reg(x86::ax, width);
    const Taint te = cpu.reg_taint(x86::ax, width);
    const bool equal = split ? current == expected : cpu.swaps(current, expected, width);
    flags_sub(cpu.flags(), cpu.reg(x86::ax, width), current, 0, width);
    const std::uint64_t written = equal ? cpu.read(d.ops[0], width) : current;
    if (recorded && split)
        cpu.record(StepKind::store, cpu.shared_value(width), written);
    else if (recorded)
        cpu.record(StepKind::cas, current, written, equal);
    if (equal) {
        cpu.set_flag_taint({}, FlagTaint::sub, 0, width);
        if (recorded)
            cpu.wrote(cpu.taint(d.ops[0], width), true, te);
    }
    if (equal || split)
        cpu.write(d.ops[1], width, written);
    if (!equal) {
        const Taint found = cpu.failed_read(current, width, te, expected);
        cpu.set_flag_taint(te.tainted() ? Taint::anything() : found, FlagTaint::sub_from, expected,
                           width);
        if (cpu.tracking())
            cpu.shadow().flags.known |= FlagTaint::zero; // it found something else
        cpu.set_reg(x86::ax, width, current);
        cpu.set_reg_taint(x86::ax, found);
    }
}

// cmpxchg8b: the same with edx:eax expected and ecx:ebx new.
void compare_and_swap_8(Cpu &cpu, const Decoded &d, bool split, bool recorded)
{
    const auto &rmw_loaded = cpu.worker().rmw_loaded;
    const auto in_memory = [&](const Operand &o, int bytes) {
        return split ? *rmw_loaded : cpu.read(o, bytes);
    };
    std::uint64_t current = in_memory(d.ops[0], 8);
    const std::uint64_t expected = (cpu.reg(x86::dx, 4) << 32) | cpu.reg(x86::ax, 4);
    const std::uint64_t desired = (cpu.reg(x86::cx, 4) << 32) | cpu.reg(x86::bx, 4);
    const bool equal = split ? current == expected : cpu.swaps(current, expected, 8);
    cpu.set_flag_taint({}, FlagTaint::logic, 0, 4,
                       FlagTaint::sign | FlagTaint::carry | FlagTaint::overflow);
    cpu.flags().zero = equal;
    const std::uint64_t written = equal ? desired : current;
    if (recorded && split)
        cpu.record(StepKind::store, cpu.shared_value(8), written);
    else if (recorded)
        cpu.record(StepKind::cas, current, written, equal);
    if (equal && recorded)
        cpu.wrote(joined({cpu.reg_taint(x86::bx, 4), cpu.reg_taint(x86::cx, 4)}), true,
                  joined({cpu.reg_taint(x86::ax, 4), cpu.reg_taint(x86::dx, 4)}));
    if (equal || split)
        cpu.write(d.ops[0], 8, written);
    if (!equal) {
        const Taint expected_taint = joined({cpu.reg_taint(x86::ax, 4), cpu.reg_taint(x86::dx, 4)});
        Taint low = cpu.failed_read(current, 8, expected_taint, expected), high = low;
        low.width = high.width = 4;
        high.from = 4;
        cpu.set_reg(x86::ax, 4, current & 0xffffffff);
        cpu.set_reg_taint(x86::ax, low);
        cpu.set_reg(x86::dx, 4, current >> 32);
        cpu.set_reg_taint(x86::dx, high);
    }
}

// xadd, xchg, cmpxchg, cmpxchg8b: one step when locked, by a prefix or
// (xchg with memory) by itself. Without the prefix a read-modify-write of
// shared memory is its load and, later, its store: a failing cmpxchg then
// writes back what it read.
NextAddress exchange(Cpu &cpu, const Decoded &d)
{
    const int width = d.width;
    const bool recorded = cpu.access().has_value();
    const X86Op op = op_of(d);
    if (op != X86Op::xchg && first_half(cpu, d, recorded))
        return std::nullopt;
    auto &rmw_loaded = cpu.worker().rmw_loaded;
    const bool split = recorded && rmw_loaded.has_value();
    const auto in_memory = [&](const Operand &o, int bytes) {
        return split ? *rmw_loaded : cpu.read(o, bytes);
    };
    // A compare-and-swap the run follows must be one locked step on a
    // shared variable: then it swaps only where it found what it expected.
    if (cpu.tracking() && (op == X86Op::cmpxchg || op == X86Op::cmpxchg8b) && (split || !recorded))
        throw Unproved(fmt::format("\"{}\" is not one locked step on a shared variable", d.text));
    if (op == X86Op::xadd) {
        const std::uint64_t a = in_memory(d.ops[1], width), b = cpu.read(d.ops[0], width);
        Taint ta, tr;
        if (cpu.tracking()) {
            ta = split ? cpu.shadow().rmw_loaded : cpu.taint(d.ops[1], width);
            tr = sum_taint(ta, cpu.taint(d.ops[0], width), a, b, width, false);
            cpu.set_flag_taint(tr.tainted() ? Taint::anything() : Taint{}, FlagTaint::add, 0,
                               width);
        }
        flags_add(cpu.flags(), a, b, 0, width);
        if (recorded) {
            cpu.record(split ? StepKind::store : StepKind::rmw, split ? cpu.shared_value(width) : a,
                       (a + b) & mask_of(width));
            cpu.wrote(tr, !split);
        }
        cpu.write(d.ops[1], width, a + b);
        cpu.set_taint(d.ops[1], width, tr);
        cpu.write(d.ops[0], width, a);
        cpu.set_taint(d.ops[0], width, ta);
    } else if (op == X86Op::xchg) {
        const std::uint64_t a = cpu.read(d.ops[0], width), b = cpu.read(d.ops[1], width);
        const Taint ta = cpu.taint(d.ops[0], width), tb = cpu.taint(d.ops[1], width);
        const bool second_in_memory = d.ops[1].kind == Operand::is_mem;
        if (recorded) {
            cpu.record(StepKind::rmw, second_in_memory ? b : a, second_in_memory ? a : b);
            // What it writes was made before, whatever it swaps with: for
            // the argument, a plain store.
            cpu.wrote(second_in_memory ? ta : tb, false);
        }
        cpu.write(d.ops[0], width, b);
        cpu.set_taint(d.ops[0], width, tb);
        cpu.write(d.ops[1], width, a);
        cpu.set_taint(d.ops[1], width, ta);
    } else if (op == X86Op::cmpxchg) {
        compare_and_swap(cpu, d, split, recorded);
    } else {
        compare_and_swap_8(cpu, d, split, recorded);
    }
    rmw_loaded.reset();
    return d.next;
}

// push, pop, leave, jumps, calls and ret.
NextAddress control(Cpu &cpu, const Decoded &d)
{
    const int word = static_cast<int>(cpu.abi().word);
    switch (op_of(d)) {
    case X86Op::push:
        cpu.push(cpu.read(d.ops[0], word), cpu.taint(d.ops[0], word));
        return d.next;
    case X86Op::pop: {
        Taint t;
        cpu.write(d.ops[0], word, cpu.pop(&t));
        cpu.set_taint(d.ops[0], word, t);
        return d.next;
    }
    case X86Op::leave: { // the frame pointer's frame, undone
        const Taint frame = cpu.reg_taint(x86::bp, word);
        cpu.set_reg(cpu.abi().stack_pointer, word, cpu.reg(x86::bp, word));
        cpu.set_reg_taint(cpu.abi().stack_pointer, frame);
        Taint t;
        cpu.set_reg(x86::bp, word, cpu.pop(&t));
        cpu.set_reg_taint(x86::bp, t);
        return d.next;
    }
    case X86Op::jmp:
        return cpu.jump(d);
    case X86Op::jcc:
        return cpu.condition(d.condition) ? d.target : d.next;
    case X86Op::call:
        return cpu.call(d);
    case X86Op::ret:
        return cpu.pop();
    default:
        return d.next;
    }
}

NextAddress nothing(Cpu &, const Decoded &d)
{
    return d.next;
}

std::optional<std::uint64_t> no_helper(const Cpu &, const Decoded &)
{
    return std::nullopt;
}

using enum FlagsSet;
using enum LoopPart;
constexpr bool sized = true; // a row's size_suffix

// The rows, by the operation each is. jcc's, setcc's and cmovcc's mnemonics
// are the stems a condition follows ("jne", "sete", "cmovb"); pxor clears a
// vector register, which nothing here adds up, and so is a nop. The flags
// of a loop's last jump tell of its counter where they come from an
// arithmetic or logical step of it; not from a carry's addition, a
// negation, a compare-and-swap, a product, a shift or a bit test.
const std::vector<Row> rows = rows_in_order<X86Op>({
    {X86Op::nop,
     {"nop", {"nop", "endbr64", "endbr32", "pause", "pxor"}, never, nothing, nullptr, none}},
    {X86Op::mov, {"mov", {"mov", "movabs"}, never, move, nullptr, sets, sized}},
    {X86Op::movzx, {"movzx", {"movzbl", "movzwl", "movzbq", "movzwq"}, never, move, nullptr, none}},
    {X86Op::lea, {"lea", {"lea"}, never, move, nullptr, none, sized}},
    {X86Op::add, {"add", {"add"}, always, binary<add, true>, add_taint, counts, sized}},
    {X86Op::adc, {"adc", {"adc"}, always, binary<add_carry, true>, adc_taint, none, sized}},
    {X86Op::sub, {"sub", {"sub"}, always, binary<subtract, true>, sub_taint, counts, sized}},
    {X86Op::sbb, {"sbb", {"sbb"}, always, binary<subtract_borrow, true>, sbb_taint, none, sized}},
    {X86Op::cmp, {"cmp", {"cmp"}, always, binary<subtract, false>, cmp_taint, compares, sized}},
    {X86Op::test, {"test", {"test"}, always, binary<both, false>, and_taint, counts, sized}},
    {X86Op::and_, {"and", {"and"}, always, binary<both, true>, and_taint, counts, sized}},
    {X86Op::or_, {"or", {"or"}, always, binary<either, true>, or_taint, counts, sized}},
    {X86Op::xor_, {"xor", {"xor"}, always, binary<differ, true>, xor_taint, counts, sized}},
    {X86Op::inc, {"inc", {"inc"}, always, unary<increment>, inc_taint, counts, sized}},
    {X86Op::dec, {"dec", {"dec"}, always, unary<decrement>, dec_taint, counts, sized}},
    {X86Op::neg, {"neg", {"neg"}, always, unary<negate>, neg_taint, none, sized}},
    {X86Op::not_, {"not", {"not"}, never, unary<invert>, not_taint, none, sized}},
    {X86Op::push, {"push", {"push"}, never, control, nullptr, none, sized}},
    {X86Op::pop, {"pop", {"pop"}, never, control, nullptr, none, sized}},
    {X86Op::leave, {"leave", {"leave"}, never, control, nullptr, none}},
    {X86Op::call, {"call", {"call"}, never, control, nullptr, none}},
    {X86Op::ret, {"ret", {"ret"}, never, control, nullptr, none}},
    {X86Op::jmp, {"jmp", {"jmp"}, never, control, nullptr, jumps}},
    {X86Op::jcc, {"jcc", {"j"}, never, control, nullptr, jumps}},
    {X86Op::setcc, {"setcc", {"set"}, never, set_byte, nullptr, none}},
    {X86Op::xadd, {"xadd", {"xadd"}, always, exchange, nullptr, none, sized}},
    {X86Op::cmpxchg, {"cmpxchg", {"cmpxchg"}, always, exchange, nullptr, none, sized}},
    {X86Op::cmpxchg8b, {"cmpxchg8b", {"cmpxchg8b"}, always, exchange, nullptr, none}},
    {X86Op::xchg, {"xchg", {"xchg"}, never, exchange, nullptr, none, sized}},
    {X86Op::fild, {"fild", {"fildll", "fildq"}, never, x87, nullptr, none}},
    {X86Op::fistp, {"fistp", {"fistpll", "fistpq"}, never, x87, nullptr, none}},
    {X86Op::movx,
     {"movx",
      {"movq", "movd", "movdqa", "movdqu", "movaps", "movups", "movsd", "movlps"},
      never,
      move_vector,
      nullptr,
      none}},
    {X86Op::imul, {"imul", {"imul"}, always, multiply, product_taint, none, sized}},
    {X86Op::mul, {"mul", {"mul"}, always, multiply, product_taint, none, sized}},
    {X86Op::shl,
     {"shl", {"shl", "sal"}, always, binary<shift_left, true>, shift_taint, none, sized}},
    {X86Op::shr, {"shr", {"shr"}, always, binary<shift_right, true>, shift_taint, none, sized}},
    {X86Op::sar,
     {"sar", {"sar"}, always, binary<shift_arithmetic, true>, shift_taint, none, sized}},
    {X86Op::cmovcc, {"cmovcc", {"cmov"}, never, conditional_move, nullptr, none}},
    {X86Op::bt, {"bt", {"bt"}, always, bit_test, bit_taint, none, sized}},
    {X86Op::bts, {"bts", {"bts"}, always, bit_test, bit_taint, none, sized}},
    {X86Op::btr, {"btr", {"btr"}, always, bit_test, bit_taint, none, sized}},
    {X86Op::btc, {"btc", {"btc"}, always, bit_test, bit_taint, none, sized}},
    {X86Op::shld, {"shld", {"shld"}, always, double_shift, shift_taint, none, sized}},
    {X86Op::shrd, {"shrd", {"shrd"}, always, double_shift, shift_taint, none, sized}},
    {X86Op::rol, {"rol", {"rol"}, always, binary<rotate_left, true>, rotate_taint, none, sized}},
    {X86Op::ror, {"ror", {"ror"}, always, binary<rotate_right, true>, rotate_taint, none, sized}},
});

// One instruction of each row, in the rows' order. cmpxchg8b and the x87's
// 64-bit load and store are i686's alone (x86-64 has the registers for it);
// fistpll stores what fildll has loaded.
const std::vector<RowExample> examples = {
    {" 1:\tnop"},
    {" 1:\tmov $0x5,%eax"},
    {" 1:\tmovzbl %al,%ecx", {{x86::ax, 0x1ff}}},
    {" 1:\tlea 0x8(%rsi,%rdi,4),%rax"},
    {" 1:\tadd %rbx,%rax", {{x86::ax, 1}, {x86::bx, 2}}},
    {" 1:\tadc %rbx,%rax", {{x86::ax, 1}, {x86::bx, 2}}},
    {" 1:\tsub $0x1,%rbx", {{x86::bx, 1}}},
    {" 1:\tsbb %rbx,%rax", {{x86::ax, 5}, {x86::bx, 2}}},
    {" 1:\tcmp $0x1,%rax", {{x86::ax, 1}}},
    {" 1:\ttest %eax,%eax", {{x86::ax, 3}}},
    {" 1:\tand $0xf,%eax", {{x86::ax, 0x31}}},
    {" 1:\tor %ebx,%eax", {{x86::bx, 4}}},
    {" 1:\txor %eax,%eax", {{x86::ax, 7}}},
    {" 1:\tinc %eax", {{x86::ax, 0xffffffff}}},
    {" 1:\tdec %ebp", {{x86::bp, 1}}},
    {" 1:\tneg %eax", {{x86::ax, 3}}},
    {" 1:\tnot %eax", {{x86::ax, 3}}},
    {" 1:\tpush %rbx"},
    {" 1:\tpop %rcx"},
    {" 1:\tleave", {{x86::bp, stack_base + 0x100}}},
    {" 1:\tcall 1150 <nanosleep@plt>"},
    {" 1:\tret"},
    {" 1:\tjmp 1150 <f>"},
    {" 1:\tjne 1150 <f>"},
    {" 1:\tsete %al"},
    {" 1:\txadd %eax,%ecx", {{x86::ax, 3}, {x86::cx, 4}}},
    {" 1:\tcmpxchg %ecx,%edx", {{x86::ax, 5}, {x86::cx, 9}, {x86::dx, 5}}},
    {" 1:\tcmpxchg8b (%esp)", {}, {}, "i686"},
    {" 1:\txchg %eax,%ecx", {{x86::ax, 3}, {x86::cx, 4}}},
    {" 1:\tfildll (%esp)", {}, {}, "i686"},
    {" 1:\tfistpll 0x8(%esp)", {}, " 1:\tfildll (%esp)", "i686"},
    {" 1:\tmovd %eax,%xmm0"},
    {" 1:\timul $0x2b,%rdi,%rax", {{x86::di, 2}}},
    {" 1:\tmul %rdx", {{x86::ax, 3}, {x86::dx, 5}}},
    {" 1:\tshl %cl,%eax", {{x86::ax, 3}, {x86::cx, 1}}},
    {" 1:\tshr %rdx", {{x86::dx, 3}}},
    {" 1:\tsar $0x3f,%rax", {{x86::ax, 1}}},
    {" 1:\tcmovb %rcx,%rax", {{x86::cx, 4}}},
    {" 1:\tbt $0x1,%eax", {{x86::ax, 2}}},
    {" 1:\tbts $0x0,%rax"},
    {" 1:\tbtr $0x3f,%rdi", {{x86::di, 1}}},
    {" 1:\tbtc %ecx,%eax", {{x86::cx, 33}}},
    {" 1:\tshld %cl,%esi,%edi", {{x86::cx, 1}, {x86::si, 0x80000000}}},
    {" 1:\tshrd $0x4,%edi,%esi", {{x86::di, 0xf}}},
    {" 1:\trol %cl,%rdi", {{x86::cx, 1}, {x86::di, 0xfffffffffffffffe}}},
    {" 1:\tror %eax", {{x86::ax, 1}}},
};

// A locked instruction's lock is read from its text by the entry's locked
// forms; the rest only pad a nop.
constexpr std::string_view prefixes[] = {"lock", "cs", "ds", "data16", "rep", "notrack"};

} // namespace

const InstructionSet x86_instructions{"x86", x86::registers, rows,  examples, decode, no_helper,
                                      4,     false,          false, prefixes};

} // namespace racelab
