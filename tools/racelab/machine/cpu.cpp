// The core shared by the instruction sets: flags and conditions, registers
// and memory windows, and the steps that calls and shared accesses make.
#include "machine/cpu.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <typeinfo>

namespace racelab {

// Common exit for whatever the model cannot follow. It throws and is declared noreturn, so callers
// such as index_of go straight on to use a value that the failed case never produced.
void unreadable(const std::string &why)
{
    throw std::runtime_error(why);
}

// The signed comparisons rest on sign against overflow, because a wrapped result has the wrong
// sign. Comparing 0x80 (-128) with 1 in one byte gives 0x7f: sign is clear and overflow set, so
// they differ and `less` holds.
bool holds(Condition c, const Flags &f)
{
    switch (c) {
    case Condition::always:
        return true;
    case Condition::zero:
        return f.zero;
    case Condition::not_zero:
        return !f.zero;
    case Condition::negative:
        return f.sign;
    case Condition::not_negative:
        return !f.sign;
    case Condition::overflow:
        return f.overflow;
    case Condition::no_overflow:
        return !f.overflow;
    case Condition::carry:
        return f.carry;
    case Condition::no_carry:
        return !f.carry;
    case Condition::greater_or_equal:
        return f.sign == f.overflow;
    case Condition::less:
        return f.sign != f.overflow;
    case Condition::greater:
        return !f.zero && f.sign == f.overflow;
    case Condition::less_or_equal:
        return f.zero || f.sign != f.overflow;
    // The unsigned tests come in pairs because the carry has opposite senses. After a compare,
    // ARM's carry set means no borrow while x86's means a borrow, so using the other processor's
    // pair would reverse the answer.
    case Condition::arm_higher:
        return f.carry && !f.zero;
    case Condition::arm_lower_or_same:
        return !f.carry || f.zero;
    case Condition::x86_above:
        return !f.carry && !f.zero;
    case Condition::x86_below_or_equal:
        return f.carry || f.zero;
    }
    // Reached only by a value that is none of the enumerators; every named condition returns
    // inside the switch.
    return true;
}

std::uint64_t mask_of(int width)
{
    // Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined. A width of
    // 4 gives 0xffffffff.
    return width >= 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
}

// The width must be 1 to 8, since it sets the shift: 1 tests bit 7 and 4 tests bit 31.
bool top_bit(std::uint64_t value, int width)
{
    return (value >> (8 * width - 1)) & 1;
}

void flags_add(Flags &f, std::uint64_t a, std::uint64_t b, std::uint64_t carry, int width)
{
    const std::uint64_t m = mask_of(width);
    const std::uint64_t r = (a + b + carry) & m;
    f.zero = r == 0;
    f.sign = top_bit(r, width);
    // Below eight bytes the full sum fits in 64 bits, so it is compared with the mask: 0xff + 1 in
    // one byte is 0x100, above 0xff. At eight bytes the sum itself wraps, which shows as a result
    // below `a`, or equal to `a` when b is all ones and a carry came in.
    f.carry = width >= 8 ? (r < a || (carry && r == a)) : ((a & m) + (b & m) + carry) > m;
    // Signed overflow happens when both operands differ in sign from the result: 0x7f + 1 = 0x80
    // in one byte sets it.
    f.overflow = top_bit((a ^ r) & (b ^ r), width);
}

// The carry is left set when a borrow occurred, which is x86's sense. The arm_ conditions expect
// the opposite, so an ARM subtraction has to invert it before they are tested.
void flags_sub(Flags &f, std::uint64_t a, std::uint64_t b, std::uint64_t borrow, int width)
{
    const std::uint64_t m = mask_of(width);
    const std::uint64_t r = (a - b - borrow) & m;
    f.zero = r == 0;
    f.sign = top_bit(r, width);
    // The second test covers eight bytes with b all ones and a borrow: b + borrow wraps to 0 there
    // and the comparison alone would miss the borrow.
    f.carry = (a & m) < (b & m) + borrow || (borrow && (b & m) == m);
    // A difference overflows only when the operands have different signs and the result's sign is
    // not that of `a`.
    f.overflow = top_bit((a ^ b) & (a ^ r), width);
}

// Clears carry and overflow outright, so an instruction that keeps either one has to put it back
// afterwards.
void flags_logic(Flags &f, std::uint64_t r, int width)
{
    f.zero = (r & mask_of(width)) == 0;
    f.sign = top_bit(r, width);
    f.carry = f.overflow = false;
}

// The library's functions the model knows, by the symbol a call resolves
// to: its PLT entry in a dynamic build, its own name or glibc's internal one
// in a static build (___pthread_mutex_lock for the mutex's, the name
// objdump gives the address of its aliases). A function of the program's
// own that is merely named like one is followed as code, never taken for
// the library's.
//
// The spin lock and the mutex are alike to the model: each is taken in one
// step while it is free, which waits while another worker holds it, and
// given back in one step. A trylock is one step too, which takes the lock
// where it is free and returns 0, and otherwise returns EBUSY and changes
// nothing: it fails only while some worker holds the lock, as glibc's do
// (one strong compare-and-swap of the lock's word). That is the mutex of
// PTHREAD_MUTEX_INITIALIZER or of pthread_mutex_init without attributes,
// which its holder cannot take again either; a recursive mutex, which its
// holder can, is not what the model follows.
CallKind call_kind(const std::string &callee)
{
    static const std::map<std::string, CallKind> library = {
        {"nanosleep@plt", CallKind::sleep},
        {"nanosleep", CallKind::sleep},
        {"__nanosleep", CallKind::sleep},
        {"pthread_spin_lock@plt", CallKind::lock},
        {"pthread_spin_lock", CallKind::lock},
        {"__pthread_spin_lock", CallKind::lock},
        {"pthread_spin_trylock@plt", CallKind::trylock},
        {"pthread_spin_trylock", CallKind::trylock},
        {"__pthread_spin_trylock", CallKind::trylock},
        {"pthread_spin_unlock@plt", CallKind::unlock},
        {"pthread_spin_unlock", CallKind::unlock},
        {"__pthread_spin_unlock", CallKind::unlock},
        {"pthread_mutex_lock@plt", CallKind::lock},
        {"pthread_mutex_lock", CallKind::lock},
        {"__pthread_mutex_lock", CallKind::lock},
        {"___pthread_mutex_lock", CallKind::lock},
        {"pthread_mutex_trylock@plt", CallKind::trylock},
        {"pthread_mutex_trylock", CallKind::trylock},
        {"__pthread_mutex_trylock", CallKind::trylock},
        {"___pthread_mutex_trylock", CallKind::trylock},
        {"pthread_mutex_unlock@plt", CallKind::unlock},
        {"pthread_mutex_unlock", CallKind::unlock},
        {"__pthread_mutex_unlock", CallKind::unlock},
        {"___pthread_mutex_unlock", CallKind::unlock},
        {"__stack_chk_fail@plt", CallKind::stack_fail},
        {"__stack_chk_fail", CallKind::stack_fail},
    };
    if (const auto known = library.find(callee); known != library.end())
        return known->second;
    if (!callee.empty() && callee.find('@') == std::string::npos &&
        callee.find('+') == std::string::npos)
        return CallKind::into_file;
    return CallKind::elsewhere;
}

std::size_t Machine::Program::index_of(std::uint64_t address) const
{
    if (!decoded)
        unreadable(fmt::format("{}: a worker goes to {:x}, outside the code read", name, address));
    const auto found = decoded->index.find(address);
    if (found == decoded->index.end())
        unreadable(fmt::format("{}: a worker goes to {:x}, outside the code read", name, address));
    return found->second;
}

namespace {

// Writes the low `width` bytes, lowest first. at() checks the range, and an address below the base
// wraps to a huge index, so it throws too.
void put(Bytes &memory, std::uint64_t address, unsigned width, std::uint64_t value)
{
    for (unsigned b = 0; b < width; b++)
        memory.bytes.at(address + b - memory.base) = static_cast<std::uint8_t>(value >> (8 * b));
}

} // namespace

void start(Machine::Worker &w, const Abi &abi, std::uint64_t argument)
{
    w.memory.base = stack_base;
    // The 16 bytes above stack_top leave room for an argument passed on the stack; with the 1008
    // below, the window is 1024 bytes, all zero at first.
    w.memory.bytes.assign(stack_top + 16 - stack_base, 0);
    std::uint64_t &sp = w.r.at(static_cast<std::size_t>(abi.stack_pointer));
    sp = stack_top;
    // The argument is placed while sp is still what it was before the call. Pushing the return
    // address first would shift the slot by a word from where the routine looks for it.
    if (abi.first_argument.kind == ArgumentPlace::on_stack)
        put(w.memory, sp + abi.first_argument.offset, abi.word, argument);
    else
        w.r.at(static_cast<std::size_t>(abi.first_argument.reg)) = argument;
    if (abi.link_register) {
        w.r.at(static_cast<std::size_t>(*abi.link_register)) = return_sentinel;
    } else {
        sp -= abi.word;
        put(w.memory, sp, abi.word, return_sentinel);
    }
}

// Holds only while the worker is at the call and nothing has been pushed for it: a stack argument
// is found from sp as the caller left it, the same layout start() builds.
std::uint64_t first_argument(const Abi &abi, const Machine::Worker &w)
{
    if (abi.first_argument.kind == ArgumentPlace::in_register)
        return w.r.at(static_cast<std::size_t>(abi.first_argument.reg));
    const std::uint64_t at =
        w.r.at(static_cast<std::size_t>(abi.stack_pointer)) + abi.first_argument.offset;
    std::uint64_t value = 0;
    for (unsigned b = 0; b < abi.word; b++)
        value |= static_cast<std::uint64_t>(w.memory.get(at + b)) << (8 * b);
    return value;
}

Cpu::Cpu(const Machine::Program &program, Machine::Worker &w, Bytes &shared,
         std::vector<std::uint64_t> *held)
    : program_(program), w_(w), shared_(shared), held_(held)
{
}

std::optional<SharedAccess> Cpu::shared_access(const Decoded &d) const
{
    if (!d.may_share)
        return std::nullopt;
    const bool lock_call =
        d.call == CallKind::lock || d.call == CallKind::trylock || d.call == CallKind::unlock;
    const std::optional<std::uint64_t> helper = program_.isa->helper_address(*this, d);
    if (lock_call || helper) {
        const std::uint64_t address = helper ? *helper : first_argument(abi(), w_);
        const Variable *v = program_.image->variable_at(address);
        if (!v)
            unreadable(fmt::format("{}: \"{}\" works on no variable of the program", program_.name,
                                   d.text));
        return SharedAccess{address, v};
    }
    for (const Operand &o : d.ops)
        if (o.kind == Operand::is_mem && !o.thread_block) {
            const std::uint64_t address = address_of(o);
            if (shared_.holds(address))
                if (const Variable *v = program_.image->variable_at(address))
                    return SharedAccess{address, v};
        }
    return std::nullopt;
}

// An instruction the model cannot follow as it runs is named by its
// address, as one it cannot read is.
NextAddress Cpu::run(const Decoded &d)
{
    try {
        return program_.isa->conditional && !condition(d.condition)
                   ? NextAddress(d.next)
                   : program_.isa->row(d).execute(*this, d);
    } catch (const std::runtime_error &refused) {
        if (typeid(refused) != typeid(std::runtime_error))
            throw;
        unreadable(fmt::format("{}, at {:x}", refused.what(), d.address));
    }
}

void Cpu::execute(const Decoded &d, Step *step, const std::optional<SharedAccess> &access)
{
    current_ = &d;
    step_ = step;
    access_ = &access;
    if (shadow_) {
        shadow_->written.reset();
        shadow_->reads_before_step = shadow_->next_read;
    }
    const NextAddress next = run(d);
    if (!next)
        return; // pc stays: the instruction's second half is the next step
    if (*next == return_sentinel) {
        w_.finished = true;
        return;
    }
    w_.at = *next == d.next && *next != 0     ? d.next_index
            : *next == d.target && *next != 0 ? d.target_index
                                              : program_.index_of(*next);
    w_.pc = *next;
}

void Cpu::record(StepKind kind, std::uint64_t before, std::uint64_t after, bool succeeded)
{
    // With no step to fill there is nothing to record. Past this point the instruction must have a
    // shared access, which is dereferenced unchecked.
    if (!step_)
        return;
    const Decoded &d = *current_;
    const SharedAccess &a = **access_;
    const bool lock = kind == StepKind::lock || kind == StepKind::unlock;
    *step_ = Step{kind,
                  a.variable->name,
                  before,
                  after,
                  succeeded,
                  d.address,
                  d.text,
                  static_cast<unsigned>(a.address - a.variable->address),
                  static_cast<unsigned>(std::min<std::uint64_t>(
                      lock ? 0 : static_cast<std::uint64_t>(d.width), a.variable->size))};
}

std::uint64_t Cpu::address_of(const Operand &o) const
{
    std::uint64_t a = o.absolute + static_cast<std::uint64_t>(o.value);
    if (o.reg == no_register && o.index == no_register)
        return a;
    // Another value read could lead to another address, so a proof over one run would not cover
    // it; the tracked run gives up instead.
    if (shadow_ && ((o.reg != no_register && reg_taint(o.reg, 8).tainted()) ||
                    (o.index != no_register && reg_taint(o.index, 8).tainted())))
        throw Unproved(fmt::format("at \"{}\" an address is made from a value read",
                                   current_ ? current_->text : ""));
    if (o.reg != no_register)
        a += reg(o.reg);
    if (o.index != no_register)
        a += reg(o.index) * static_cast<std::uint64_t>(o.scale);
    // Wraps as the processor's addresses do: with a 4-byte word, 0xfffffffc + 8 gives 4.
    return a & mask_of(static_cast<int>(abi().word));
}

void Cpu::set_reg(int index, int width, std::uint64_t value, bool high8)
{
    std::uint64_t &r = reg(index);
    const int word = static_cast<int>(abi().word);
    if (shadow_)
        shadow_->regs.at(static_cast<std::size_t>(index)) = Taint::anything();
    if (high8)
        r = (r & ~0xff00ULL) | ((value & 0xff) << 8);
    else if (width >= word || width == program_.isa->clearing_width)
        r = value & mask_of(std::min(width, word));
    else
        r = (r & ~mask_of(width)) | (value & mask_of(width));
}

std::uint64_t Cpu::read(const Operand &o, int width) const
{
    switch (o.kind) {
    case Operand::is_imm:
        return substituted(static_cast<std::uint64_t>(o.value)) & mask_of(width);
    case Operand::is_reg: {
        const std::uint64_t value = reg(o.reg);
        return o.high8 ? (value >> 8) & 0xff : value & mask_of(o.width <= 8 ? o.width : width);
    }
    case Operand::is_vector:
        return 0;
    case Operand::is_mem: {
        if (o.thread_block)
            return canary;
        const std::uint64_t address = address_of(o);
        return load_memory(address, width, program_.image->variable_at(address) != nullptr);
    }
    }
    return 0;
}

void Cpu::write(const Operand &o, int width, std::uint64_t value)
{
    if (o.kind == Operand::is_reg)
        return set_reg(o.reg, o.width <= 8 ? o.width : width, value, o.high8);
    if (o.kind == Operand::is_vector)
        return;
    if (o.kind != Operand::is_mem || o.thread_block)
        unreadable(fmt::format("{}: a write it cannot follow", program_.name));
    const std::uint64_t address = address_of(o);
    store_memory(address, width, value, program_.image->variable_at(address) != nullptr);
}

std::uint64_t Cpu::load_memory(std::uint64_t address, int width, bool shared) const
{
    const Bytes &memory = shared ? shared_ : w_.memory;
    std::uint64_t value = 0;
    const auto n = static_cast<std::uint64_t>(std::min(width, 8));
    if (!shared && abi().constants == Constants::in_literal_pool)
        if (const auto word = program_.image->word_at(address))
            return substituted(*word);
    if (memory.holds(address) && memory.holds(address + n - 1)) {
        std::memcpy(&value, memory.bytes.data() + (address - memory.base), n);
        return value;
    }
    if (!shared && !memory.holds(address))
        if (const Bytes *constants = program_.image->constants_at(address, n)) {
            std::memcpy(&value, constants->bytes.data() + (address - constants->base), n);
            return value;
        }
    // Memory the model does not hold (another variable, a table it did not
    // find) would read as 0: what the worker computes from it would be
    // wrong, so the model says it cannot follow it.
    if (!memory.holds(address) && !memory.holds(address + n - 1))
        unreadable(fmt::format("{}: a read of {:x}, outside the worker's stack and the shared "
                               "variables, which the model does not follow",
                               program_.name, address));
    for (std::uint64_t b = 0; b < n; b++)
        value |= static_cast<std::uint64_t>(memory.get(address + b)) << (8 * b);
    return value;
}

void Cpu::store_memory(std::uint64_t address, int width, std::uint64_t value, bool shared)
{
    Bytes &memory = shared ? shared_ : w_.memory;
    const auto n = static_cast<std::uint64_t>(std::min(width, 8));
    if (!shared)
        set_stack_taint(address, width, Taint::anything());
    if (memory.holds(address) && memory.holds(address + n - 1)) {
        std::memcpy(memory.bytes.data() + (address - memory.base), &value, n);
        return;
    }
    for (std::uint64_t b = 0; b < n; b++) {
        if (!memory.holds(address + b))
            unreadable(fmt::format("{}: a write to {:x}, outside the worker's stack and the "
                                   "shared variables",
                                   program_.name, address + b));
        memory.bytes[address + b - memory.base] = static_cast<std::uint8_t>(value >> (8 * b));
    }
}

std::uint64_t Cpu::substituted(std::uint64_t value) const
{
    // The count where the loop's bound is written (as itself, one less
    // where the counter is compared with <=, or a whole part of it where
    // each pass makes that many additions), and no other constant. Whether
    // the workers then make the additions the size names is checked by
    // running them (model/sizes.cpp).
    if (program_.iterations_in_code == 0 || current_ == nullptr ||
        !program_.decoded->bound_sites.contains(current_->address))
        return value;
    if (value == program_.iterations_in_code)
        return program_.iterations;
    if (value + 1 == program_.iterations_in_code)
        return program_.iterations - 1;
    if (value != 0 && program_.iterations_in_code % value == 0) {
        const std::uint64_t pass = program_.iterations_in_code / value;
        if (program_.iterations % pass == 0)
            return program_.iterations / pass;
    }
    return value;
}

void Cpu::push(std::uint64_t value, const Taint &taint)
{
    reg(abi().stack_pointer) -= abi().word;
    store_memory(reg(abi().stack_pointer), static_cast<int>(abi().word), value, false);
    set_stack_taint(reg(abi().stack_pointer), static_cast<int>(abi().word), taint);
}

// Without `taint` the value is taken as a return address, and a tainted one ends the proof since
// the worker's path would depend on a read. Popping data needs the pointer, which hands the taint
// over instead.
std::uint64_t Cpu::pop(Taint *taint)
{
    const std::uint64_t value =
        load_memory(reg(abi().stack_pointer), static_cast<int>(abi().word), false);
    if (taint)
        *taint = stack_taint(reg(abi().stack_pointer), static_cast<int>(abi().word));
    else if (stack_taint(reg(abi().stack_pointer), static_cast<int>(abi().word)).tainted())
        throw Unproved(fmt::format("at \"{}\" a return goes where a value read says",
                                   current_ ? current_->text : ""));
    reg(abi().stack_pointer) += abi().word;
    return value;
}

namespace {

// Why the model does not follow a call that is none of those it knows,
// in words that name the code called.
std::string why_not_followed(const Decoded &d)
{
    const std::string_view callee = d.callee;
    if (const std::size_t plt = callee.find("@plt"); plt != std::string_view::npos)
        return fmt::format("\"{}\" calls the library's {}, code outside the program that the "
                           "model does not follow",
                           d.text, callee.substr(0, plt));
    if (callee.find('+') != std::string_view::npos)
        return fmt::format("\"{}\" calls into the middle of a routine, which the model does not "
                           "follow",
                           d.text);
    return fmt::format("a call the model cannot follow: \"{}\"", d.text);
}

} // namespace

// EBUSY, what a trylock returns where another worker holds the lock: the
// same number on every processor Linux runs.
constexpr std::uint64_t lock_busy = 16;

std::uint64_t Cpu::try_lock(const Decoded &d)
{
    const std::uint64_t address = access()->address;
    // Where the argument follows a worker alone, what the others hold is
    // its choice (the shadow's), which it makes only while the worker
    // itself does not hold the lock.
    const bool free = std::find(held_->begin(), held_->end(), address) == held_->end();
    const bool taken = free && (!shadow_ || shadow_->swap_succeeds.value_or(true));
    if (taken)
        held_->push_back(address);
    record(StepKind::lock, taken ? 0 : 1, 1, taken);
    set_reg(abi().return_value, static_cast<int>(abi().word), taken ? 0 : lock_busy);
    set_reg_taint(abi().return_value, {});
    return d.next;
}

std::uint64_t Cpu::jump(const Decoded &d)
{
    if (d.call == CallKind::none || d.call == CallKind::into_file)
        return d.target;
    call(d);
    if (abi().link_register)
        return reg(*abi().link_register);
    return pop();
}

std::uint64_t Cpu::call(const Decoded &d)
{
    const auto returned = [&] {
        set_reg(abi().return_value, static_cast<int>(abi().word), 0);
        set_reg_taint(abi().return_value, {});
        return d.next;
    };
    if (d.call == CallKind::sleep)
        return returned(); // a pause orders nothing
    if (d.call == CallKind::trylock)
        return try_lock(d);
    if (d.call == CallKind::lock || d.call == CallKind::unlock) {
        const bool locking = d.call == CallKind::lock;
        const std::uint64_t address = access()->address;
        auto at = std::find(held_->begin(), held_->end(), address);
        // An unlock of a lock no one holds gives nothing back: it did not
        // succeed, which the argument takes for a lock that is none.
        const bool held = at != held_->end();
        if (locking) {
            if (held)
                unreadable(fmt::format("{}: a lock taken while it is held", program_.name));
            held_->push_back(address);
        } else if (held) {
            held_->erase(at);
        }
        record(locking ? StepKind::lock : StepKind::unlock, locking ? 0 : 1, locking ? 1 : 0,
               locking || held);
        return returned();
    }
    if (d.call == CallKind::stack_fail)
        unreadable(fmt::format("{}: the stack protector fired in the model", program_.name));
    if (d.call != CallKind::into_file)
        unreadable(fmt::format("{}: {}", program_.name, why_not_followed(d)));
    if (abi().link_register) {
        reg(*abi().link_register) = d.next;
        set_reg_taint(*abi().link_register, {});
    } else {
        push(d.next);
    }
    return d.target;
}

} // namespace racelab
