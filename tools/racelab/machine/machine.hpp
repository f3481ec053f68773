// Reading a built program's machine code, and running its workers one
// shared-memory access at a time. This is the one reader of machine code:
// --explain shows what it reads, the instruction tests check it, and the
// outcome model explores every order of the accesses it finds.
#pragma once

#include "base/build.hpp"
#include "base/result_type.hpp"
#include "base/runs.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace racelab {

// One instruction of a disassembly, as objdump prints it.
struct Instruction {
    std::uint64_t address = 0;
    std::string mnemonic;                // without a prefix or a size suffix
    bool locked = false;                 // one of its processor's entry's locked forms
    std::vector<std::string> operands;   // as printed, in order
    std::string text;                    // the whole instruction, spaces squeezed
    std::optional<std::uint64_t> target; // of a jump, branch or call
    bool jump = false;                   // a jump or a branch, as its processor's entry says
    std::string callee;                  // of a call, the symbol
    std::optional<std::uint64_t> note;   // the address objdump resolves (# or @)
};

// A program variable with static storage, from the symbol table.
struct Variable {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::string name; // unqualified
};

struct Abi;

// A window of memory, byte by byte: a worker's stack, or the shared
// variables. Bytes outside it read as 0.
struct Bytes {
    std::uint64_t base = 0;
    std::vector<std::uint8_t> bytes;
    bool holds(std::uint64_t address) const
    {
        return address >= base && address - base < bytes.size();
    }
    std::uint8_t get(std::uint64_t address) const
    {
        return holds(address) ? bytes[address - base] : 0;
    }
    bool operator==(const Bytes &) const = default;
};

// Runs a tool to its end (a path and its arguments, no shell) and says how
// it ended. The lab hands in its own runner, so that the reader of machine
// code starts no process itself.
using ToolRunner = std::function<Outcome(std::vector<std::string> words)>;

// The code of every routine a build's workers run, decoded (cpu.hpp).
struct WorkerCode;
// Where in the source each of those instructions comes from (source_lines.hpp).
struct SourceLines;

// What the lab reads of one built file: its routines and its variables.
// The build's own objdump reads the file once; each routine is read from
// that text when it is first asked for (disassembly.cpp).
class Image {
  public:
    // Reads the file with the build's objdump, which `run_tool` runs.
    Image(const Build &build, const ToolRunner &run_tool);
    // From objdump's text of the build's file, as Image(build) reads it.
    Image(const Build &build, std::string listing);
    const Build &build() const
    {
        return build_;
    }
    // The entry of the processor the file's format names.
    const Abi &abi() const
    {
        return *abi_;
    }
    const std::vector<Variable> &variables() const
    {
        return variables_;
    }
    const Variable *variable_at(std::uint64_t address) const;
    const Variable *variable(const std::string &name) const;
    // The variable the build's description has its result in (only the
    // total, where it has a neighbour: part_result), and that result's
    // type: what the description names must be in the file, so that both
    // throw InputError (bad input) where it is not, or is not a number of
    // 1, 2, 4 or 8 bytes.
    const Variable &result_variable() const;
    ResultType result_type() const;
    // A routine's instructions; throws std::runtime_error when it is not in
    // the file. `name` is demangled: "(anonymous namespace)::consume(void*)".
    const std::vector<Instruction> &routine(const std::string &name) const;
    bool has_routine(const std::string &name) const
    {
        return spans_.contains(name);
    }
    // The word of an ARM literal pool at `address`, in a routine already read.
    std::optional<std::uint64_t> word_at(std::uint64_t address) const;
    // The file's read-only data that holds all `size` bytes at `address`.
    const Bytes *constants_at(std::uint64_t address, std::uint64_t size) const;
    // The byte at `address` as the program starts: its initializer's, where
    // the file's initialised data holds it, and otherwise 0.
    std::uint8_t initial_byte(std::uint64_t address) const;
    // The workers' code, decoded when a Machine first asks for it and then
    // shared by every Machine made from this Image, on any thread; throws
    // as Machine(image, size) does, and decodes again at the next asking
    // (machine.cpp).
    std::shared_ptr<const WorkerCode> worker_code() const;
    // The source line of each instruction the workers run, read with the
    // runner the Image was made with when first asked for, on any thread;
    // none for an Image made from a listing (source_lines.cpp).
    const SourceLines &source_lines() const;
    // The source line of the instruction at `address` ("addup.cpp:42")
    // where the file has its debug information, asked of the addr2line
    // beside the build's objdump when a refusal names the instruction;
    // none for an Image made from a listing, or a file without the lines.
    std::optional<std::string> source_line(std::uint64_t address) const;

  private:
    // Where the variable the description names holds more than the result
    // (a struct or an array whose first member is the total), the bytes
    // after the total are a variable of their own, "sum+0x4": a neighbour,
    // not part of the result. They are where a worker alone writes the
    // variable's start in one width, narrower than the variable, and never
    // across it. A variable wider than the processor's registers may be one
    // number read in halves, and is left whole.
    void part_result();

    const Build &build_;
    ToolRunner run_tool_; // the one it was read with, if any
    std::string listing_; // objdump's text of the whole file
    const Abi *abi_;
    std::vector<Variable> variables_;
    std::map<std::string, std::pair<std::size_t, std::size_t>> spans_; // in listing_, by routine
    mutable std::map<std::string, std::vector<Instruction>> routines_;
    mutable std::map<std::uint64_t, std::uint64_t> words_; // ARM literal pools
    std::vector<Bytes> constants_;                         // its read-only sections
    std::vector<Bytes> initial_;                           // its initialised data
    mutable std::mutex decoding_;
    mutable std::shared_ptr<const WorkerCode> worker_code_;
    mutable std::mutex reading_lines_;
    mutable std::shared_ptr<const SourceLines> source_lines_;
};

// One access to shared memory, or one library lock operation: the unit of
// every schedule.
enum class StepKind { load, store, rmw, cas, lock, unlock };
const char *step_name(StepKind kind);

struct Step {
    StepKind kind;
    std::string_view variable; // what it touches (the name lives in the Image)
    std::uint64_t before = 0;  // the variable's value before the step
    std::uint64_t after = 0;   // and after it
    // A compare-and-swap or a trylock that took; a lock taken, or given
    // back while held; false also for a bit lock's test-and-set that found
    // the bit set.
    bool succeeded = true;
    std::uint64_t address = 0; // of the instruction (or call) that makes it
    std::string_view text;     // that instruction (kept by the Machine's program)
    unsigned offset = 0;       // of the bytes it touches, within the variable
    unsigned width = 0;        // how many

    // Whether it changes what it touches: a store, or a read-modify-write
    // or compare-and-swap that took (a test-and-set that found the bit set
    // leaves the word as it was).
    bool writes() const
    {
        return kind == StepKind::store ||
               ((kind == StepKind::rmw || kind == StepKind::cas) && succeeded);
    }
    // Whether it is a try that failed: a compare-and-swap, a test-and-set
    // or a trylock that did not take.
    bool fails() const
    {
        return failed_try(kind, succeeded);
    }
    // The same, told from a step's kind and outcome alone.
    static bool failed_try(StepKind kind, bool succeeded)
    {
        return (kind == StepKind::cas || kind == StepKind::rmw || kind == StepKind::lock) &&
               !succeeded;
    }
};

// The experiment's sizes, as the build states them, or smaller.
struct Size {
    std::vector<unsigned> counts;       // workers of each kind, in creation order
    std::optional<unsigned> iterations; // additions per worker, where it loops
};

// The workers of one program, run on a model of its processor: each runs
// its own machine code locally until its next shared step, and a schedule
// says whose step comes next. Copyable: a copy is a state of the program.
class Machine {
  public:
    // Throws std::runtime_error when a worker's code cannot be read into
    // steps (an instruction this model does not know, a call it cannot
    // follow, a worker that never reaches a step).
    Machine(const Image &image, const Size &size);

    std::size_t workers() const;
    bool done(std::size_t worker) const;
    bool all_done() const;
    bool enabled(std::size_t worker) const; // not done, and its step can run now
    // Takes the worker's next step, and runs it on to the one after.
    Step step(std::size_t worker);
    // The step the worker would take next, without taking it.
    std::string pending(std::size_t worker) const;
    // The value of the experiment's result variable (the total, the count),
    // as the program prints it.
    long long result() const;
    // Sets the result variable, as if some earlier run of the program had
    // left it so: to look at one worker's steps from a chosen state.
    void set_result(long long value);
    // A key of the whole state, in which workers of one kind in the same
    // local state count once (they are interchangeable).
    std::string key() const;
    // The parts of key(): the shared variables with the locks held, and one
    // worker's own state (equal for two workers that are interchangeable).
    std::string shared_key() const;
    std::string local_key(std::size_t worker) const;
    // Which kind the worker is, and its number within all workers.
    std::size_t kind_of(std::size_t worker) const;

    struct Worker;
    struct Program;
    // For the argument, which follows one worker alone from here
    // (model/paths.cpp).
    const Program &program() const
    {
        return *program_;
    }
    const Worker &worker(std::size_t worker) const
    {
        return *workers_[worker];
    }
    const Bytes &shared() const
    {
        return shared_;
    }
    // All that a worker's step takes from the other workers and leaves to
    // them: the shared variables and the library's locks held. A run of one
    // worker from a given part does the same whatever the others did to
    // make it (model/witness_replay.cpp).
    struct SharedPart {
        Bytes shared;
        std::vector<std::uint64_t> held;
        bool operator==(const SharedPart &) const = default;
    };
    SharedPart shared_part() const
    {
        return {shared_, held_};
    }
    void set_shared_part(const SharedPart &part)
    {
        shared_ = part.shared;
        held_ = part.held;
    }

    // A worker's own state, shared between copies: a search that numbers
    // the parts of its states once keeps one of each and puts it back into
    // a machine to step it. The machine copies it before it changes it.
    std::shared_ptr<const Worker> local(std::size_t worker) const;
    void set_local(std::size_t worker, std::shared_ptr<const Worker> local);

  private:
    std::shared_ptr<const Program> program_;
    std::vector<std::shared_ptr<Worker>> workers_; // copy on write
    Bytes shared_;                                 // the shared variables
    std::vector<std::uint64_t> held_;              // the library's locks taken
    Worker &own(std::size_t worker);
    void advance(std::size_t worker);
};

} // namespace racelab
