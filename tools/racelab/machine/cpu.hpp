// The core that every instruction set runs on: a worker's registers, flags
// and stack, the window of shared variables, and what makes a step of an
// instruction. An instruction set (x86.cpp, arm.cpp) is a table of rows
// (instruction_set.hpp): it decodes objdump's instructions, and each row's
// executor runs through this core.
#pragma once

#include "machine/abi.hpp"
#include "machine/instruction_set.hpp"
#include "machine/machine.hpp"
#include "machine/taint.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace racelab {

// A worker's stack, and the marks the model puts there.
constexpr std::uint64_t stack_top = 0x7ff00000;
constexpr std::uint64_t stack_base = stack_top - 1008; // more than any worker's frames
constexpr std::uint64_t return_sentinel = 0xdead0000;  // where a worker's routine returns to
constexpr std::uint64_t canary = 0x5ca1ab1e;           // the stack protector's value

[[noreturn]] void unreadable(const std::string &why);

struct Flags {
    bool zero = false, sign = false, carry = false, overflow = false;
};

// What a condition tests. The carry is kept as each processor keeps it
// (ARM's, after a subtraction, is "no borrow"), so the unsigned comparisons
// differ between the instruction sets.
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
bool holds(Condition condition, const Flags &flags);

std::uint64_t mask_of(int width);
bool top_bit(std::uint64_t value, int width);
// The flags of a + b + carry, a - b - borrow, and a logical result.
void flags_add(Flags &flags, std::uint64_t a, std::uint64_t b, std::uint64_t carry, int width);
void flags_sub(Flags &flags, std::uint64_t a, std::uint64_t b, std::uint64_t borrow, int width);
void flags_logic(Flags &flags, std::uint64_t result, int width);

struct Operand {
    enum Kind { is_reg, is_imm, is_mem, is_vector } kind = is_imm;
    int reg = no_register;  // is_reg: the register; is_mem: the base; is_vector: which
    int width = 0;          // of a register, in bytes
    bool high8 = false;     // x86's ah, bh, ch, dh
    std::int64_t value = 0; // is_imm; is_mem: the displacement
    int index = no_register;
    int scale = 1;
    bool thread_block = false;  // x86's %fs: the thread's own block (the stack protector)
    std::uint64_t absolute = 0; // an address the decoder resolved (rip-relative, a literal)
};

// What a direct call is, decided once from its callee.
enum class CallKind { none, sleep, lock, trylock, unlock, stack_fail, into_file, elsewhere };

struct Decoded {
    std::uint64_t address = 0, next = 0;
    std::uint8_t op = 0; // its row's number in the instruction set's table
    int width = 4;       // operand size in bytes
    bool locked = false;
    std::vector<Operand> ops;
    Condition condition = Condition::always;
    bool set_flags = false; // by its row, or (ARM) its s suffix
    std::uint64_t target = 0;
    std::string callee;
    std::vector<int> registers; // ARM's push and pop
    // ARM's last operand shifted ("r2, lsl #1", "r0, lsr r3"): by an
    // amount, or by the low byte of the register `shift_by`.
    std::uint8_t shift = 0; // none; else the instruction set's own number of the shift
    int shift_amount = 0;
    int shift_by = no_register;
    std::string_view text; // the Image's own text of it, which outlives every Machine
    std::size_t next_index = 0, target_index = 0; // in the program's code, where known
    bool direct_call = false;                     // a call of the routine at `target`
    // Of a call, or of a jump that is one in tail position.
    CallKind call = CallKind::none;
    bool may_share = false;      // a memory operand, a call or tail call, an indirect ARM call
    bool swaps = false;          // a compare-and-swap instruction, which may fail
    std::uint8_t swap_flags = 0; // the flags a compare-and-swap sets (FlagTaint's bits)

    // What every instruction set takes from objdump's line as it is.
    static Decoded of(const Instruction &insn, std::uint64_t next)
    {
        Decoded d;
        d.address = insn.address;
        d.next = next;
        d.locked = insn.locked;
        d.text = insn.text;
        return d;
    }
};

// What one decoded instruction does to shared memory, when it does.
struct SharedAccess {
    std::uint64_t address;
    const Variable *variable;
};

class Cpu;

// The code of every routine the workers run, decoded once for an Image.
struct WorkerCode {
    std::vector<Decoded> code; // by address
    std::unordered_map<std::uint64_t, std::size_t> index;
    std::vector<std::uint64_t> entries;  // of each worker kind
    std::set<std::uint64_t> bound_sites; // where the build's iteration count is written
};

// One Machine's program: the image's decoded code, and what its size makes
// of it.
struct Machine::Program {
    const Image *image = nullptr;
    const Abi *abi = nullptr;
    const InstructionSet *isa = nullptr;
    std::shared_ptr<const WorkerCode> decoded;
    std::vector<WorkerKind> kinds;
    std::vector<std::uint64_t> arguments; // of each worker
    std::vector<std::size_t> kind_of;     // of each worker
    std::uint64_t iterations_in_code = 0; // the build's constant, replaced by...
    std::uint64_t iterations = 0;         // ...the size explored, at the bound sites only
    const Variable *result = nullptr;
    std::optional<ResultType> result_type; // set with `result`
    std::string name;

    std::size_t index_of(std::uint64_t address) const;
};

struct Machine::Worker {
    std::uint64_t pc = 0;
    std::size_t at = 0;                            // pc's instruction in the program's code
    std::array<std::uint64_t, most_registers> r{}; // the instruction set's first ones
    Flags flags;
    std::vector<std::uint64_t> x87;
    Bytes memory;                            // its own stack
    std::array<std::uint64_t, 16> xmm{};     // only ever moved through
    std::optional<std::uint64_t> rmw_loaded; // an unlocked read-modify-write, read so far
    bool finished = false;
    std::size_t kind = 0;
};

// A worker as it starts its routine with `argument`, called from nowhere:
// its return address is the sentinel, where the model sees it finish.
void start(Machine::Worker &w, const Abi &abi, std::uint64_t argument);

// The first argument of the call the worker is at (a lock call's lock).
std::uint64_t first_argument(const Abi &abi, const Machine::Worker &w);

// Executes one worker's instructions. `shared` is touched only where the
// caller allows a step; elsewhere the run stops before the instruction.
class Cpu {
  public:
    Cpu(const Machine::Program &program, Machine::Worker &w, Bytes &shared,
        std::vector<std::uint64_t> *held);

    // The shared access the instruction would make, if any.
    std::optional<SharedAccess> shared_access(const Decoded &d) const;
    // Runs the instruction at pc. `step` receives what a shared access did.
    void execute(const Decoded &d, Step *step, const std::optional<SharedAccess> &access);
    void execute(const Decoded &d, Step *step)
    {
        execute(d, step, shared_access(d));
    }

    // For the instruction sets: the state, and the operations of the core.
    const Machine::Program &program() const
    {
        return program_;
    }
    const Abi &abi() const
    {
        return *program_.abi;
    }
    Machine::Worker &worker()
    {
        return w_;
    }
    const Machine::Worker &worker() const
    {
        return w_;
    }
    Flags &flags()
    {
        return w_.flags;
    }
    bool condition(Condition c) const
    {
        return shadow_ ? tracked_condition(c) : holds(c, w_.flags);
    }
    std::uint64_t &reg(int index)
    {
        return w_.r.at(static_cast<std::size_t>(index));
    }
    std::uint64_t reg(int index) const
    {
        return w_.r.at(static_cast<std::size_t>(index));
    }
    std::uint64_t reg(int index, int width) const
    {
        return reg(index) & mask_of(width);
    }
    void set_reg(int index, int width, std::uint64_t value, bool high8 = false);

    std::uint64_t address_of(const Operand &o) const;
    std::uint64_t read(const Operand &o, int width) const;
    void write(const Operand &o, int width, std::uint64_t value);
    std::uint64_t load_memory(std::uint64_t address, int width, bool shared) const;
    void store_memory(std::uint64_t address, int width, std::uint64_t value, bool shared);
    // The hook of the build's iteration count: an instruction set passes
    // every number its code makes once the number is whole (an immediate, a
    // literal pool's word, a constant built by several instructions), and
    // goes on with what it gives back, the size explored in place of it.
    std::uint64_t substituted(std::uint64_t value) const;
    void push(std::uint64_t value, const Taint &taint = {});
    std::uint64_t pop(Taint *taint = nullptr);

    // The shared access of the instruction being executed, and its record.
    const std::optional<SharedAccess> &access() const
    {
        return *access_;
    }
    std::uint64_t shared_value(int width) const
    {
        return load_memory(access()->address, width, true);
    }
    void record(StepKind kind, std::uint64_t before, std::uint64_t after, bool succeeded = true);
    // A direct call, by what its callee is; returns where the worker goes.
    std::uint64_t call(const Decoded &d);
    // An unconditional direct jump, which may be a call in tail position:
    // the library's function called, and returned from to the caller.
    std::uint64_t jump(const Decoded &d);

    // What the values depend on (taint.hpp), where the run follows it: a
    // register or stack write marks what it wrote as anything, until the
    // instruction set says what it is.
    void track(Shadow *shadow)
    {
        shadow_ = shadow;
    }
    bool tracking() const
    {
        return shadow_ != nullptr;
    }
    Shadow &shadow()
    {
        return *shadow_;
    }
    // An operand's taint; a shared one is a new read of it.
    Taint taint(const Operand &o, int width);
    // The same as an arithmetic operation of `width` bytes takes it: a
    // register that holds a read in fewer bytes (a byte or two loaded
    // zero-extended) gives that read, on which the low bytes of a sum
    // depend alone.
    Taint arithmetic_taint(const Operand &o, int width);
    void set_taint(const Operand &o, int width, const Taint &t);
    Taint reg_taint(int index, int width) const;
    void set_reg_taint(int index, const Taint &t);
    Taint stack_taint(std::uint64_t address, int width) const;
    void set_stack_taint(std::uint64_t address, int width, const Taint &t);
    // The flags an operation on `a` (tainted `t`) and the constant `k`
    // leaves; `before` is their taint before it, for those it keeps.
    void set_flag_taint(const Taint &t, FlagTaint::Op op, std::uint64_t k, int width,
                        std::uint8_t kept = 0, bool arm = false);
    // Whether a compare-and-swap on `current` expecting `expected` swaps:
    // the run's choice where it follows the taint, which makes `current`
    // agree with it.
    bool swaps(std::uint64_t &current, std::uint64_t expected, int width);
    // The step's read of its shared variable, which found `value`.
    Taint step_read(std::uint64_t value, int width);
    // A read by a compare-and-swap that failed, which found `current`:
    // something other than `expected` where that is a constant.
    Taint failed_read(std::uint64_t current, int width, const Taint &expected,
                      std::uint64_t expected_value);
    void wrote(const Taint &value, bool indivisible, const Taint &expected = {})
    {
        if (shadow_)
            shadow_->written = Written{value, expected, indivisible};
    }

  private:
    NextAddress run(const Decoded &d);
    // A trylock's call: the lock taken where it is free.
    std::uint64_t try_lock(const Decoded &d);
    bool tracked_condition(Condition c) const;
    const Machine::Program &program_;
    Machine::Worker &w_;
    Bytes &shared_;
    std::vector<std::uint64_t> *held_;
    const Decoded *current_ = nullptr;
    Step *step_ = nullptr;
    const std::optional<SharedAccess> *access_ = nullptr;
    Shadow *shadow_ = nullptr;
};

// Decides once what a direct call is, from its callee.
CallKind call_kind(const std::string &callee);

} // namespace racelab
