// What differs between the processors the lab reads, each described once:
// its registers' names and its calling convention. The reader, the core and
// the instruction sets ask these entries, so that a processor the lab does
// not describe is an error that names it, never another's behaviour.
#pragma once

#include "machine/machine.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace racelab {

// The instruction sets the lab models, each in its own file (x86.cpp, arm.cpp).
enum class InstructionSet { x86, arm };

// The general registers, by their number in the core's register file.
namespace x86 {
enum Register : int { ax, cx, dx, bx, sp, bp, si, di, r8, r9, r10, r11, r12, r13, r14, r15 };
constexpr int registers = 16;
} // namespace x86
namespace arm {
enum Register : int { r0, r1, r2, r3, r4, r5, r6, r7, r8, sb, sl, fp, ip, sp, lr, pc };
constexpr int registers = 16;
} // namespace arm

constexpr int no_register = -1;

// Where a routine's first argument is, as its caller leaves it just before
// the call: in a register, or on the stack at an offset from the stack
// pointer (which the call's own push of its return address then moves).
struct ArgumentPlace {
    enum Kind { in_register, on_stack } kind = in_register;
    int reg = no_register;
    unsigned offset = 0;
};

// Where the number a routine's code uses (the build's iteration count) is
// kept: inside the instruction, or in a pool of words beside the routine.
enum class Constants { in_instruction, in_literal_pool };

struct Abi {
    Arch arch;
    std::string_view name;        // as the lab's builds name the processor
    std::string_view file_format; // as objdump names the file's format
    InstructionSet instruction_set;
    unsigned word; // bytes of an address, a register, a stack slot
    int stack_pointer;
    ArgumentPlace first_argument;
    int return_value;
    std::optional<int> link_register; // where a call leaves its return address; else pushed
    Constants constants;
    char comment;       // what opens objdump's note of an address an operand names
    bool size_suffixes; // mnemonics carry the operand size (AT&T syntax: movl)
};

// Every processor's entry.
std::span<const Abi> abis();
// The entry of `arch`; throws std::runtime_error naming it when there is none.
const Abi &abi_of(Arch arch);
// The entry whose file format objdump names `format`, or nullptr.
const Abi *abi_of_format(std::string_view format);

} // namespace racelab
