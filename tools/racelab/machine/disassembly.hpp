// Reading objdump's text of a built file: its format, its variables, where
// each routine's lines are, and each routine's instructions. objdump reads
// a file once; everything after is a pure function of its text, which the
// unit tests feed with lines of their own.
#pragma once

#include "machine/abi.hpp"
#include "machine/machine.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace racelab {

// The build's objdump over its file: the symbol table and the disassembly of
// every section of code, demangled, in one run (a large file's code in a
// few slices side by side, which say the same, where its processor's entry
// says they do). Throws std::runtime_error
// when it cannot, or when it prints more than the lab keeps.
std::string objdump_file(const Build &build, const ToolRunner &run_tool);

// The format objdump names ("elf32-i386"); empty when it names none.
std::string file_format(std::string_view listing);

// The program's variables: the file-local objects in an anonymous namespace
// of the sections its processor's entry names (.bss, and wherever else a
// processor keeps small ones), as the symbol table lists them; none where the listing names no
// format the lab knows.
std::vector<Variable> read_variables(std::string_view listing);

// Where each routine's lines are within the listing (offset, length), by its
// demangled name.
using RoutineSpans = std::map<std::string, std::pair<std::size_t, std::size_t>>;
RoutineSpans routine_spans(std::string_view listing);

// One routine's instructions, and the words of the literal pools among them.
struct Routine {
    std::vector<Instruction> code;
    std::map<std::uint64_t, std::uint64_t> words;
};
Routine read_routine(std::string_view lines, const Abi &abi);

// "a,b(c,d),e" -> a | b(c,d) | e
std::vector<std::string> split_operands(const std::string &text);

// The worker's main loop: from where its last backward jump goes, to that
// jump (a call that goes back is none); empty when it has none.
std::vector<Instruction> main_loop(const std::vector<Instruction> &code);

} // namespace racelab
