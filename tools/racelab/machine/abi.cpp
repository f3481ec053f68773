// The table of the processors' conventions: one entry for each Arch.
#include "machine/abi.hpp"

#include <fmt/core.h>

#include <array>
#include <stdexcept>

namespace racelab {

namespace {

// i386 System V passes every argument on the stack; x86-64 in rdi first;
// the ARM EABI in r0, with the return address in lr.
const std::array<Abi, 3> table = {{
    {.arch = Arch::x86_32,
     .name = "i686",
     .file_format = "elf32-i386",
     .instruction_set = InstructionSet::x86,
     .word = 4,
     .stack_pointer = x86::sp,
     .first_argument = {ArgumentPlace::on_stack, no_register, 0},
     .return_value = x86::ax,
     .link_register = std::nullopt,
     .constants = Constants::in_instruction,
     .comment = '#',
     .size_suffixes = true},
    {.arch = Arch::x86_64,
     .name = "x86_64",
     .file_format = "elf64-x86-64",
     .instruction_set = InstructionSet::x86,
     .word = 8,
     .stack_pointer = x86::sp,
     .first_argument = {ArgumentPlace::in_register, x86::di, 0},
     .return_value = x86::ax,
     .link_register = std::nullopt,
     .constants = Constants::in_instruction,
     .comment = '#',
     .size_suffixes = true},
    {.arch = Arch::arm32,
     .name = "armv5t",
     .file_format = "elf32-littlearm",
     .instruction_set = InstructionSet::arm,
     .word = 4,
     .stack_pointer = arm::sp,
     .first_argument = {ArgumentPlace::in_register, arm::r0, 0},
     .return_value = arm::r0,
     .link_register = arm::lr,
     .constants = Constants::in_literal_pool,
     .comment = '@',
     .size_suffixes = false},
}};

} // namespace

std::span<const Abi> abis()
{
    return table;
}

const Abi &abi_of(Arch arch)
{
    for (const Abi &entry : table)
        if (entry.arch == arch)
            return entry;
    throw std::runtime_error(fmt::format(
        "the lab describes no calling convention of processor number {}", static_cast<int>(arch)));
}

const Abi *abi_of_format(std::string_view format)
{
    for (const Abi &entry : table)
        if (entry.file_format == format)
            return &entry;
    return nullptr;
}

} // namespace racelab
