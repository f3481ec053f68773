// An instruction set is a table of rows, one row per instruction: its
// mnemonics, whether it sets the flags, its executor, its dependence rule,
// its part in a loop and whether its mnemonics carry a size. Adding an
// instruction is adding its row, named in the instruction set's enum of its
// operations (which numbers the rows), with an executor of its own where
// none of the others fits, and an example of it (below).
//
// How the parts fit:
// - The reader of objdump's text (disassembly.cpp) passes over the
//   instruction set's prefixes, and removes the size from the mnemonic of
//   a row whose mnemonics carry one.
// - The instruction set's decoder (x86.cpp, arm.cpp) reads objdump's line,
//   finds the row by the mnemonic, and fills a Decoded whose `op` is the
//   row's number in the table. What differs between two uses of one
//   instruction (operands, width, condition, ARM's s suffix) is in the
//   Decoded; what is the same is in the row.
// - The core (cpu.cpp) runs `row.execute` (on ARM only where the condition
//   holds: `conditional`). An executor may serve several rows, telling them
//   apart by `op`; where it computes a result from two inputs, it asks
//   `row.dependence` what that result depends on.
// - The finder of the loop's bound (loop_bound.cpp) asks only rows and
//   decoded operands: which instruction is the loop's back jump, which sets
//   the flags that jump tests, whether that compares with a constant or
//   steps a counter, and which sets the counter from a constant before the
//   loop.
// - Beside its table, each instruction set gives examples: one objdump line
//   of each row, and of each form of a row whose flags depend on a suffix,
//   with the registers that line needs. tests/unit/machine_test.cpp runs
//   every example of every instruction set an entry names on a core, checks
//   that the flags change exactly where the row says they are set, and
//   fails where a row has no example.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace racelab {

struct Instruction;
struct Decoded;
struct Taint;
class Cpu;

// Where a worker goes on after an instruction; none: it stays at the
// instruction, whose second half is its next step.
using NextAddress = std::optional<std::uint64_t>;

// Whether an instruction sets the flags: ARM's data-processing ones do with
// the s suffix ("subs"), which the decoder reads into Decoded::set_flags.
enum class FlagsSet : std::uint8_t { never, always, with_suffix };

// What an instruction is to the finder of the loop's bound.
enum class LoopPart : std::uint8_t {
    none,
    compares, // sets the flags from its operands, writes nothing: with a
              // constant operand, the constant is the count; without, the
              // count is what an operand was set to before the loop
    counts,   // its flags tell of its destination register, the counter
              // it steps (or tests) on the way to 0
    sets,     // sets its destination register, from a constant where its
              // source is one (an immediate, or a word at a fixed address)
    jumps,    // a direct jump to its target, on the flags or always (no call)
    branches, // a direct jump on a compare of its own register operands
              // (in an instruction set whose branches compare registers):
              // the loop's test by itself, with its registers set from
              // constants before the loop
};

// What the result of an operation on a (tainted ta) and b (tainted tb)
// depends on, where the run follows the taint (taint.hpp); it also sets the
// taint of the flags the operation leaves.
using Dependence = Taint (*)(Cpu &cpu, const Decoded &d, const Taint &ta, const Taint &tb,
                             std::uint64_t a, std::uint64_t b);

struct Row {
    std::string_view name;                   // the operation, as messages and tests name it
    std::vector<std::string_view> mnemonics; // objdump's names of it, without a suffix the
                                             // decoder reads (a size, a condition, ARM's s)
    FlagsSet flags;
    NextAddress (*execute)(Cpu &cpu, const Decoded &d);
    // nullptr where the value goes through unchanged (a move, a push) or
    // the executor follows it itself (an exchange, a compare-and-swap).
    Dependence dependence;
    LoopPart loop;
    // Its mnemonics carry the operand's size as a last letter, which the
    // reader removes and the decoder reads (AT&T's x86: "addl" adds 4 bytes).
    bool size_suffix = false;
};

// A table in the order of the instruction set's own numbers of its
// operations (an enum from 0), each given one row: a table that leaves one
// out, or gives one twice, stops the lab as it starts.
template <typename Op> std::vector<Row> rows_in_order(std::vector<std::pair<Op, Row>> rows)
{
    std::vector<Row> table(rows.size());
    std::vector<bool> given(rows.size());
    for (auto &[op, row] : rows) {
        const auto at = static_cast<std::size_t>(op);
        if (at >= table.size() || given[at])
            throw std::logic_error("a table of instructions with an operation twice or missing");
        given[at] = true;
        table[at] = std::move(row);
    }
    return table;
}

// One instruction of a row, as the test of the rows' flags runs it.
struct RowExample {
    std::string_view line; // objdump's line of it
    // Registers, by the instruction set's numbers of them, and their values.
    std::vector<std::pair<int, std::uint64_t>> before = {};
    std::string_view first = {}; // objdump's line of an instruction run before it
    // The entry that runs it, where only one of its instruction set's entries
    // can (an instruction of i686 alone); else each of them runs it.
    std::string_view processor = {};
};

struct InstructionSet {
    std::string_view name; // "x86", "arm"
    int registers;         // general registers, numbered from 0; at most most_registers
    std::span<const Row> rows;
    std::span<const RowExample> examples; // at least one of each row
    Decoded (*decode)(const Instruction &insn, std::uint64_t next, const std::string &context);
    // Where the instruction is a call of the kernel's compare-and-swap
    // helper, the address it works on.
    std::optional<std::uint64_t> (*helper_address)(const Cpu &cpu, const Decoded &d);
    // A register write this wide clears the rest of the register (x86-64's
    // 32-bit writes); 0 where none does.
    int clearing_width;
    // Operands are written destination first (ARM), or last (AT&T's x86).
    bool destination_first;
    // Every instruction runs only where its condition holds (ARM's); else
    // only the instructions that test one do (x86's jcc and setcc).
    bool conditional;
    // What objdump may write before a mnemonic (x86's lock, and the
    // segments and padding of its long nops): the reader passes over it.
    std::span<const std::string_view> prefixes = {};

    const Row &row(const Decoded &d) const;
};

// Where the worker's loop count is written, in a routine's decoded code:
// the compares of the counter with the count (every exit on it), the
// instruction that sets what the counter is compared with, or the one that
// sets the counter the loop's last jump tests. Only there is the build's
// count replaced by the size explored; none where the loop is not one of
// these shapes.
std::set<std::uint64_t> loop_bound_sites(const InstructionSet &isa,
                                         const std::vector<Decoded> &code);

} // namespace racelab
