// The 32-bit ARM instructions the workers use (ARMv5T, as the EABI
// toolchain builds them, and ARMv7-A's movw and movt, which build a constant
// or an address in place of a literal): one row per instruction
// (instruction_set.hpp), objdump's text decoded into the rows' operations,
// each conditional, and the kernel's compare-and-swap helper at
// 0xffff0fc0, which the toolchain's atomic routines call and the model takes
// as one step.
#include "machine/cpu.hpp"
#include "machine/disassembly.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

namespace racelab {

extern const InstructionSet arm_instructions;

namespace {

// The operations, each its row's number in `rows`.
enum class ArmOp : std::uint8_t {
    nop,
    mov,
    movw,
    movt,
    mvn,
    add,
    sub,
    rsb,
    cmp,
    and_,
    orr,
    eor,
    ldr,
    str,
    ldrb,
    ldrh,
    strb,
    strh,
    push,
    pop,
    b,
    bl,
    bx,
    blx,
    lsl,
    lsr,
    asr,
    ror,
    bic,
    mul,
};

// The shifts of an operand, and of the instructions named after them.
enum Shift : std::uint8_t { no_shift, shift_lsl, shift_lsr, shift_asr, shift_ror };

const std::map<std::string, Shift> shift_names = {
    {"lsl", shift_lsl}, {"lsr", shift_lsr}, {"asr", shift_asr}, {"ror", shift_ror}};

// The shift an instruction named after one makes of its second operand.
Shift shift_of(ArmOp op)
{
    switch (op) {
    case ArmOp::lsl:
        return shift_lsl;
    case ArmOp::lsr:
        return shift_lsr;
    case ArmOp::asr:
        return shift_asr;
    case ArmOp::ror:
        return shift_ror;
    default:
        return no_shift;
    }
}

constexpr std::uint64_t kernel_cmpxchg = 0xffff0fc0;
// An instruction at 0x8000 that reads pc gets 0x8008.
constexpr std::uint64_t pc_ahead = 8; // what reading pc gives, beyond the instruction

// The empty suffix is an entry too, so a plain mnemonic is looked up like a conditional one. cs
// and hs are two names for one condition, as are cc and lo.
const std::map<std::string, Condition> conditions = {{"", Condition::always},
                                                     {"al", Condition::always},
                                                     {"eq", Condition::zero},
                                                     {"ne", Condition::not_zero},
                                                     {"cs", Condition::carry},
                                                     {"hs", Condition::carry},
                                                     {"cc", Condition::no_carry},
                                                     {"lo", Condition::no_carry},
                                                     {"mi", Condition::negative},
                                                     {"pl", Condition::not_negative},
                                                     {"vs", Condition::overflow},
                                                     {"vc", Condition::no_overflow},
                                                     {"hi", Condition::arm_higher},
                                                     {"ls", Condition::arm_lower_or_same},
                                                     {"ge", Condition::greater_or_equal},
                                                     {"lt", Condition::less},
                                                     {"gt", Condition::greater},
                                                     {"le", Condition::less_or_equal}};

// Refuses the empty suffix although the map holds it: read_mnemonic treats "no suffix" as a case
// of its own.
bool is_condition(const std::string &suffix)
{
    return !suffix.empty() && conditions.contains(suffix);
}

// r9 to r15 and the special names give the same numbers: "r13" and "sp" are both 13. An unknown
// name gives no_register, and the caller decides what that means.
int register_number(const std::string &name)
{
    static const std::map<std::string, int> special = {
        {"sb", arm::sb}, {"sl", arm::sl}, {"fp", arm::fp}, {"ip", arm::ip},
        {"sp", arm::sp}, {"lr", arm::lr}, {"pc", arm::pc}};
    if (const auto s = special.find(name); s != special.end())
        return s->second;
    if (name.size() >= 2 && name[0] == 'r' && std::isdigit(static_cast<unsigned char>(name[1])))
        return std::stoi(name.substr(1));
    return no_register;
}

// Base 0 takes decimal and 0x forms alike. A minus sign wraps in the unsigned parse and the cast
// undoes it, so "-4" comes back as -4.
std::int64_t number(const std::string &text)
{
    return static_cast<std::int64_t>(std::stoull(text, nullptr, 0));
}

// Branches take no "s" suffix, so read_mnemonic must not strip one from them: "bls" is b with the
// condition ls.
bool is_branch(ArmOp op)
{
    return op == ArmOp::b || op == ArmOp::bl || op == ArmOp::bx || op == ArmOp::blx;
}

// The operations by their mnemonics, longest first: "movw" is not "mov"
// with a condition "w", nor "blx" "b" with "lx".
const std::vector<std::pair<std::string, ArmOp>> &bases()
{
    static const std::vector<std::pair<std::string, ArmOp>> by_length = [] {
        std::vector<std::pair<std::string, ArmOp>> named;
        const auto &rows = arm_instructions.rows;
        for (std::size_t op = 0; op < rows.size(); op++)
            for (std::string_view name : rows[op].mnemonics)
                named.emplace_back(name, static_cast<ArmOp>(op));
        std::stable_sort(named.begin(), named.end(), [](const auto &a, const auto &b) {
            return a.first.size() > b.first.size();
        });
        return named;
    }();
    return by_length;
}

// The bytes a load or a store moves: one or two for ldrb, strb, ldrh and
// strh, which zero-extend what they load; a word for the others.
int access_width(ArmOp op)
{
    switch (op) {
    case ArmOp::ldrb:
    case ArmOp::strb:
        return 1;
    case ArmOp::ldrh:
    case ArmOp::strh:
        return 2;
    default:
        return 4;
    }
}

// A mnemonic is its operation, then "s" (set the flags) and a condition,
// in either order ("subs", "subeqs", "subseq"). False for one not known.
bool read_mnemonic(Decoded &d, const std::string &m)
{
    for (const auto &[base, op] : bases()) {
        if (!m.starts_with(base))
            continue;
        std::string rest = m.substr(base.size());
        bool s = false;
        if (!is_branch(op) && rest.starts_with('s') &&
            (rest.size() == 1 || is_condition(rest.substr(1)))) {
            s = true;
            rest = rest.substr(1);
        }
        if (!is_branch(op) && rest.size() == 3 && rest.back() == 's' &&
            is_condition(rest.substr(0, 2))) {
            s = true;
            rest.pop_back();
        }
        if (!rest.empty() && !is_condition(rest))
            continue;
        const FlagsSet flags = arm_instructions.rows[static_cast<std::size_t>(op)].flags;
        // "ldrhs" is ldr on hs, not an ldrh that sets flags no load sets.
        if (s && flags == FlagsSet::never)
            continue;
        d.op = static_cast<std::uint8_t>(op);
        d.width = access_width(op);
        d.condition = conditions.at(rest);
        d.set_flags = flags == FlagsSet::always || (flags == FlagsSet::with_suffix && s);
        return true;
    }
    return false;
}

// [rN], [rN, #k], or a literal [pc, #k] whose address objdump resolves.
Operand read_address(const Instruction &insn, const std::string &text, const std::string &context)
{
    Operand o;
    o.kind = Operand::is_mem;
    // Takes what stands between the brackets: "[r3, #8]" gives the base r3 and the offset #8.
    const auto parts = split_operands(text.substr(1, text.find(']') - 1));
    o.reg = register_number(parts.at(0));
    if (parts.size() > 1) {
        // Only a constant offset is modelled; a register as the offset stops the decoding.
        if (!parts[1].starts_with('#'))
            unreadable(fmt::format("{}: cannot read the address in \"{}\"", context, insn.text));
        o.value = number(parts[1].substr(1));
    }
    // Both "[r3, #4]!" and "[r3], #4" also change the base register, which memory() doesn't do, so
    // they are refused here.
    if (text.back() == '!' || text.find("],") != std::string::npos)
        unreadable(fmt::format("{}: writeback addressing in \"{}\"", context, insn.text));
    if (o.reg == arm::pc) {
        if (!insn.note)
            unreadable(
                fmt::format("{}: a literal without its address: \"{}\"", context, insn.text));
        // The noted address already includes pc and the offset. Both are dropped, or they would be
        // counted twice.
        o.reg = no_register;
        o.absolute = *insn.note;
        o.value = 0;
    }
    return o;
}

// Anything that is neither a constant nor an address must be a register name, and every register
// is read as 4 bytes.
Operand read_operand(const Instruction &insn, const std::string &text, const std::string &context)
{
    Operand o;
    if (text.starts_with('#')) {
        o.kind = Operand::is_imm;
        o.value = number(text.substr(1));
        return o;
    }
    if (text.starts_with('['))
        return read_address(insn, text, context);
    o.kind = Operand::is_reg;
    o.reg = register_number(text);
    o.width = 4;
    if (o.reg == no_register)
        unreadable(
            fmt::format("{}: cannot read the operand {} in \"{}\"", context, text, insn.text));
    return o;
}

// "lsl #1" or "lsr r3", the shift of the operand before it: an operand
// is_shift takes for one.
void read_shift(Decoded &d, const Instruction &insn, const std::string &text,
                const std::string &context)
{
    d.shift = shift_names.at(text.substr(0, 3));
    const std::string amount = text.substr(4);
    if (amount.starts_with('#'))
        d.shift_amount = static_cast<int>(number(amount.substr(1)));
    else if ((d.shift_by = register_number(amount)) == no_register)
        unreadable(fmt::format("{}: cannot read the shift {} in \"{}\"", context, text, insn.text));
}

bool is_shift(const std::string &operand)
{
    return operand.size() > 4 && operand[3] == ' ' && shift_names.contains(operand.substr(0, 3));
}

Decoded decode(const Instruction &insn, std::uint64_t next, const std::string &context)
{
    Decoded d = Decoded::of(insn, next);
    if (!read_mnemonic(d, insn.mnemonic))
        unreadable(
            fmt::format("{}: the model does not know the instruction \"{}\"", context, insn.text));
    const ArmOp op = static_cast<ArmOp>(d.op);
    if (op == ArmOp::b || op == ArmOp::bl) {
        if (!insn.target)
            unreadable(fmt::format("{}: a branch without a target: \"{}\"", context, insn.text));
        d.target = *insn.target;
        d.callee = insn.callee;
        d.direct_call = op == ArmOp::bl;
        d.may_share = d.direct_call;
        return d;
    }
    if (op == ArmOp::push || op == ArmOp::pop) {
        const std::string list = insn.operands.size() == 1 ? insn.operands[0] : "";
        for (const std::string &name : split_operands(list.substr(1, list.size() - 2)))
            d.registers.push_back(register_number(name));
        return d;
    }
    for (const std::string &text : insn.operands)
        if (is_shift(text))
            read_shift(d, insn, text, context);
        else
            d.ops.push_back(read_operand(insn, text, context));
    // "lsl r0, r1, #2" is "mov r0, r1, lsl #2".
    if (const Shift shift = shift_of(op); shift != no_shift) {
        if (d.ops.size() != 3 || d.shift != no_shift)
            unreadable(fmt::format("{}: cannot read the operands of \"{}\"", context, insn.text));
        d.shift = shift;
        if (d.ops[2].kind == Operand::is_imm)
            d.shift_amount = static_cast<int>(d.ops[2].value);
        else
            d.shift_by = d.ops[2].reg;
        d.ops.pop_back();
    }
    if (d.ops.size() < (op == ArmOp::nop || op == ArmOp::bx || op == ArmOp::blx ? 0u : 2u))
        unreadable(fmt::format("{}: cannot read the operands of \"{}\"", context, insn.text));
    d.may_share = op == ArmOp::blx;
    d.swap_flags = FlagTaint::zero | FlagTaint::carry; // where it calls the kernel's helper
    for (const Operand &o : d.ops)
        d.may_share = d.may_share || o.kind == Operand::is_mem;
    return d;
}

ArmOp op_of(const Decoded &d)
{
    return static_cast<ArmOp>(d.op);
}

// A register operand as the instruction reads it: pc is ahead of it.
std::uint64_t value_of(const Cpu &cpu, const Decoded &d, const Operand &o)
{
    if (o.kind == Operand::is_reg && o.reg == arm::pc)
        return d.address + pc_ahead;
    return cpu.read(o, 4);
}

// The last operand through its shift, and the shifter's carry: the carry
// as it was where nothing is shifted (an amount of 0, or a register
// holding 0 in its low byte). An amount of 32 in the instruction is
// written #32 for lsr and asr.
std::uint64_t shifted(const Cpu &cpu, const Decoded &d, std::uint64_t v, bool &carry)
{
    v &= 0xffffffff;
    if (d.shift == no_shift)
        return v;
    const std::uint64_t n = d.shift_by == no_register ? static_cast<std::uint64_t>(d.shift_amount)
                                                      : cpu.reg(d.shift_by) & 0xff;
    if (n == 0)
        return v;
    const auto bit = [&](std::uint64_t at) { return at < 32 && ((v >> at) & 1) != 0; };
    const auto sign_filled = static_cast<std::uint64_t>(static_cast<std::int64_t>(v << 32) >> 32);
    switch (d.shift) {
    case shift_lsl:
        carry = n <= 32 && bit(32 - n);
        return n < 32 ? (v << n) & 0xffffffff : 0;
    case shift_lsr:
        carry = bit(n - 1);
        return n < 32 ? v >> n : 0;
    case shift_asr:
        carry = n < 32 ? ((sign_filled >> (n - 1)) & 1) != 0 : bit(31);
        return n < 32 ? (sign_filled >> n) & 0xffffffff : (bit(31) ? 0xffffffff : 0);
    default: {
        const std::uint64_t k = n % 32;
        const std::uint64_t r = k == 0 ? v : ((v >> k) | (v << (32 - k))) & 0xffffffff;
        carry = ((r >> 31) & 1) != 0;
        return r;
    }
    }
}

// Whether the last operand is shifted by anything but a constant 0.
bool shifts(const Decoded &d)
{
    return d.shift != no_shift && (d.shift_by != no_register || d.shift_amount != 0);
}

// Sets zero and sign only: 0x80000000 gives zero clear and sign set. Carry and overflow keep their
// old values, which is why callers name those two in the flags' taint.
void logic_flags(Flags &flags, std::uint64_t r)
{
    flags.zero = (r & 0xffffffff) == 0;
    flags.sign = top_bit(r, 4);
}

// A register operand's taint: pc is a constant, and a byte or two loaded
// (ldrb, ldrh) is the read in its low bytes, as an addition takes it.
Taint taint_of(Cpu &cpu, const Operand &o)
{
    if (o.kind == Operand::is_reg && o.reg == arm::pc)
        return {};
    return cpu.arithmetic_taint(o, 4);
}

// The last operand's taint through its shift: a read shifted is anything
// else, as is anything shifted by an amount made from a read.
Taint shifted_taint(Cpu &cpu, const Decoded &d)
{
    const Taint t = taint_of(cpu, d.ops.back());
    if (!shifts(d))
        return t;
    const bool by_read = d.shift_by != no_register && cpu.reg_taint(d.shift_by, 4).tainted();
    return t.tainted() || by_read ? Taint::anything() : Taint{};
}

// A result written to pc is a jump.
NextAddress result_to(Cpu &cpu, const Decoded &d, int reg, std::uint64_t value, const Taint &t = {})
{
    if (reg == arm::pc) {
        if (t.tainted())
            throw Unproved(fmt::format("at \"{}\" a jump goes where a value read says", d.text));
        return value;
    }
    cpu.set_reg(reg, 4, value);
    cpu.set_reg_taint(reg, t);
    return d.next;
}

// The dependence rules of add, sub, rsb, cmp and the logical operations:
// their results' taints, and their flags' where they set them.
Taint add_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b)
{
    if (d.set_flags)
        cpu.set_flag_taint(ta.tainted() && tb.tainted() ? Taint::anything()
                           : tb.tainted()               ? tb
                                                        : ta,
                           FlagTaint::add, tb.tainted() ? a : b, 4);
    return !tb.tainted()   ? plus_constant(ta, b, 4, false)
           : !ta.tainted() ? plus_constant(tb, a, 4, false)
                           : Taint::anything();
}

// x - y.
Taint difference_taint(Cpu &cpu, const Decoded &d, const Taint &tx, const Taint &ty,
                       std::uint64_t x, std::uint64_t y)
{
    if (d.set_flags) {
        if (!ty.tainted())
            cpu.set_flag_taint(tx, FlagTaint::sub, y, 4, 0, true);
        else if (!tx.tainted())
            cpu.set_flag_taint(ty, FlagTaint::sub_from, x, 4, 0, true);
        else
            cpu.set_flag_taint(Taint::anything(), FlagTaint::sub, 0, 4);
    }
    return !ty.tainted() ? plus_constant(tx, y, 4, true) : Taint::anything();
}

Taint sub_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b)
{
    return difference_taint(cpu, d, ta, tb, a, b);
}

Taint rsb_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                std::uint64_t b)
{
    return difference_taint(cpu, d, tb, ta, b, a);
}

// The flags a logical operation keeps: the overflow, and the carry unless
// its operand is shifted; a product keeps the carry always.
std::uint8_t kept_flags(const Decoded &d)
{
    const bool carry_kept = op_of(d) == ArmOp::mul || !shifts(d);
    return carry_kept ? FlagTaint::carry | FlagTaint::overflow : FlagTaint::overflow;
}

// A read of fewer bytes than a register, which the register holds
// zero-extended, masked by a constant that keeps each of those bytes (a
// byte loaded, then and-ed with 0xff again): the value as it was.
bool keeps_the_read(const Taint &read, const Taint &mask_taint, std::uint64_t mask)
{
    if (read.kind != Taint::read || mask_taint.tainted() || read.width >= 8)
        return false;
    const std::uint64_t filled = (std::uint64_t{1} << (8 * read.width)) - 1;
    return (mask & filled) == filled;
}

Taint logic_taint(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb, std::uint64_t a,
                  std::uint64_t b)
{
    const bool either = ta.tainted() || tb.tainted();
    if (d.set_flags)
        cpu.set_flag_taint(either ? Taint::anything() : Taint{}, FlagTaint::logic, 0, 4,
                           kept_flags(d));
    if (op_of(d) == ArmOp::and_ && keeps_the_read(ta, tb, b))
        return ta;
    if (op_of(d) == ArmOp::and_ && keeps_the_read(tb, ta, a))
        return tb;
    return either ? Taint::anything() : Taint{};
}

// mov, movw, movt, mvn, add, sub, rsb, cmp, and, orr, eor.
NextAddress data_processing(Cpu &cpu, const Decoded &d)
{
    const ArmOp op = op_of(d);
    Flags &flags = cpu.flags();
    // movt completes the word a movw began: only the whole word can be the
    // build's iteration count, which the explored size replaces.
    if (op == ArmOp::movw || op == ArmOp::movt) {
        const std::uint64_t half = value_of(cpu, d, d.ops[1]) & 0xffff;
        const std::uint64_t low = cpu.reg(d.ops[0].reg, 4) & 0xffff;
        const bool kept = op == ArmOp::movt && cpu.reg_taint(d.ops[0].reg, 4).tainted();
        return result_to(cpu, d, d.ops[0].reg,
                         op == ArmOp::movt ? cpu.substituted(half << 16 | low) : half,
                         kept ? Taint::anything() : Taint{});
    }
    // The logical operations' carry is the shifter's.
    bool carry = flags.carry;
    if (op == ArmOp::mov || op == ArmOp::mvn || shift_of(op) != no_shift) {
        const std::uint64_t v = shifted(cpu, d, value_of(cpu, d, d.ops[1]), carry);
        const std::uint64_t r = op == ArmOp::mvn ? ~v & 0xffffffff : v;
        Taint t = shifted_taint(cpu, d);
        if (op == ArmOp::mvn && t.tainted())
            t = Taint::anything();
        if (d.set_flags) {
            cpu.set_flag_taint(t, FlagTaint::logic, 0xffffffff, 4, kept_flags(d), true);
            logic_flags(flags, r);
            flags.carry = carry;
        }
        return result_to(cpu, d, d.ops[0].reg, r, t);
    }
    const bool compare = op == ArmOp::cmp;
    const std::uint64_t a = value_of(cpu, d, d.ops[compare || d.ops.size() != 3 ? 0 : 1]);
    const std::uint64_t b = shifted(cpu, d, value_of(cpu, d, d.ops.back()), carry);
    Taint t;
    if (cpu.tracking())
        t = cpu.program().isa->row(d).dependence(
            cpu, d, taint_of(cpu, d.ops[compare || d.ops.size() != 3 ? 0 : 1]),
            shifted_taint(cpu, d), a, b);
    std::uint64_t r = 0;
    if (op == ArmOp::add) {
        r = (a + b) & 0xffffffff;
        if (d.set_flags)
            flags_add(flags, a, b, 0, 4);
    } else if (op == ArmOp::sub || op == ArmOp::rsb || compare) {
        const std::uint64_t x = op == ArmOp::rsb ? b : a, y = op == ArmOp::rsb ? a : b;
        r = (x - y) & 0xffffffff;
        if (d.set_flags) {
            flags_sub(flags, x, y, 0, 4);
            flags.carry = !flags.carry; // ARM's carry is "no borrow"
        }
    } else if (op == ArmOp::mul) {
        r = (a * b) & 0xffffffff; // the carry is kept (ARMv5 and later)
        if (d.set_flags)
            logic_flags(flags, r);
    } else {
        r = op == ArmOp::and_  ? a & b
            : op == ArmOp::orr ? a | b
            : op == ArmOp::bic ? a & ~b
                               : a ^ b;
        if (d.set_flags) {
            logic_flags(flags, r);
            flags.carry = carry;
        }
    }
    if (compare)
        return d.next;
    return result_to(cpu, d, d.ops[0].reg, r, t);
}

// ldr and str of a word, push and pop of a register list.
NextAddress memory(Cpu &cpu, const Decoded &d)
{
    std::uint64_t &sp = cpu.reg(arm::sp);
    switch (op_of(d)) {
    case ArmOp::ldr:
    case ArmOp::ldrb:
    case ArmOp::ldrh: {
        const std::uint64_t value = cpu.read(d.ops[1], d.width);
        const Taint t = cpu.taint(d.ops[1], d.width);
        if (cpu.access())
            cpu.record(StepKind::load, value, value);
        return result_to(cpu, d, d.ops[0].reg, value, t);
    }
    case ArmOp::str:
    case ArmOp::strb:
    case ArmOp::strh: {
        const std::uint64_t value = value_of(cpu, d, d.ops[0]) & mask_of(d.width);
        // A byte or two stored is the register's low bytes, whatever it
        // holds above them.
        const Taint t = d.width == 4 || d.ops[0].reg == arm::pc
                            ? taint_of(cpu, d.ops[0])
                            : cpu.reg_taint(d.ops[0].reg, d.width);
        if (cpu.access()) {
            cpu.record(StepKind::store, cpu.shared_value(d.width), value);
            cpu.wrote(t, false);
        }
        cpu.write(d.ops[1], d.width, value);
        cpu.set_taint(d.ops[1], d.width, t);
        return d.next;
    }
    case ArmOp::push:
        for (auto r = d.registers.rbegin(); r != d.registers.rend(); ++r) {
            sp -= 4;
            cpu.store_memory(sp, 4, *r == arm::pc ? d.next : cpu.reg(*r), false);
            cpu.set_stack_taint(sp, 4, *r == arm::pc ? Taint{} : cpu.reg_taint(*r, 4));
        }
        return d.next;
    default: {
        NextAddress next = d.next;
        for (int r : d.registers) {
            const std::uint64_t value = cpu.load_memory(sp, 4, false);
            const Taint t = cpu.stack_taint(sp, 4);
            sp += 4;
            if (r == arm::pc && t.tainted())
                throw Unproved(
                    fmt::format("at \"{}\" a return goes where a value read says", d.text));
            if (r == arm::pc) {
                next = value;
            } else {
                cpu.reg(r) = value;
                cpu.set_reg_taint(r, t);
            }
        }
        return next;
    }
    }
}

// The kernel's compare-and-swap: r0 the expected value, r1 the new one, r2
// the address; r0 = 0 and the carry set when it swapped.
NextAddress kernel_helper(Cpu &cpu, const Decoded &d)
{
    std::uint64_t current = cpu.shared_value(4);
    const bool equal = cpu.swaps(current, cpu.reg(arm::r0, 4), 4);
    const std::uint64_t desired = cpu.reg(arm::r1, 4);
    cpu.record(StepKind::cas, current, equal ? desired : current, equal);
    if (equal) {
        cpu.store_memory(cpu.access()->address, 4, desired, true);
        cpu.wrote(cpu.reg_taint(arm::r1, 4), true, cpu.reg_taint(arm::r0, 4));
    }
    cpu.set_reg(arm::r0, 4, equal ? 0 : 1);
    cpu.set_reg_taint(arm::r0, {});
    cpu.set_flag_taint({}, FlagTaint::logic, 0, 4, FlagTaint::sign | FlagTaint::overflow);
    cpu.flags().zero = equal;
    cpu.flags().carry = equal;
    return d.next;
}

// Gives the address the helper would work on, from r2, when this blx calls it, and nothing for
// other instructions. branch() uses it as the test for a helper call, and the core gets it through
// the table below.
std::optional<std::uint64_t> helper_address(const Cpu &cpu, const Decoded &d)
{
    if (op_of(d) == ArmOp::blx && d.ops.size() == 1 &&
        value_of(cpu, d, d.ops[0]) == kernel_cmpxchg) {
        if (cpu.reg_taint(arm::r2, 4).tainted())
            throw Unproved(fmt::format("at \"{}\" an address is made from a value read", d.text));
        return cpu.reg(arm::r2);
    }
    return std::nullopt;
}

// b, bl, bx, blx.
NextAddress branch(Cpu &cpu, const Decoded &d)
{
    switch (op_of(d)) {
    case ArmOp::b:
        return cpu.jump(d);
    case ArmOp::bl:
        return cpu.call(d);
    default:
        if (helper_address(cpu, d))
            return kernel_helper(cpu, d);
        const std::uint64_t target = value_of(cpu, d, d.ops.at(0));
        if (taint_of(cpu, d.ops.at(0)).tainted())
            throw Unproved(fmt::format("at \"{}\" a jump goes where a value read says", d.text));
        if (op_of(d) == ArmOp::blx) {
            cpu.reg(arm::lr) = d.next;
            cpu.set_reg_taint(arm::lr, {});
        }
        return target;
    }
}

NextAddress nothing(Cpu &, const Decoded &d)
{
    return d.next;
}

using enum FlagsSet;
using enum LoopPart;

// The rows, by the operation each is. A loop's count is loaded or moved
// into its counter (a literal word, a constant, or movt's upper half of
// one), which subs steps down to 0; or cmp compares the counter with it.
const std::vector<Row> rows = rows_in_order<ArmOp>({
    {ArmOp::nop, {"nop", {"nop"}, never, nothing, nullptr, none}},
    {ArmOp::mov, {"mov", {"mov"}, with_suffix, data_processing, nullptr, sets}},
    {ArmOp::movw, {"movw", {"movw"}, never, data_processing, nullptr, none}},
    {ArmOp::movt, {"movt", {"movt"}, never, data_processing, nullptr, sets}},
    {ArmOp::mvn, {"mvn", {"mvn"}, with_suffix, data_processing, nullptr, none}},
    {ArmOp::add, {"add", {"add"}, with_suffix, data_processing, add_taint, none}},
    {ArmOp::sub, {"sub", {"sub"}, with_suffix, data_processing, sub_taint, counts}},
    {ArmOp::rsb, {"rsb", {"rsb"}, with_suffix, data_processing, rsb_taint, none}},
    {ArmOp::cmp, {"cmp", {"cmp"}, always, data_processing, sub_taint, compares}},
    {ArmOp::and_, {"and", {"and"}, with_suffix, data_processing, logic_taint, none}},
    {ArmOp::orr, {"orr", {"orr"}, with_suffix, data_processing, logic_taint, none}},
    {ArmOp::eor, {"eor", {"eor"}, with_suffix, data_processing, logic_taint, none}},
    {ArmOp::ldr, {"ldr", {"ldr"}, never, memory, nullptr, sets}},
    {ArmOp::str, {"str", {"str"}, never, memory, nullptr, none}},
    {ArmOp::ldrb, {"ldrb", {"ldrb"}, never, memory, nullptr, none}},
    {ArmOp::ldrh, {"ldrh", {"ldrh"}, never, memory, nullptr, none}},
    {ArmOp::strb, {"strb", {"strb"}, never, memory, nullptr, none}},
    {ArmOp::strh, {"strh", {"strh"}, never, memory, nullptr, none}},
    {ArmOp::push, {"push", {"push"}, never, memory, nullptr, none}},
    {ArmOp::pop, {"pop", {"pop"}, never, memory, nullptr, none}},
    {ArmOp::b, {"b", {"b"}, never, branch, nullptr, jumps}},
    {ArmOp::bl, {"bl", {"bl"}, never, branch, nullptr, none}},
    {ArmOp::bx, {"bx", {"bx"}, never, branch, nullptr, none}},
    {ArmOp::blx, {"blx", {"blx"}, never, branch, nullptr, none}},
    {ArmOp::lsl, {"lsl", {"lsl"}, with_suffix, data_processing, nullptr, none}},
    {ArmOp::lsr, {"lsr", {"lsr"}, with_suffix, data_processing, nullptr, none}},
    {ArmOp::asr, {"asr", {"asr"}, with_suffix, data_processing, nullptr, none}},
    {ArmOp::ror, {"ror", {"ror"}, with_suffix, data_processing, nullptr, none}},
    {ArmOp::bic, {"bic", {"bic"}, with_suffix, data_processing, logic_taint, none}},
    {ArmOp::mul, {"mul", {"mul"}, with_suffix, data_processing, logic_taint, none}},
});

// One instruction of each row, in the rows' order, and of a row that sets
// the flags with its suffix, its form with the suffix too.
const std::vector<RowExample> examples = {
    {" 1:\tnop"},
    {" 1:\tmov\tr0, #1"},
    {" 1:\tmovs\tr0, #0"},
    {" 1:\tmovw\tr1, #12692"},
    {" 1:\tmovt\tr2, #1"},
    {" 1:\tmvn\tr3, #61440"},
    {" 1:\tmvns\tr3, #61440"},
    {" 1:\tadd\tr1, r4, r6", {{arm::r4, 5}, {arm::r6, 3}}},
    {" 1:\tadds\tr1, r4, r6", {{arm::r4, 5}, {arm::r6, 3}}},
    {" 1:\tsub\tr4, r4, #1", {{arm::r4, 1}}},
    {" 1:\tsubs\tr4, r4, #1", {{arm::r4, 1}}},
    {" 1:\trsb\tr0, r1, #10", {{arm::r1, 3}}},
    {" 1:\trsbs\tr0, r1, #10", {{arm::r1, 3}}},
    {" 1:\tcmp\tr0, #1"},
    {" 1:\tand\tr0, r1, r2", {{arm::r1, 6}, {arm::r2, 3}}},
    {" 1:\tands\tr0, r1, r2", {{arm::r1, 6}, {arm::r2, 3}}},
    {" 1:\torr\tr0, r1, r2", {{arm::r1, 6}}},
    {" 1:\torrs\tr0, r1, r2", {{arm::r1, 6}}},
    {" 1:\teor\tr0, r1, r2", {{arm::r1, 6}}},
    {" 1:\teors\tr0, r1, r2", {{arm::r1, 6}}},
    {" 1:\tldr\tr0, [sp]"},
    {" 1:\tstr\tr0, [sp]"},
    {" 1:\tldrb\tr0, [sp]"},
    {" 1:\tldrh\tr0, [sp]"},
    {" 1:\tstrb\tr0, [sp]"},
    {" 1:\tstrh\tr0, [sp]"},
    {" 1:\tpush\t{r4, lr}"},
    {" 1:\tpop\t{r4, r5}"},
    {" 1:\tb\t1150 <f>"},
    {" 1:\tbl\t1150 <nanosleep>"},
    {" 1:\tbx\tlr"},
    {" 1:\tblx\tr3", {{arm::r3, 5}}}, // to the next instruction
    {" 1:\tlsl\tr0, r1, #1", {{arm::r1, 0x80000000}}},
    {" 1:\tlsls\tr0, r1, #1", {{arm::r1, 0x80000000}}},
    {" 1:\tlsr\tr0, r0, r3", {{arm::r0, 6}, {arm::r3, 1}}},
    {" 1:\tlsrs\tr0, r0, r3", {{arm::r0, 6}, {arm::r3, 1}}},
    {" 1:\tasr\tr0, r0, #1", {{arm::r0, 0x80000001}}},
    {" 1:\tasrs\tr0, r0, #1", {{arm::r0, 0x80000001}}},
    {" 1:\tror\tr0, r0, #4", {{arm::r0, 0x18}}},
    {" 1:\trors\tr0, r0, #4", {{arm::r0, 0x18}}},
    {" 1:\tbic\tr0, r0, #-1073741824", {{arm::r0, 0xc0000001}}},
    {" 1:\tbics\tr0, r0, #-1073741824", {{arm::r0, 0xc0000001}}},
    {" 1:\tmul\tr3, r0, r3", {{arm::r0, 3}, {arm::r3, 0x80000000}}},
    {" 1:\tmuls\tr3, r0, r3", {{arm::r0, 3}, {arm::r3, 0x80000000}}},
};

} // namespace

const InstructionSet arm_instructions{"arm", arm::registers, rows, examples, decode, helper_address,
                                      0,     true,           true};

} // namespace racelab
