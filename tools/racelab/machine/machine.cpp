// The reader of machine code, and a model of the few instructions the
// workers use, on 32- and 64-bit x86 and on 32-bit ARM. Registers, flags and
// a worker's own stack are modelled exactly; every access to a shared
// variable, every library lock operation and every call of the kernel's
// compare-and-swap helper is a step, which the schedule orders.
#include "machine/machine.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace racelab {

namespace {

[[noreturn]] void unreadable(const std::string &why)
{
    throw std::runtime_error(why);
}

bool has(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

std::string squeezed(const std::string &text)
{
    static const std::regex spaces(R"(\s+)");
    return std::regex_replace(text, spaces, " ");
}

// "a,b(c,d),e" -> a | b(c,d) | e
std::vector<std::string> split_operands(const std::string &text)
{
    std::vector<std::string> parts;
    std::string part;
    int depth = 0;
    for (char c : text) {
        if (c == '(' || c == '[' || c == '{')
            depth++;
        if (c == ')' || c == ']' || c == '}')
            depth--;
        if (c == ',' && depth == 0) {
            parts.push_back(part);
            part.clear();
        } else if (!(c == ' ' && part.empty())) {
            part += c;
        }
    }
    while (!part.empty() && part.back() == ' ')
        part.pop_back();
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

std::string run_objdump(const Build &build, std::vector<std::string> arguments)
{
    if (build.objdump.empty())
        unreadable(fmt::format("{}: no objdump is named for its processor", build.name));
    arguments.insert(arguments.begin(), build.objdump);
    arguments.push_back(build.file.string());
    const Outcome outcome = run_command(std::move(arguments), allowed_cpus(), 60);
    if (outcome.exit_status != 0)
        unreadable(
            fmt::format("{} cannot read {}: {}", build.objdump, build.file.string(), outcome.err));
    return outcome.out;
}

const std::set<std::string> x86_suffixed = {"mov", "add", "adc", "sub",  "sbb",     "cmp", "test",
                                            "xor", "and", "or",  "inc",  "dec",     "lea", "push",
                                            "pop", "neg", "not", "xadd", "cmpxchg", "xchg"};

} // namespace

Image::Image(const Build &build) : build_(build)
{
    static const std::regex symbol(
        R"(^([0-9a-f]+) +l +O +\.bss\s+([0-9a-f]+)\s+\(anonymous namespace\)::(\w+)$)");
    static const std::regex format(R"(file format (\S+))");
    const std::string table = run_objdump(build, {"-t", "-C"});
    std::smatch match;
    if (!std::regex_search(table, match, format))
        unreadable(fmt::format("{}: objdump names no file format", build.name));
    const std::string kind = match[1];
    if (kind == "elf64-x86-64")
        arch_ = Arch::x86_64;
    else if (kind == "elf32-i386")
        arch_ = Arch::x86_32;
    else if (kind == "elf32-littlearm")
        arch_ = Arch::arm32;
    else
        unreadable(
            fmt::format("{}: the model does not know the processor of {}", build.name, kind));
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, match, symbol))
            variables_.push_back(
                {std::stoull(match[1], nullptr, 16), std::stoull(match[2], nullptr, 16), match[3]});
}

const Variable *Image::variable_at(std::uint64_t address) const
{
    for (const Variable &v : variables_)
        if (address >= v.address && address < v.address + v.size)
            return &v;
    return nullptr;
}

const Variable *Image::variable(const std::string &name) const
{
    for (const Variable &v : variables_)
        if (v.name == name)
            return &v;
    return nullptr;
}

const std::vector<Instruction> &Image::routine(const std::string &name) const
{
    if (const auto found = routines_.find(name); found != routines_.end())
        return found->second;
    static const std::regex line(R"(^ +([0-9a-f]+):\s+(.*)$)");
    // objdump's note of the address an operand names: "# 40ec <sym>" on x86,
    // "@ 107a0 <sym>" on ARM, where # marks an immediate.
    static const std::regex x86_note(R"(#\s*(?:0x)?([0-9a-f]+)\b)");
    static const std::regex arm_note(R"(@\s*(?:0x)?([0-9a-f]+)\b)");
    const std::regex &note = arch_ == Arch::arm32 ? arm_note : x86_note;
    static const std::regex target(R"(^([0-9a-f]+) <([^>]+)>$)");
    std::vector<Instruction> code;
    std::istringstream in(
        run_objdump(build_, {"-d", "-C", "--no-show-raw-insn", "--disassemble=" + name}));
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (!std::regex_match(text, match, line))
            continue;
        Instruction insn;
        insn.address = std::stoull(match[1], nullptr, 16);
        std::string body = squeezed(match[2]);
        insn.text = body;
        if (std::smatch n; std::regex_search(body, n, note)) {
            insn.note = std::stoull(n[1], nullptr, 16);
            body = body.substr(0, static_cast<std::size_t>(n.position(0)));
        }
        std::istringstream words(body);
        std::string mnemonic;
        words >> mnemonic;
        // Prefixes: lock, and the padding forms of nop.
        while (mnemonic == "lock" || mnemonic == "cs" || mnemonic == "ds" || mnemonic == "data16" ||
               mnemonic == "rep" || mnemonic == "notrack") {
            insn.locked = insn.locked || mnemonic == "lock";
            words >> mnemonic;
        }
        std::string rest;
        std::getline(words, rest);
        if (mnemonic == ".word") {
            words_[insn.address] = std::stoull(rest, nullptr, 0);
            continue;
        }
        if (arch_ != Arch::arm32 && !x86_suffixed.contains(mnemonic) && mnemonic.size() > 1 &&
            x86_suffixed.contains(mnemonic.substr(0, mnemonic.size() - 1)) &&
            std::string("bwlq").find(mnemonic.back()) != std::string::npos)
            mnemonic.pop_back();
        insn.mnemonic = mnemonic;
        insn.operands = split_operands(rest);
        if (insn.operands.size() == 1) {
            std::smatch t;
            std::string operand = insn.operands[0];
            if (std::regex_match(operand, t, target)) {
                insn.target = std::stoull(t[1], nullptr, 16);
                insn.callee = t[2];
            }
        }
        if (insn.mnemonic == "xchg" && insn.operands.size() == 2 &&
            (insn.operands[0].find('(') != std::string::npos ||
             insn.operands[1].find('(') != std::string::npos ||
             insn.operands[0].starts_with("0x") || insn.operands[1].starts_with("0x")))
            insn.locked = true; // an exchange with memory is locked without a prefix
        code.push_back(std::move(insn));
    }
    if (code.empty())
        unreadable(fmt::format("{}: no routine {} in {}", build_.name, name, build_.file.string()));
    return routines_.emplace(name, std::move(code)).first->second;
}

std::optional<std::uint64_t> Image::word_at(std::uint64_t address) const
{
    const auto found = words_.find(address);
    if (found == words_.end())
        return std::nullopt;
    return found->second;
}

std::vector<Instruction> main_loop(const std::vector<Instruction> &code)
{
    for (auto at = code.rbegin(); at != code.rend(); ++at) {
        const bool jump = at->mnemonic.starts_with("j") ||
                          (at->mnemonic.starts_with("b") && at->mnemonic != "bl" &&
                           at->mnemonic != "blx" && at->mnemonic != "bx");
        if (!jump || !at->target || *at->target > at->address)
            continue;
        std::vector<Instruction> loop;
        for (const auto &instruction : code)
            if (instruction.address >= *at->target && instruction.address <= at->address)
                loop.push_back(instruction);
        return loop;
    }
    return {};
}

const char *step_name(StepKind kind)
{
    switch (kind) {
    case StepKind::load:
        return "load";
    case StepKind::store:
        return "store";
    case StepKind::rmw:
        return "read-modify-write";
    case StepKind::cas:
        return "compare-and-swap";
    case StepKind::lock:
        return "lock";
    case StepKind::unlock:
        return "unlock";
    }
    return "?";
}

// ---------------------------------------------------------------------------
// The model of the processors.

namespace {

constexpr std::uint64_t stack_top = 0x7ff00000;
constexpr std::uint64_t stack_base = stack_top - 1008; // more than any worker's frames
constexpr std::uint64_t return_sentinel = 0xdead0000;
constexpr std::uint64_t kernel_cmpxchg = 0xffff0fc0;
constexpr std::uint64_t canary = 0x5ca1ab1e;
constexpr int rip = 16;  // x86: the pseudo-register of rip-relative operands
constexpr int none = -1; // no register

struct Operand {
    enum Kind { is_reg, is_imm, is_mem } kind = is_imm;
    int reg = none; // reg: the register; mem: the base
    int width = 0;  // of a register operand, in bytes
    bool high8 = false;
    std::int64_t value = 0; // imm; mem: the displacement
    int index = none;
    int scale = 1;
    bool fs = false;            // %fs: the thread's own block (the stack protector)
    std::uint64_t absolute = 0; // rip-relative, resolved
};

enum class Op {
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
    call,
    ret,
    jmp,
    jcc,
    xadd,
    cmpxchg,
    cmpxchg8b,
    xchg,
    fild,
    fistp,
    movx,
    // ARM
    a_mov,
    a_mvn,
    a_add,
    a_sub,
    a_rsb,
    a_cmp,
    a_and,
    a_orr,
    a_eor,
    a_ldr,
    a_str,
    a_push,
    a_pop,
    a_b,
    a_bl,
    a_bx,
    a_blx,
};

enum class Condition {
    always,
    zero,
    not_zero,
    negative,
    not_negative,
    overflow,
    no_overflow,
    carry,
    no_carry,
    greater_or_equal,
    less,
    greater,
    less_or_equal,
    arm_higher,
    arm_lower_or_same,
    x86_above,
    x86_below_or_equal
};

struct Decoded {
    std::uint64_t address = 0, next = 0;
    Op op = Op::nop;
    int width = 4; // operand size in bytes
    bool locked = false;
    std::vector<Operand> ops;
    std::string cond;       // jcc, ARM conditions
    bool set_flags = false; // ARM s suffix
    std::uint64_t target = 0;
    std::string callee;
    std::vector<int> registers; // ARM push and pop
    std::string_view text;      // the Image's own text of it, which outlives every Machine
    std::size_t next_index = 0, target_index = 0; // in the program's code, where known
    // What a call is, decided once from its callee.
    enum class Call {
        none,
        sleep,
        lock,
        unlock,
        stack_fail,
        into_file,
        elsewhere
    } call = Call::none;
    Condition condition = Condition::always; // what `cond` tests
    bool may_share = false; // a memory operand, a lock call or an indirect ARM call
};

// What a condition suffix tests, by its name on each processor. The carry
// is kept as each processor keeps it (ARM's, after a subtraction, is "no
// borrow"), so the unsigned comparisons differ between the two.
const std::map<std::string, Condition> arm_conditions = {{"", Condition::always},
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
const std::map<std::string, Condition> x86_conditions = {{"", Condition::always},
                                                         {"mp", Condition::always},
                                                         {"e", Condition::zero},
                                                         {"z", Condition::zero},
                                                         {"ne", Condition::not_zero},
                                                         {"nz", Condition::not_zero},
                                                         {"g", Condition::greater},
                                                         {"nle", Condition::greater},
                                                         {"le", Condition::less_or_equal},
                                                         {"ng", Condition::less_or_equal},
                                                         {"l", Condition::less},
                                                         {"nge", Condition::less},
                                                         {"ge", Condition::greater_or_equal},
                                                         {"nl", Condition::greater_or_equal},
                                                         {"a", Condition::x86_above},
                                                         {"nbe", Condition::x86_above},
                                                         {"be", Condition::x86_below_or_equal},
                                                         {"na", Condition::x86_below_or_equal},
                                                         {"b", Condition::carry},
                                                         {"c", Condition::carry},
                                                         {"nae", Condition::carry},
                                                         {"ae", Condition::no_carry},
                                                         {"nb", Condition::no_carry},
                                                         {"nc", Condition::no_carry},
                                                         {"s", Condition::negative},
                                                         {"ns", Condition::not_negative},
                                                         {"o", Condition::overflow},
                                                         {"no", Condition::no_overflow}};

void classify(Decoded &d, Arch arch)
{
    d.may_share = d.op == Op::call || d.op == Op::a_bl || d.op == Op::a_blx ||
                  std::any_of(d.ops.begin(), d.ops.end(),
                              [](const Operand &o) { return o.kind == Operand::is_mem && !o.fs; });
    const auto &conditions = arch == Arch::arm32 ? arm_conditions : x86_conditions;
    const auto found = conditions.find(d.cond);
    if (found == conditions.end())
        unreadable(
            fmt::format("the model does not know the condition \"{}\" of \"{}\"", d.cond, d.text));
    d.condition = found->second;
    if (d.op != Op::call && d.op != Op::a_bl)
        return;
    using Call = Decoded::Call;
    if (has(d.callee, "nanosleep"))
        d.call = Call::sleep;
    else if (has(d.callee, "spin_unlock"))
        d.call = Call::unlock;
    else if (has(d.callee, "spin_lock"))
        d.call = Call::lock;
    else if (has(d.callee, "stack_chk_fail"))
        d.call = Call::stack_fail;
    else if (!d.callee.empty() && !has(d.callee, "@") && !has(d.callee, "+"))
        d.call = Call::into_file;
    else
        d.call = Call::elsewhere;
}

struct RegisterName {
    int index;
    int width;
    bool high8;
};

const std::map<std::string, RegisterName> &x86_registers()
{
    static const std::map<std::string, RegisterName> names = [] {
        std::map<std::string, RegisterName> n;
        const char *r64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi"};
        const char *r32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
        const char *r16[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
        const char *r8[] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil"};
        const char *h8[] = {"ah", "ch", "dh", "bh"};
        for (int i = 0; i < 8; i++) {
            n[r64[i]] = {i, 8, false};
            n[r32[i]] = {i, 4, false};
            n[r16[i]] = {i, 2, false};
            n[r8[i]] = {i, 1, false};
            if (i < 4)
                n[h8[i]] = {i, 1, true};
        }
        for (int i = 8; i < 16; i++) {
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

int arm_register(const std::string &name)
{
    static const std::map<std::string, int> special = {
        {"sb", 9}, {"sl", 10}, {"fp", 11}, {"ip", 12}, {"sp", 13}, {"lr", 14}, {"pc", 15}};
    if (const auto s = special.find(name); s != special.end())
        return s->second;
    if (name.size() >= 2 && name[0] == 'r' && std::isdigit(static_cast<unsigned char>(name[1])))
        return std::stoi(name.substr(1));
    return none;
}

std::int64_t number(const std::string &text)
{
    return static_cast<std::int64_t>(std::stoull(text, nullptr, 0));
}

Operand x86_operand(const std::string &text, std::uint64_t next, const std::string &context)
{
    Operand o;
    const auto &names = x86_registers();
    const auto bad = [&] {
        unreadable(fmt::format("{}: cannot read the operand {}", context, text));
    };
    if (text.starts_with('$')) {
        o.kind = Operand::is_imm;
        o.value = number(text.substr(1));
        return o;
    }
    if (text.starts_with('%') && text.find(':') == std::string::npos) {
        const auto found = names.find(text.substr(1));
        if (found == names.end()) {
            // x87 and vector registers: only moved through, never added.
            if (text.starts_with("%xmm") || text.starts_with("%st")) {
                o.kind = Operand::is_reg;
                o.reg = 100 + (text.starts_with("%xmm") ? std::stoi(text.substr(4)) : 0);
                o.width = 16;
                return o;
            }
            bad();
        }
        o.kind = Operand::is_reg;
        o.reg = found->second.index;
        o.width = found->second.width;
        o.high8 = found->second.high8;
        return o;
    }
    o.kind = Operand::is_mem;
    std::string rest = text;
    // Segments: %fs (and %gs) hold the thread's own block, where the stack
    // protector's value lives; the others are flat.
    if (rest.starts_with("%fs:") || rest.starts_with("%gs:")) {
        o.fs = true;
        rest = rest.substr(4);
    } else if (rest.starts_with("%cs:") || rest.starts_with("%ds:") || rest.starts_with("%es:") ||
               rest.starts_with("%ss:")) {
        rest = rest.substr(4);
    } else if (rest.starts_with('%')) {
        bad();
    }
    const auto open = rest.find('(');
    const std::string displacement = rest.substr(0, open);
    if (!displacement.empty())
        o.value = number(displacement);
    if (open != std::string::npos) {
        const auto parts = split_operands(rest.substr(open + 1, rest.size() - open - 2));
        const auto reg_of = [&](const std::string &name) {
            if (name == "%rip")
                return rip;
            if (name == "%eiz" || name == "%riz" || name.empty())
                return none;
            const auto found = names.find(name.substr(1));
            if (found == names.end())
                bad();
            return found->second.index;
        };
        if (!parts.empty())
            o.reg = reg_of(parts[0]);
        if (parts.size() > 1)
            o.index = reg_of(parts[1]);
        if (parts.size() > 2)
            o.scale = static_cast<int>(number(parts[2]));
        if (o.reg == rip) {
            o.reg = none;
            o.absolute = next + static_cast<std::uint64_t>(o.value);
            o.value = 0;
        }
    } else {
        o.absolute = static_cast<std::uint64_t>(o.value);
        o.value = 0;
    }
    return o;
}

const std::map<std::string, Op> x86_ops = {
    {"nop", Op::nop},
    {"endbr64", Op::nop},
    {"endbr32", Op::nop},
    {"pause", Op::nop},
    {"mov", Op::mov},
    {"movzbl", Op::movzx},
    {"movzwl", Op::movzx},
    {"movzbq", Op::movzx},
    {"movzwq", Op::movzx},
    {"lea", Op::lea},
    {"add", Op::add},
    {"adc", Op::adc},
    {"sub", Op::sub},
    {"sbb", Op::sbb},
    {"cmp", Op::cmp},
    {"test", Op::test},
    {"and", Op::and_},
    {"or", Op::or_},
    {"xor", Op::xor_},
    {"inc", Op::inc},
    {"dec", Op::dec},
    {"neg", Op::neg},
    {"not", Op::not_},
    {"push", Op::push},
    {"pop", Op::pop},
    {"call", Op::call},
    {"ret", Op::ret},
    {"jmp", Op::jmp},
    {"xadd", Op::xadd},
    {"cmpxchg", Op::cmpxchg},
    {"cmpxchg8b", Op::cmpxchg8b},
    {"xchg", Op::xchg},
    {"fildll", Op::fild},
    {"fildq", Op::fild},
    {"fistpll", Op::fistp},
    {"fistpq", Op::fistp},
    {"movq", Op::movx},
    {"movd", Op::movx},
    {"movdqa", Op::movx},
    {"movdqu", Op::movx},
    {"movaps", Op::movx},
    {"movups", Op::movx},
    {"movsd", Op::movx},
    {"movlps", Op::movx},
    {"pxor", Op::movx},
};

Decoded decode_x86(const Instruction &insn, std::uint64_t next, const std::string &context)
{
    Decoded d;
    d.address = insn.address;
    d.next = next;
    d.locked = insn.locked;
    d.text = insn.text;
    std::string m = insn.mnemonic;
    if (m.starts_with("nop") ||
        (m == "xchg" && insn.operands.size() == 2 && insn.operands[0] == insn.operands[1])) {
        d.op = Op::nop;
        return d;
    }
    if (m.starts_with("j") && m != "jmp") {
        d.op = Op::jcc;
        d.cond = m.substr(1);
    } else if (const auto found = x86_ops.find(m); found != x86_ops.end()) {
        d.op = found->second;
    } else {
        unreadable(
            fmt::format("{}: the model does not know the instruction \"{}\"", context, insn.text));
    }
    if (d.op == Op::jmp || d.op == Op::jcc || d.op == Op::call) {
        if (!insn.target)
            unreadable(fmt::format("{}: an indirect jump or call: \"{}\"", context, insn.text));
        d.target = *insn.target;
        d.callee = insn.callee;
        return d;
    }
    if (d.op == Op::movx && m == "pxor")
        d.op = Op::nop; // clears a vector register, which nothing here adds up
    for (const std::string &operand : insn.operands)
        d.ops.push_back(x86_operand(operand, next, context));
    // The operand size: a register's, or the suffix the reader removed.
    d.width = 4;
    for (const Operand &o : d.ops)
        if (o.kind == Operand::is_reg && o.width <= 8)
            d.width = o.width;
    const std::string original = insn.text.substr(
        insn.text.find(insn.mnemonic) == std::string::npos ? 0 : insn.text.find(insn.mnemonic));
    if (original.size() > m.size() && x86_suffixed.contains(m)) {
        const char suffix = original[m.size()];
        if (suffix == 'b')
            d.width = 1;
        else if (suffix == 'w')
            d.width = 2;
        else if (suffix == 'l')
            d.width = 4;
        else if (suffix == 'q')
            d.width = 8;
    }
    if (d.op == Op::movzx)
        d.width = m.back() == 'q' ? 8 : 4;
    if (d.op == Op::fild || d.op == Op::fistp || d.op == Op::cmpxchg8b)
        d.width = 8;
    if (d.op == Op::movx)
        d.width = (m == "movq" || m == "movsd" || m == "movlps") ? 8 : m == "movd" ? 4 : 16;
    return d;
}

Decoded decode_arm(const Instruction &insn, std::uint64_t next, const std::string &context)
{
    static const std::set<std::string> conditions = {"eq", "ne", "cs", "hs", "cc", "lo",
                                                     "mi", "pl", "vs", "vc", "hi", "ls",
                                                     "ge", "lt", "gt", "le", "al"};
    static const std::vector<std::pair<std::string, Op>> bases = {
        {"push", Op::a_push}, {"pop", Op::a_pop}, {"mov", Op::a_mov}, {"mvn", Op::a_mvn},
        {"add", Op::a_add},   {"sub", Op::a_sub}, {"rsb", Op::a_rsb}, {"cmp", Op::a_cmp},
        {"and", Op::a_and},   {"orr", Op::a_orr}, {"eor", Op::a_eor}, {"ldr", Op::a_ldr},
        {"str", Op::a_str},   {"blx", Op::a_blx}, {"bl", Op::a_bl},   {"bx", Op::a_bx},
        {"b", Op::a_b},       {"nop", Op::nop}};
    Decoded d;
    d.address = insn.address;
    d.next = next;
    d.text = insn.text;
    const std::string &m = insn.mnemonic;
    bool known = false;
    for (const auto &[base, op] : bases) {
        if (!m.starts_with(base))
            continue;
        std::string rest = m.substr(base.size());
        const bool branch = op == Op::a_b || op == Op::a_bl || op == Op::a_bx || op == Op::a_blx;
        bool s = false;
        if (!branch && rest.starts_with('s') &&
            (rest.size() == 1 || conditions.contains(rest.substr(1)))) {
            s = true;
            rest = rest.substr(1);
        }
        if (!branch && rest.size() == 3 && rest.back() == 's' &&
            conditions.contains(rest.substr(0, 2))) {
            s = true;
            rest.pop_back();
        }
        if (!rest.empty() && !conditions.contains(rest))
            continue;
        d.op = op;
        d.cond = rest;
        d.set_flags = s || op == Op::a_cmp;
        known = true;
        break;
    }
    if (!known)
        unreadable(
            fmt::format("{}: the model does not know the instruction \"{}\"", context, insn.text));
    if (d.op == Op::a_b || d.op == Op::a_bl) {
        if (!insn.target)
            unreadable(fmt::format("{}: a branch without a target: \"{}\"", context, insn.text));
        d.target = *insn.target;
        d.callee = insn.callee;
        return d;
    }
    if (d.op == Op::a_push || d.op == Op::a_pop) {
        const std::string list = insn.operands.size() == 1 ? insn.operands[0] : "";
        std::string inner = list.substr(1, list.size() - 2);
        for (const std::string &name : split_operands(inner))
            d.registers.push_back(arm_register(name));
        return d;
    }
    for (const std::string &text : insn.operands) {
        Operand o;
        if (text.starts_with('#')) {
            o.kind = Operand::is_imm;
            o.value = number(text.substr(1));
        } else if (text.starts_with('[')) {
            o.kind = Operand::is_mem;
            const auto parts = split_operands(text.substr(1, text.find(']') - 1));
            o.reg = arm_register(parts.at(0));
            if (parts.size() > 1) {
                if (!parts[1].starts_with('#'))
                    unreadable(
                        fmt::format("{}: cannot read the address in \"{}\"", context, insn.text));
                o.value = number(parts[1].substr(1));
            }
            if (text.back() == '!' || text.find("],") != std::string::npos)
                unreadable(fmt::format("{}: writeback addressing in \"{}\"", context, insn.text));
            if (o.reg == 15) { // a literal: its address is resolved by objdump
                if (!insn.note)
                    unreadable(fmt::format("{}: a literal without its address: \"{}\"", context,
                                           insn.text));
                o.reg = none;
                o.absolute = *insn.note;
                o.value = 0;
            }
        } else {
            o.kind = Operand::is_reg;
            o.reg = arm_register(text);
            o.width = 4;
            if (o.reg == none)
                unreadable(fmt::format("{}: cannot read the operand {} in \"{}\"", context, text,
                                       insn.text));
        }
        d.ops.push_back(o);
    }
    return d;
}

} // namespace

// The code of every routine the workers run, decoded once.
struct Machine::Program {
    const Image *image = nullptr;
    Arch arch = Arch::x86_64;
    std::vector<Decoded> code; // by address
    std::unordered_map<std::uint64_t, std::size_t> index;
    std::vector<std::uint64_t> entries; // of each worker kind
    std::vector<WorkerKind> kinds;
    std::vector<std::uint64_t> arguments; // of each worker
    std::vector<std::size_t> kind_of;     // of each worker
    std::uint64_t iterations_in_code = 0; // the build's constant, replaced by...
    std::uint64_t iterations = 0;         // ...the size explored
    const Variable *result = nullptr;
    bool result_signed = false;
    std::string name;

    std::size_t index_of(std::uint64_t address) const
    {
        const auto found = index.find(address);
        if (found == index.end())
            unreadable(
                fmt::format("{}: a worker goes to {:x}, outside the code read", name, address));
        return found->second;
    }
};

struct Machine::Worker {
    std::uint64_t pc = 0;
    std::size_t at = 0; // pc's instruction in the program's code
    std::array<std::uint64_t, 17> r{};
    bool zf = false, sf = false, cf = false, of = false;
    std::vector<std::uint64_t> x87;
    Bytes memory;                        // its own stack
    std::array<std::uint64_t, 16> xmm{}; // only ever moved through
    std::optional<std::uint64_t> half;   // an unlocked read-modify-write, read so far
    bool finished = false;
    std::size_t kind = 0;
};

namespace {

// What one decoded instruction does to shared memory, when it does.
struct SharedAccess {
    std::uint64_t address;
    const Variable *variable;
};

} // namespace

Machine::Machine(const Image &image, const Size &size)
{
    auto program = std::make_shared<Program>();
    program->image = &image;
    program->arch = image.arch();
    program->name = image.build().name;
    program->kinds = image.build().worker_kinds;
    if (size.counts.size() != program->kinds.size())
        unreadable(fmt::format("{}: the size names {} kinds of worker, the program has {}",
                               program->name, size.counts.size(), program->kinds.size()));
    program->iterations_in_code = image.build().iterations.value_or(0);
    program->iterations = size.iterations.value_or(program->iterations_in_code);
    program->result = image.variable(image.build().result_variable);
    if (!program->result)
        unreadable(fmt::format("{}: no variable {} in {}", program->name,
                               image.build().result_variable, image.build().file.string()));
    program->result_signed = image.build().result_min < 0;

    // Every routine the workers can reach through a call into the file.
    const auto read = [&](const std::string &name, auto &&self) -> std::uint64_t {
        const auto &code = image.routine(name);
        for (std::size_t i = 0; i < code.size(); i++) {
            const std::uint64_t next =
                i + 1 < code.size() ? code[i + 1].address : code[i].address + 4;
            const std::string context = fmt::format("{}, {}", program->name, name);
            Decoded d = program->arch == Arch::arm32 ? decode_arm(code[i], next, context)
                                                     : decode_x86(code[i], next, context);
            classify(d, program->arch);
            const bool into_file = d.call == Decoded::Call::into_file;
            const bool known = program->index.contains(d.address);
            if (!known) {
                program->index.emplace(d.address, program->code.size());
                program->code.push_back(d);
            }
            if (into_file && !program->index.contains(d.target))
                self(d.callee, self);
        }
        return code.front().address;
    };
    for (const WorkerKind &kind : program->kinds)
        program->entries.push_back(
            read("(anonymous namespace)::" + kind.routine + "(void*)", read));

    for (Decoded &d : program->code) {
        if (const auto n = program->index.find(d.next); n != program->index.end())
            d.next_index = n->second;
        if (const auto t = program->index.find(d.target); t != program->index.end())
            d.target_index = t->second;
    }
    for (std::size_t k = 0; k < program->kinds.size(); k++)
        for (unsigned i = 0; i < size.counts[k]; i++) {
            program->arguments.push_back(program->kinds[k].index_argument ? i : 0);
            program->kind_of.push_back(k);
        }
    program_ = program;

    // The shared variables, as one window over the program's data.
    std::uint64_t low = ~0ULL, high = 0;
    for (const Variable &v : image.variables()) {
        low = std::min(low, v.address);
        high = std::max(high, v.address + v.size);
    }
    if (low > high || high - low > 65536)
        unreadable(fmt::format("{}: its variables are too far apart to model", program->name));
    shared_.base = low;
    shared_.bytes.assign(high - low, 0);

    for (std::size_t w = 0; w < program->arguments.size(); w++) {
        auto worker = std::make_shared<Worker>();
        worker->memory.base = stack_base;
        worker->memory.bytes.assign(stack_top + 16 - stack_base, 0);
        worker->kind = program->kind_of[w];
        worker->pc = program->entries[worker->kind];
        worker->at = program->index_of(worker->pc);
        const std::uint64_t argument = program->arguments[w];
        switch (program->arch) {
        case Arch::x86_32: {
            worker->r[4] = stack_top - 4;
            for (int b = 0; b < 4; b++) {
                worker->memory.bytes[stack_top - 4 + b - stack_base] =
                    static_cast<std::uint8_t>(return_sentinel >> (8 * b));
                worker->memory.bytes[stack_top + b - stack_base] =
                    static_cast<std::uint8_t>(argument >> (8 * b));
            }
            break;
        }
        case Arch::x86_64:
            worker->r[4] = stack_top - 8;
            for (int b = 0; b < 8; b++)
                worker->memory.bytes[stack_top - 8 + b - stack_base] =
                    static_cast<std::uint8_t>(return_sentinel >> (8 * b));
            worker->r[7] = argument;
            break;
        case Arch::arm32:
            worker->r[13] = stack_top;
            worker->r[14] = return_sentinel;
            worker->r[0] = argument;
            break;
        }
        workers_.push_back(std::move(worker));
    }
    for (std::size_t w = 0; w < workers_.size(); w++)
        advance(w);
}

std::size_t Machine::workers() const
{
    return workers_.size();
}

bool Machine::done(std::size_t worker) const
{
    return workers_[worker]->finished;
}

bool Machine::all_done() const
{
    return std::all_of(workers_.begin(), workers_.end(), [](const auto &w) { return w->finished; });
}

std::size_t Machine::kind_of(std::size_t worker) const
{
    return workers_[worker]->kind;
}

Machine::Worker &Machine::own(std::size_t worker)
{
    if (workers_[worker].use_count() > 1)
        workers_[worker] = std::make_shared<Worker>(*workers_[worker]);
    return *workers_[worker];
}

namespace {

// The little that differs between the register files.
std::uint64_t mask_of(int width)
{
    return width >= 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
}

bool top_bit(std::uint64_t value, int width)
{
    return (value >> (8 * width - 1)) & 1;
}

// Executes one worker's instructions. `shared` is touched only where the
// caller allows a step; elsewhere the run stops before the instruction.
class Cpu {
  public:
    Cpu(const Machine::Program &program, Machine::Worker &w, Bytes &shared,
        std::vector<std::uint64_t> *held)
        : p_(program), w_(w), shared_(shared), held_(held)
    {
    }

    // The shared access the instruction at pc would make, if any.
    std::optional<SharedAccess> shared_access(const Decoded &d) const
    {
        if (!d.may_share)
            return std::nullopt;
        if (is_lock_call(d) || is_kernel_helper(d)) {
            // A lock call's argument, or the kernel helper's address in r2.
            const std::uint64_t address = is_kernel_helper(d)      ? w_.r[2]
                                          : p_.arch == Arch::arm32 ? w_.r[0]
                                                                   : w_.r[7];
            const Variable *v = p_.image->variable_at(address);
            if (!v)
                unreadable(
                    fmt::format("{}: \"{}\" works on no variable of the program", p_.name, d.text));
            return SharedAccess{address, v};
        }
        for (const Operand &o : d.ops)
            if (o.kind == Operand::is_mem && !o.fs) {
                const std::uint64_t address = address_of(o);
                if (shared_.holds(address))
                    if (const Variable *v = p_.image->variable_at(address))
                        return SharedAccess{address, v};
            }
        return std::nullopt;
    }

    bool is_lock_call(const Decoded &d) const
    {
        return d.call == Decoded::Call::lock || d.call == Decoded::Call::unlock;
    }
    bool is_kernel_helper(const Decoded &d) const
    {
        return d.op == Op::a_blx && d.ops.size() == 1 && reg(d.ops[0].reg, 4) == kernel_cmpxchg;
    }

    std::uint64_t address_of(const Operand &o) const
    {
        if (o.reg == none && o.index == none)
            return o.absolute + static_cast<std::uint64_t>(o.value);
        std::uint64_t a = o.absolute + static_cast<std::uint64_t>(o.value);
        if (o.reg != none)
            a += w_.r[static_cast<std::size_t>(o.reg)];
        if (o.index != none)
            a += w_.r[static_cast<std::size_t>(o.index)] * static_cast<std::uint64_t>(o.scale);
        return p_.arch == Arch::x86_64 ? a : a & 0xffffffff;
    }

    std::uint64_t reg(int index, int width, bool high8 = false) const
    {
        if (index >= 100)
            return 0;
        if (p_.arch == Arch::arm32 && index == 15)
            return w_.pc + 8;
        const std::uint64_t value = w_.r[static_cast<std::size_t>(index)];
        return high8 ? (value >> 8) & 0xff : value & mask_of(width);
    }

    void set_reg(int index, int width, std::uint64_t value, bool high8 = false)
    {
        if (index >= 100)
            return;
        std::uint64_t &r = w_.r[static_cast<std::size_t>(index)];
        if (high8)
            r = (r & ~0xff00ULL) | ((value & 0xff) << 8);
        else if (width == 4 || (p_.arch != Arch::x86_64 && width >= 4))
            r = value & 0xffffffff; // a 32-bit write clears the upper half
        else if (width == 8)
            r = value;
        else
            r = (r & ~mask_of(width)) | (value & mask_of(width));
    }

    std::uint64_t load_memory(std::uint64_t address, int width, bool shared) const
    {
        const Bytes &memory = shared ? shared_ : w_.memory;
        std::uint64_t value = 0;
        const auto n = static_cast<std::uint64_t>(std::min(width, 8));
        if (memory.holds(address) && memory.holds(address + n - 1)) {
            std::memcpy(&value, memory.bytes.data() + (address - memory.base), n);
        } else {
            for (std::uint64_t b = 0; b < n; b++)
                value |= static_cast<std::uint64_t>(memory.get(address + b)) << (8 * b);
        }
        if (!shared && p_.arch == Arch::arm32)
            if (const auto word = p_.image->word_at(address))
                value = substituted(*word);
        return value;
    }

    void store_memory(std::uint64_t address, int width, std::uint64_t value, bool shared)
    {
        Bytes &memory = shared ? shared_ : w_.memory;
        const auto n = static_cast<std::uint64_t>(std::min(width, 8));
        if (memory.holds(address) && memory.holds(address + n - 1)) {
            std::memcpy(memory.bytes.data() + (address - memory.base), &value, n);
            return;
        }
        for (int b = 0; b < std::min(width, 8); b++) {
            const std::uint64_t at = address + static_cast<std::uint64_t>(b);
            if (!memory.holds(at))
                unreadable(fmt::format("{}: a write to {:x}, outside the worker's stack and the "
                                       "shared variables",
                                       p_.name, at));
            memory.bytes[at - memory.base] = static_cast<std::uint8_t>(value >> (8 * b));
        }
    }

    std::uint64_t substituted(std::uint64_t value) const
    {
        return p_.iterations_in_code != 0 && value == p_.iterations_in_code ? p_.iterations : value;
    }

    std::uint64_t read(const Operand &o, int width) const
    {
        switch (o.kind) {
        case Operand::is_imm:
            return substituted(static_cast<std::uint64_t>(o.value)) & mask_of(width);
        case Operand::is_reg:
            return reg(o.reg, o.width <= 8 ? o.width : width, o.high8);
        case Operand::is_mem: {
            if (o.fs)
                return canary;
            const std::uint64_t address = address_of(o);
            return load_memory(address, width, p_.image->variable_at(address) != nullptr);
        }
        }
        return 0;
    }

    void write(const Operand &o, int width, std::uint64_t value)
    {
        if (o.kind == Operand::is_reg)
            return set_reg(o.reg, o.width <= 8 ? o.width : width, value, o.high8);
        if (o.kind != Operand::is_mem || o.fs)
            unreadable(fmt::format("{}: a write it cannot follow", p_.name));
        const std::uint64_t address = address_of(o);
        store_memory(address, width, value, p_.image->variable_at(address) != nullptr);
    }

    void push(std::uint64_t value)
    {
        const int width = p_.arch == Arch::x86_64 ? 8 : 4;
        w_.r[4] -= static_cast<std::uint64_t>(width);
        store_memory(w_.r[4], width, value, false);
    }

    std::uint64_t pop()
    {
        const int width = p_.arch == Arch::x86_64 ? 8 : 4;
        const std::uint64_t value = load_memory(w_.r[4], width, false);
        w_.r[4] += static_cast<std::uint64_t>(width);
        return value;
    }

    void flags_add(std::uint64_t a, std::uint64_t b, std::uint64_t carry, int width)
    {
        const std::uint64_t m = mask_of(width);
        const std::uint64_t r = (a + b + carry) & m;
        w_.zf = r == 0;
        w_.sf = top_bit(r, width);
        w_.cf = width >= 8 ? (r < a || (carry && r == a)) : ((a & m) + (b & m) + carry) > m;
        w_.of = top_bit((a ^ r) & (b ^ r), width);
    }

    void flags_sub(std::uint64_t a, std::uint64_t b, std::uint64_t borrow, int width)
    {
        const std::uint64_t m = mask_of(width);
        const std::uint64_t r = (a - b - borrow) & m;
        w_.zf = r == 0;
        w_.sf = top_bit(r, width);
        w_.cf = (a & m) < (b & m) + borrow || (borrow && (b & m) == m);
        w_.of = top_bit((a ^ b) & (a ^ r), width);
    }

    void flags_logic(std::uint64_t r, int width)
    {
        w_.zf = (r & mask_of(width)) == 0;
        w_.sf = top_bit(r, width);
        w_.cf = w_.of = false;
    }

    bool condition(Condition c) const
    {
        switch (c) {
        case Condition::always:
            return true;
        case Condition::zero:
            return w_.zf;
        case Condition::not_zero:
            return !w_.zf;
        case Condition::negative:
            return w_.sf;
        case Condition::not_negative:
            return !w_.sf;
        case Condition::overflow:
            return w_.of;
        case Condition::no_overflow:
            return !w_.of;
        case Condition::carry:
            return w_.cf;
        case Condition::no_carry:
            return !w_.cf;
        case Condition::greater_or_equal:
            return w_.sf == w_.of;
        case Condition::less:
            return w_.sf != w_.of;
        case Condition::greater:
            return !w_.zf && w_.sf == w_.of;
        case Condition::less_or_equal:
            return w_.zf || w_.sf != w_.of;
        case Condition::arm_higher:
            return w_.cf && !w_.zf;
        case Condition::arm_lower_or_same:
            return !w_.cf || w_.zf;
        case Condition::x86_above:
            return !w_.cf && !w_.zf;
        case Condition::x86_below_or_equal:
            return w_.cf || w_.zf;
        }
        return true;
    }

    // Runs the instruction at pc. `step` receives what a shared access did.
    void execute(const Decoded &d, Step *step)
    {
        execute(d, step, shared_access(d));
    }

    void execute(const Decoded &d, Step *step, const std::optional<SharedAccess> &access)
    {
        std::uint64_t next = d.next;
        const int width = d.width;
        const auto record = [&](StepKind kind, const SharedAccess &access, std::uint64_t before,
                                std::uint64_t after, bool succeeded = true) {
            if (step)
                *step = Step{kind,
                             access.variable->name,
                             before,
                             after,
                             succeeded,
                             d.address,
                             d.text,
                             static_cast<unsigned>(access.address - access.variable->address),
                             static_cast<unsigned>(std::min<std::uint64_t>(
                                 kind == StepKind::lock || kind == StepKind::unlock ? 0 : width,
                                 access.variable->size))};
        };
        switch (d.op) {
        case Op::nop:
            break;
        case Op::mov:
        case Op::movzx: {
            const std::uint64_t value = read(d.ops[0], d.op == Op::movzx ? d.ops[0].width : width);
            if (access) {
                const bool storing = d.ops[1].kind == Operand::is_mem;
                record(storing ? StepKind::store : StepKind::load, *access,
                       storing ? load_memory(access->address, width, true) : value, value);
            }
            write(d.ops[1], width, value);
            break;
        }
        case Op::movx: {
            if (d.ops.size() != 2)
                unreadable(fmt::format("{}: \"{}\"", p_.name, d.text));
            const bool to_memory = d.ops[1].kind == Operand::is_mem;
            const bool from_memory = d.ops[0].kind == Operand::is_mem;
            std::uint64_t value = 0;
            if (from_memory)
                value = read(d.ops[0], std::min(width, 8));
            else if (d.ops[0].reg >= 100)
                value = w_.xmm[static_cast<std::size_t>(d.ops[0].reg - 100)];
            else
                value = read(d.ops[0], std::min(width, 8));
            if (access)
                record(to_memory ? StepKind::store : StepKind::load, *access,
                       to_memory ? load_memory(access->address, width, true) : value, value);
            if (to_memory) {
                if (width > 8 && access)
                    unreadable(fmt::format("{}: a 16-byte access to a shared variable", p_.name));
                const std::uint64_t address = address_of(d.ops[1]);
                store_memory(address, std::min(width, 8), value, access.has_value());
                if (width > 8 && !access)
                    store_memory(address + 8, 8, 0, false);
            } else if (d.ops[1].reg >= 100) {
                w_.xmm[static_cast<std::size_t>(d.ops[1].reg - 100)] = value;
            } else {
                write(d.ops[1], std::min(width, 8), value);
            }
            break;
        }
        case Op::lea:
            set_reg(d.ops[1].reg, d.ops[1].width, address_of(d.ops[0]));
            break;
        case Op::add:
        case Op::adc:
        case Op::sub:
        case Op::sbb:
        case Op::and_:
        case Op::or_:
        case Op::xor_:
        case Op::cmp:
        case Op::test: {
            const Operand &target = d.ops.back();
            const bool shared_target = access && target.kind == Operand::is_mem;
            const bool writes = d.op != Op::cmp && d.op != Op::test;
            // An unlocked read-modify-write of shared memory is two steps: its
            // read, and later its write.
            if (shared_target && writes && !d.locked && !w_.half) {
                w_.half = load_memory(access->address, width, true);
                record(StepKind::load, *access, *w_.half, *w_.half);
                return; // pc stays: the write is the next step
            }
            const std::uint64_t a = shared_target && w_.half ? *w_.half : read(target, width);
            const std::uint64_t b = d.ops.size() > 1 ? read(d.ops[0], width) : 0;
            std::uint64_t r = 0;
            switch (d.op) {
            case Op::add:
                r = a + b;
                flags_add(a, b, 0, width);
                break;
            case Op::adc: {
                const std::uint64_t c = w_.cf;
                r = a + b + c;
                flags_add(a, b, c, width);
                break;
            }
            case Op::sub:
            case Op::cmp:
                r = a - b;
                flags_sub(a, b, 0, width);
                break;
            case Op::sbb: {
                const std::uint64_t c = w_.cf;
                r = a - b - c;
                flags_sub(a, b, c, width);
                break;
            }
            case Op::and_:
            case Op::test:
                r = a & b;
                flags_logic(r, width);
                break;
            case Op::or_:
                r = a | b;
                flags_logic(r, width);
                break;
            default:
                r = a ^ b;
                flags_logic(r, width);
                break;
            }
            if (access) {
                if (!writes || !shared_target) {
                    const std::uint64_t seen = load_memory(access->address, width, true);
                    record(StepKind::load, *access, seen, seen);
                } else {
                    record(w_.half ? StepKind::store : StepKind::rmw, *access,
                           load_memory(access->address, width, true), r & mask_of(width));
                }
            }
            if (writes)
                write(target, width, r);
            w_.half.reset();
            break;
        }
        case Op::inc:
        case Op::dec:
        case Op::neg:
        case Op::not_: {
            const Operand &target = d.ops[0];
            if (access && !d.locked && !w_.half) {
                w_.half = load_memory(access->address, width, true);
                record(StepKind::load, *access, *w_.half, *w_.half);
                return;
            }
            const std::uint64_t a = access && w_.half ? *w_.half : read(target, width);
            const bool carry = w_.cf;
            std::uint64_t r = 0;
            if (d.op == Op::inc) {
                r = a + 1;
                flags_add(a, 1, 0, width);
                w_.cf = carry;
            } else if (d.op == Op::dec) {
                r = a - 1;
                flags_sub(a, 1, 0, width);
                w_.cf = carry;
            } else if (d.op == Op::neg) {
                r = 0 - a;
                flags_sub(0, a, 0, width);
            } else
                r = ~a;
            if (access)
                record(w_.half ? StepKind::store : StepKind::rmw, *access,
                       load_memory(access->address, width, true), r & mask_of(width));
            write(target, width, r);
            w_.half.reset();
            break;
        }
        case Op::xadd: {
            const std::uint64_t a = read(d.ops[1], width), b = read(d.ops[0], width);
            flags_add(a, b, 0, width);
            if (access)
                record(StepKind::rmw, *access, a, (a + b) & mask_of(width));
            write(d.ops[1], width, a + b);
            write(d.ops[0], width, a);
            break;
        }
        case Op::xchg: {
            const std::uint64_t a = read(d.ops[0], width), b = read(d.ops[1], width);
            if (access)
                record(StepKind::rmw, *access, d.ops[1].kind == Operand::is_mem ? b : a,
                       d.ops[1].kind == Operand::is_mem ? a : b);
            write(d.ops[0], width, b);
            write(d.ops[1], width, a);
            break;
        }
        case Op::cmpxchg: {
            const std::uint64_t current = read(d.ops[1], width);
            const std::uint64_t expected = reg(0, width);
            const bool equal = current == expected;
            flags_sub(expected, current, 0, width);
            if (access)
                record(StepKind::cas, *access, current, equal ? read(d.ops[0], width) : current,
                       equal);
            if (equal)
                write(d.ops[1], width, read(d.ops[0], width));
            else
                set_reg(0, width, current);
            break;
        }
        case Op::cmpxchg8b: {
            const std::uint64_t current = read(d.ops[0], 8);
            const std::uint64_t expected = (reg(2, 4) << 32) | reg(0, 4);
            const std::uint64_t desired = (reg(1, 4) << 32) | reg(3, 4);
            const bool equal = current == expected;
            w_.zf = equal;
            if (access)
                record(StepKind::cas, *access, current, equal ? desired : current, equal);
            if (equal) {
                write(d.ops[0], 8, desired);
            } else {
                set_reg(0, 4, current & 0xffffffff);
                set_reg(2, 4, current >> 32);
            }
            break;
        }
        case Op::fild: {
            const std::uint64_t value = read(d.ops[0], 8);
            if (access)
                record(StepKind::load, *access, value, value);
            w_.x87.push_back(value);
            break;
        }
        case Op::fistp: {
            if (w_.x87.empty())
                unreadable(fmt::format("{}: \"{}\" with nothing loaded", p_.name, d.text));
            const std::uint64_t value = w_.x87.back();
            w_.x87.pop_back();
            if (access)
                record(StepKind::store, *access, load_memory(access->address, 8, true), value);
            write(d.ops[0], 8, value);
            break;
        }
        case Op::push:
            push(read(d.ops[0], p_.arch == Arch::x86_64 ? 8 : 4));
            break;
        case Op::pop:
            write(d.ops[0], p_.arch == Arch::x86_64 ? 8 : 4, pop());
            break;
        case Op::jmp:
            next = d.target;
            break;
        case Op::jcc:
            if (condition(d.condition))
                next = d.target;
            break;
        case Op::call:
            next = call(d, access, record, next);
            break;
        case Op::ret:
            next = pop();
            break;
        // ARM
        case Op::a_mov:
        case Op::a_mvn:
            if (condition(d.condition)) {
                const std::uint64_t v = read(d.ops[1], 4);
                const std::uint64_t r = d.op == Op::a_mov ? v : ~v & 0xffffffff;
                if (d.ops[0].reg == 15)
                    next = r;
                else
                    set_reg(d.ops[0].reg, 4, r);
                if (d.set_flags)
                    arm_logic_flags(r);
            }
            break;
        case Op::a_add:
        case Op::a_sub:
        case Op::a_rsb:
        case Op::a_cmp:
        case Op::a_and:
        case Op::a_orr:
        case Op::a_eor:
            if (condition(d.condition)) {
                const bool compare = d.op == Op::a_cmp;
                const std::uint64_t a = read(d.ops[compare ? 0 : (d.ops.size() == 3 ? 1 : 0)], 4);
                const std::uint64_t b = read(d.ops.back(), 4);
                std::uint64_t r = 0;
                if (d.op == Op::a_add) {
                    r = (a + b) & 0xffffffff;
                    if (d.set_flags)
                        flags_add(a, b, 0, 4);
                } else if (d.op == Op::a_sub || compare || d.op == Op::a_rsb) {
                    const std::uint64_t x = d.op == Op::a_rsb ? b : a,
                                        y = d.op == Op::a_rsb ? a : b;
                    r = (x - y) & 0xffffffff;
                    if (d.set_flags || compare) {
                        flags_sub(x, y, 0, 4);
                        w_.cf = !w_.cf; // ARM: carry is "no borrow"
                    }
                } else {
                    r = d.op == Op::a_and ? a & b : d.op == Op::a_orr ? a | b : a ^ b;
                    if (d.set_flags)
                        arm_logic_flags(r);
                }
                if (!compare)
                    set_reg(d.ops[0].reg, 4, r);
            }
            break;
        case Op::a_ldr:
            if (condition(d.condition)) {
                const std::uint64_t value = read(d.ops[1], 4);
                if (access)
                    record(StepKind::load, *access, value, value);
                if (d.ops[0].reg == 15)
                    next = value;
                else
                    set_reg(d.ops[0].reg, 4, value);
            }
            break;
        case Op::a_str:
            if (condition(d.condition)) {
                const std::uint64_t value = read(d.ops[0], 4);
                if (access)
                    record(StepKind::store, *access, load_memory(access->address, 4, true), value);
                write(d.ops[1], 4, value);
            }
            break;
        case Op::a_push:
            for (auto r = d.registers.rbegin(); r != d.registers.rend(); ++r) {
                w_.r[13] -= 4;
                store_memory(w_.r[13], 4, *r == 15 ? d.next : w_.r[static_cast<std::size_t>(*r)],
                             false);
            }
            break;
        case Op::a_pop:
            for (int r : d.registers) {
                const std::uint64_t value = load_memory(w_.r[13], 4, false);
                w_.r[13] += 4;
                if (r == 15)
                    next = value;
                else
                    w_.r[static_cast<std::size_t>(r)] = value;
            }
            break;
        case Op::a_b:
            if (condition(d.condition))
                next = d.target;
            break;
        case Op::a_bl:
            if (condition(d.condition))
                next = call(d, access, record, next);
            break;
        case Op::a_bx:
        case Op::a_blx:
            if (condition(d.condition)) {
                if (is_kernel_helper(d)) {
                    // The kernel's compare-and-swap: r0 the expected value,
                    // r1 the new one, r2 the address; r0 = 0 and the carry
                    // set when it swapped.
                    const std::uint64_t current = load_memory(access->address, 4, true);
                    const bool equal = current == reg(0, 4);
                    record(StepKind::cas, *access, current, equal ? reg(1, 4) : current, equal);
                    if (equal)
                        store_memory(access->address, 4, reg(1, 4), true);
                    set_reg(0, 4, equal ? 0 : 1);
                    w_.zf = equal;
                    w_.cf = equal;
                    break;
                }
                const std::uint64_t target = reg(d.ops.at(0).reg, 4);
                if (d.op == Op::a_blx)
                    w_.r[14] = d.next;
                next = target;
            }
            break;
        }
        if (next == return_sentinel) {
            w_.finished = true;
            return;
        }
        w_.at = next == d.next && next != 0     ? d.next_index
                : next == d.target && next != 0 ? d.target_index
                                                : p_.index_of(next);
        w_.pc = next;
    }

    template <typename Record>
    std::uint64_t call(const Decoded &d, const std::optional<SharedAccess> &access, Record &record,
                       std::uint64_t next)
    {
        using Call = Decoded::Call;
        const auto returned = [&] {
            if (p_.arch == Arch::arm32)
                set_reg(0, 4, 0);
            else
                set_reg(0, 8, 0);
            return next;
        };
        if (d.call == Call::sleep)
            return returned(); // a pause orders nothing
        if (d.call == Call::lock || d.call == Call::unlock) {
            const bool locking = d.call == Call::lock;
            auto at = std::find(held_->begin(), held_->end(), access->address);
            if (locking) {
                if (at != held_->end())
                    unreadable(fmt::format("{}: a lock taken while it is held", p_.name));
                held_->push_back(access->address);
            } else if (at != held_->end()) {
                held_->erase(at);
            }
            record(locking ? StepKind::lock : StepKind::unlock, *access, locking ? 0 : 1,
                   locking ? 1 : 0);
            return returned();
        }
        if (d.call == Call::stack_fail)
            unreadable(fmt::format("{}: the stack protector fired in the model", p_.name));
        if (d.call != Call::into_file)
            unreadable(fmt::format("{}: a call the model cannot follow: \"{}\"", p_.name, d.text));
        if (p_.arch == Arch::arm32)
            w_.r[14] = d.next;
        else
            push(d.next);
        return d.target;
    }

    void arm_logic_flags(std::uint64_t r)
    {
        w_.zf = (r & 0xffffffff) == 0;
        w_.sf = top_bit(r, 4);
    }

  private:
    const Machine::Program &p_;
    Machine::Worker &w_;
    Bytes &shared_;
    std::vector<std::uint64_t> *held_;
};

} // namespace

void Machine::advance(std::size_t worker)
{
    constexpr int most_local = 100000; // instructions without a step: a loop of its own
    Worker &w = own(worker);
    Cpu cpu(*program_, w, shared_, &held_);
    for (int count = 0; !w.finished; count++) {
        if (count > most_local)
            unreadable(fmt::format("{}: a worker runs {} instructions without a shared step",
                                   program_->name, most_local));
        const Decoded &d = program_->code[w.at];
        if (d.may_share && cpu.shared_access(d))
            return;
        cpu.execute(d, nullptr, std::nullopt);
    }
}

bool Machine::enabled(std::size_t worker) const
{
    const Worker &w = *workers_[worker];
    if (w.finished)
        return false;
    // A spin lock is taken in one step, which can run only while it is free.
    const Decoded &d = program_->code[w.at];
    if (d.call == Decoded::Call::lock) {
        const std::uint64_t address = program_->arch == Arch::arm32 ? w.r[0] : w.r[7];
        return std::find(held_.begin(), held_.end(), address) == held_.end();
    }
    return true;
}

Step Machine::step(std::size_t worker)
{
    Worker &w = own(worker);
    if (w.finished)
        throw std::logic_error("a step of a worker that has finished");
    Step taken{};
    Cpu cpu(*program_, w, shared_, &held_);
    cpu.execute(program_->code[w.at], &taken);
    advance(worker);
    return taken;
}

std::string Machine::pending(std::size_t worker) const
{
    const Worker &w = *workers_[worker];
    return w.finished ? std::string() : std::string(program_->code[w.at].text);
}

void Machine::set_result(long long value)
{
    const Variable &v = *program_->result;
    for (std::uint64_t b = 0; b < std::min<std::uint64_t>(v.size, 8); b++)
        shared_.bytes[v.address + b - shared_.base] =
            static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * b));
}

long long Machine::result() const
{
    const Variable &v = *program_->result;
    std::uint64_t value = 0;
    for (std::uint64_t b = 0; b < std::min<std::uint64_t>(v.size, 8); b++) {
        value |= static_cast<std::uint64_t>(shared_.get(v.address + b)) << (8 * b);
    }
    if (program_->result_signed && v.size == 4)
        return static_cast<std::int32_t>(value);
    return static_cast<long long>(value);
}

std::string Machine::key() const
{
    std::string shared(shared_.bytes.begin(), shared_.bytes.end());
    for (std::uint64_t lock : held_)
        shared += fmt::format("held {:x},", lock);
    std::vector<std::string> locals;
    for (const auto &w : workers_) {
        std::string k =
            fmt::format("{}|{:x}|{}{}{}{}|", w->kind, w->pc, w->zf, w->sf, w->cf, w->of);
        if (w->finished) {
            locals.push_back(fmt::format("{}|done", w->kind));
            continue;
        }
        for (std::uint64_t r : w->r)
            k += fmt::format("{:x},", r);
        for (std::uint64_t x : w->x87)
            k += fmt::format("f{:x},", x);
        for (std::uint64_t x : w->xmm)
            k += fmt::format("{:x},", x);
        if (w->half)
            k += fmt::format("h{:x},", *w->half);
        // The live part of its stack: what lies below the stack pointer is
        // dead, and would only tell apart states that are the same.
        const std::uint64_t sp = program_->arch == Arch::arm32 ? w->r[13] : w->r[4];
        if (sp >= w->memory.base && sp - w->memory.base <= w->memory.bytes.size())
            k.append(w->memory.bytes.begin() + static_cast<std::ptrdiff_t>(sp - w->memory.base),
                     w->memory.bytes.end());
        locals.push_back(std::move(k));
    }
    // Workers of one kind in the same local state are interchangeable.
    std::sort(locals.begin(), locals.end());
    std::string key = shared;
    for (const std::string &l : locals)
        key += "#" + l;
    return key;
}

} // namespace racelab
