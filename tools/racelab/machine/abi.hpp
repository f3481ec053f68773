// What differs between the processors the lab reads, each described once:
// its registers' names, its calling convention, what its files say they are
// and which instruction set runs it. The reader, the core, the instruction
// sets and the check of a build's file ask these entries, so that a processor
// the lab does not describe is an error that names it, never another's
// behaviour.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace racelab {

// An instruction set the lab models: its decoder and executor, each defined
// in its own file (x86.cpp, arm.cpp) and named by the entries it runs.
struct InstructionSet;

// The general registers, by their number in the core's register file.
namespace x86 {
enum Register : int { ax, cx, dx, bx, sp, bp, si, di, r8, r9, r10, r11, r12, r13, r14, r15 };
constexpr int registers = 16;
} // namespace x86
namespace arm {
enum Register : int { r0, r1, r2, r3, r4, r5, r6, r7, r8, sb, sl, fp, ip, sp, lr, pc };
constexpr int registers = 16;
} // namespace arm

// Room in every worker for the largest register file an instruction set
// may have (32 on the 64-bit RISC designs), so that one needs no core change.
constexpr int most_registers = 32;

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
    std::string_view name;        // as the lab's builds name the processor
    std::string_view title;       // as people name it, in the lab's notes: "ARM"
    std::string_view file_format; // as objdump names the file's format
    unsigned char elf_class;      // of its ELF files: 1 for 32-bit, 2 for 64-bit
    unsigned elf_machine;         // the ELF header's e_machine
    const InstructionSet *instruction_set;
    unsigned word; // bytes of an address, a register, a stack slot
    int stack_pointer;
    // Bytes below the stack pointer that a leaf routine may keep live without
    // moving it (x86-64's red zone): there a build without optimisation keeps
    // its locals.
    unsigned red_zone;
    ArgumentPlace first_argument;
    int return_value;
    std::optional<int> link_register; // where a call leaves its return address; else pushed
    Constants constants;
    std::string_view comment; // what opens objdump's note after an instruction
    // Where a branch names its target: as its only operand ("jne 1040 <f>"),
    // or after the registers it compares, in an instruction set whose
    // branches compare registers themselves ("bne a4,a5,1040 <f>").
    bool target_last;
    // Whether objdump reads a large file of it in slices side by side as
    // it reads it whole; where it does not, the file is read in one run.
    bool objdump_in_slices;
    // Regular expressions (ECMAScript, as std::regex reads them). Of the
    // names of the sections that hold the program's variables, as the
    // symbol table prints them:
    std::string_view variable_sections;
    // Of whole mnemonics, as the reader keeps them (Instruction::mnemonic):
    std::string_view jumps;  // a jump or a branch, conditional or not; never a call
    std::string_view calls;  // a call, direct or indirect
    std::string_view fences; // an order of memory accesses that does nothing else
    // Of an instruction's text, from its start: an indivisible
    // read-modify-write of memory.
    std::string_view locked_forms;
};

// Every processor's entry.
std::span<const Abi> abis();
// The entry of the processor the builds name `name`, or nullptr.
const Abi *abi_named(std::string_view name);
// The entry whose file format objdump names `format`, or nullptr.
const Abi *abi_of_format(std::string_view format);

} // namespace racelab
