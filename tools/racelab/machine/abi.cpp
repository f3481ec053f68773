// The table of the processors' conventions: one entry for each processor.
#include "machine/abi.hpp"

namespace racelab {

// Defined by each instruction set's own file.
extern const InstructionSet x86_instructions;
extern const InstructionSet arm_instructions;

namespace {

// What the two x86 entries differ in: their names, their files and their
// calling conventions.
struct X86Own {
    std::string_view name, title, file_format;
    unsigned char elf_class;
    unsigned elf_machine;
    unsigned word;
    unsigned red_zone;
    ArgumentPlace first_argument;
};

// The two x86 entries run one instruction set and read their code alike:
// each is its own part and this one. An exchange with memory is locked
// without a prefix.
constexpr Abi x86_entry(const X86Own &own)
{
    return {.name = own.name,
            .title = own.title,
            .file_format = own.file_format,
            .elf_class = own.elf_class,
            .elf_machine = own.elf_machine,
            .instruction_set = &x86_instructions,
            .word = own.word,
            .stack_pointer = x86::sp,
            .red_zone = own.red_zone,
            .first_argument = own.first_argument,
            .return_value = x86::ax,
            .link_register = std::nullopt,
            .constants = Constants::in_instruction,
            .comment = "#",
            .target_last = false,
            .objdump_in_slices = true,
            .variable_sections = R"(\.bss|\.data)",
            .jumps = R"(j.*)",
            .calls = "call",
            .fences = "mfence|lfence|sfence",
            .locked_forms = R"(^lock\b|^xchg[bwlq]?\b.*(\(|0x))"};
}

// i386 System V passes every argument on the stack; x86-64 in rdi first;
// the ARM EABI in r0, with the return address in lr. Only x86-64 lets a
// routine use memory below its stack pointer.
const Abi table[] = {
    x86_entry({.name = "i686",
               .title = "i686",
               .file_format = "elf32-i386",
               .elf_class = 1,
               .elf_machine = 3,
               .word = 4,
               .red_zone = 0,
               .first_argument = {ArgumentPlace::on_stack, no_register, 0}}),
    x86_entry({.name = "x86_64",
               .title = "x86-64",
               .file_format = "elf64-x86-64",
               .elf_class = 2,
               .elf_machine = 62,
               .word = 8,
               .red_zone = 128,
               .first_argument = {ArgumentPlace::in_register, x86::di, 0}}),
    {.name = "armv5t",
     .title = "ARM",
     .file_format = "elf32-littlearm",
     .elf_class = 1,
     .elf_machine = 40,
     .instruction_set = &arm_instructions,
     .word = 4,
     .stack_pointer = arm::sp,
     .red_zone = 0,
     .first_argument = {ArgumentPlace::in_register, arm::r0, 0},
     .return_value = arm::r0,
     .link_register = arm::lr,
     .constants = Constants::in_literal_pool,
     .comment = "@",
     .target_last = false,
     .objdump_in_slices = true,
     .variable_sections = R"(\.bss|\.data)",
     // A branch or a call is its mnemonic and a condition: "bls" branches
     // on ls, "blne" calls on ne; bx returns, and bic or bkpt is no branch.
     .jumps = R"(b(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?)",
     .calls = R"(blx?(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?)",
     .fences = "dmb",
     .locked_forms = R"(^(swpb?|ldrex\w*|strex\w*)\b)"},
};

} // namespace

std::span<const Abi> abis()
{
    return table;
}

const Abi *abi_named(std::string_view name)
{
    for (const Abi &entry : table)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

const Abi *abi_of_format(std::string_view format)
{
    for (const Abi &entry : table)
        if (entry.file_format == format)
            return &entry;
    return nullptr;
}

} // namespace racelab
