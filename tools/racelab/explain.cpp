// --explain: the few instructions of each worker that make one addition,
// read from the built file with its processor's objdump, and what they show.
#include "lab.hpp"

#include <fmt/core.h>

#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace racelab {

namespace {

// Holds one disassembled line. The address is kept as a number so that main_loop can compare it
// with jump targets; the text starts at the mnemonic and keeps any `<symbol>` note that objdump
// added.
struct Instruction {
    unsigned long address;
    std::string text;
};

// The worker's bare name is completed to a full signature by explain_text; the headline is printed
// above the listing and the closing remark below it.
struct Lesson {
    const char *worker; // the routine to read
    const char *headline;
    const char *shows;
};

// What each kind of worker shows, keyed by the codegen kind of its build.
const std::map<std::string, Lesson> lessons = {
    {"locked-add",
     {"thread_func", "one locked add per addition",
      "The lock prefix makes the read, the add and the write one indivisible step: no "
      "addition is ever lost."}},
    {"plain-load-store",
     {"thread_func", "a load, an add, and a separate store",
      "Another worker's store that falls between this load and this store is overwritten: "
      "its additions are lost."}},
    {"cmpxchg8b-loop",
     {"thread_func", "a lock cmpxchg8b loop for the 64-bit total",
      "32-bit x86 has no locked 64-bit add: the new total is stored only if the total is "
      "still what was read, else the loop tries again."}},
    {"plain-load-store-64",
     {"thread_func", "a single 64-bit load and a single 64-bit store",
      "fildll and fistpll move all 64 bits at once, so the total is never torn, but the gap "
      "between load and store loses additions as in the 32-bit build."}},
    {"kernel-helper",
     {"thread_func", "a call into the toolchain's atomic routine",
      "ARMv5T has an atomic swap (SWP) but no compare-and-swap and no exclusive load and "
      "store: the routine retries the kernel's compare-and-swap helper at 0xffff0fc0 (called "
      "through a register) until it succeeds."}},
    {"cas-lock",
     {"thread_func", "lock cmpxchg retried at once, a plain add, a plain store of 0",
      "The swap is retried straight away, with no pause and no read-only wait; the unlock "
      "needs no fence because an x86-64 store already has release order."}},
    {"spin-lock-calls",
     {"thread_func", "calls to pthread_spin_lock and pthread_spin_unlock around a plain add",
      "The library's spin lock guards the addition, which needs no lock prefix of its own."}},
    {"check-then-act",
     {"consume",
      "a pause, a load and a test for more than 4, a pause, then a fresh load, 5 "
      "taken away and a store",
      "After its first pause the consumer tests the count it loaded; the removal comes after "
      "a second pause, from a fresh load, and is not tested again: by then other consumers "
      "may have taken the same items."}},
};

// The instruction lines of a disassembly.
std::vector<Instruction> instructions_of(const std::string &listing)
{
    // Needs leading spaces, a hex address, a colon and white space, so the heading of a routine,
    // which starts in the first column, is dropped along with blank lines. For example `    11a4:
    // addl $0x1,(%rax)` gives address 0x11a4 and the text from `addl` on.
    static const std::regex line(R"(^ +([0-9a-f]+):\s+(.*)$)");
    std::vector<Instruction> found;
    std::istringstream in(listing);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_match(text, match, line))
            found.push_back({std::stoul(match[1], nullptr, 16), match[2]});
    }
    return found;
}

// Runs the objdump named by the build itself, since a build for another processor needs its own.
// The argument list is taken by value because the program goes in front of it and the file behind.
std::string objdump(const Build &build, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), build.objdump);
    arguments.push_back(build.file.string());
    const Outcome outcome = run_command(std::move(arguments), allowed_cpus(), 60);
    // A failed run throws with objdump's own message, so the callers never parse half a listing.
    if (outcome.exit_status != 0)
        throw std::runtime_error(
            fmt::format("{} cannot read {}: {}", build.objdump, build.file.string(), outcome.err));
    return outcome.out;
}

// The name must be the whole demangled signature, because -C demangles symbols before they are
// compared. Leaving out the raw bytes makes the text begin with the mnemonic, which the jump
// pattern in main_loop relies on.
std::vector<Instruction> routine(const Build &build, const std::string &name)
{
    return instructions_of(
        objdump(build, {"-d", "-C", "--no-show-raw-insn", "--disassemble=" + name}));
}

// The program's own variables, so that an absolute address in an
// instruction can be shown with its name, as objdump shows the others.
struct Variable {
    unsigned long address;
    // In bytes, read as hex. The variable covers address up to, but not including, address + size:
    // an 8-byte one at 0x804c040 also owns 0x804c044, which is shown as its name with +4.
    unsigned long size;
    std::string name;
};

std::vector<Variable> variables(const Build &build)
{
    // Accepts only local data objects in .bss from the unnamed namespace; the columns kept are
    // address, size and bare name. A variable with a nonzero initial value lives in .data and is
    // not found, so its address stays unnamed in the listing.
    static const std::regex symbol(
        R"(^([0-9a-f]+) +l +O +\.bss\s+([0-9a-f]+)\s+\(anonymous namespace\)::(\w+)$)");
    std::vector<Variable> found;
    std::istringstream in(objdump(build, {"-t", "-C"}));
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (std::regex_match(text, match, symbol))
            found.push_back(
                {std::stoul(match[1], nullptr, 16), std::stoul(match[2], nullptr, 16), match[3]});
    }
    return found;
}

// The worker's main loop: from where its last backward jump goes to the jump;
// empty when there is none.
std::vector<Instruction> main_loop(const std::vector<Instruction> &code)
{
    // x86 jumps, and ARM branches other than calls.
    static const std::regex jump(
        R"(^(?:j[a-z]+|b(?:eq|ne|cs|cc|mi|pl|hi|ls|ge|lt|gt|le)?)\s+([0-9a-f]+)\b.*)");
    // Searching from the end finds the last jump that goes back, so where loops nest and the outer
    // one closes last, the whole outer loop is taken.
    for (auto at = code.rbegin(); at != code.rend(); ++at) {
        std::smatch match;
        if (!std::regex_match(at->text, match, jump))
            continue;
        const unsigned long target = std::stoul(match[1], nullptr, 16);
        // A forward jump only leaves or skips code. With `jne 11a4` at 11b8 and a later `je 11c0`
        // at 11ba, the second is passed over and the loop is 11a4 to 11b8.
        if (target > at->address)
            continue;
        std::vector<Instruction> loop;
        // Chosen by address with both ends included, so the listing shows the jump that closes the
        // loop as well.
        for (const auto &instruction : code)
            if (instruction.address >= target && instruction.address <= at->address)
                loop.push_back(instruction);
        return loop;
    }
    return {};
}

std::string listing(const std::vector<Instruction> &code, const std::vector<Variable> &variables)
{
    std::string out;
    static const std::regex address(R"(\b0x([0-9a-f]+)\b)");
    static const std::regex spaces(R"(\s+)");
    for (const auto &instruction : code) {
        // Turns objdump's tabs and padding into single spaces, so the columns don't depend on its
        // layout.
        std::string text = std::regex_replace(instruction.text, spaces, " ");
        // A `<` means objdump has already named the address; adding a name here would show it
        // twice.
        if (text.find('<') == std::string::npos) {
            for (std::sregex_iterator it(text.begin(), text.end(), address), end; it != end; ++it) {
                const unsigned long at = std::stoul((*it)[1], nullptr, 16);
                for (const auto &v : variables)
                    if (at >= v.address && at < v.address + v.size) {
                        text += at == v.address
                                    ? fmt::format("    # {}", v.name)
                                    : fmt::format("    # {}+{}", v.name, at - v.address);
                        break;
                    }
            }
        }
        out += fmt::format("    {:>8x}:  {}\n", instruction.address, text);
    }
    return out;
}

// The consumer's steps: from its first pause to its store, leaving out the
// stack-protector check and the return.
std::vector<Instruction> consumer_steps(const std::vector<Instruction> &code)
{
    // Keeps the pauses, uses of num_items, compares, the greater-or-less jumps and three ways to
    // take 5 away: a sub, an add of 0xfffffffb (2^32 - 5, which is -5 in 32 bits) and a lea with
    // -0x5.
    static const std::regex kept(
        R"(nanosleep|num_items|\bcmp|\bj(g|le|ng|nle)\b|\bsub\s+\$|\badd\s+\$0xfffffffb|\blea\s+-0x5)");
    std::vector<Instruction> steps;
    bool started = false;
    for (const auto &instruction : code) {
        // Once set it stays set. Lines before the first pause are skipped because the routine's
        // opening may also hold a `sub $`, which makes room on the stack and would pass the
        // filter.
        started = started || instruction.text.find("nanosleep") != std::string::npos;
        if (started && instruction.text.find("%fs:") == std::string::npos &&
            std::regex_search(instruction.text, kept))
            steps.push_back(instruction);
    }
    return steps;
}

} // namespace

// Builds the whole text before returning it: an unknown codegen kind, a failing objdump or a
// worker without a loop throws, and nothing is returned for the builds already done.
std::string explain_text(const std::vector<const Build *> &builds)
{
    std::string out;
    for (const Build *build : builds) {
        const auto lesson = lessons.find(build->codegen);
        if (lesson == lessons.end())
            throw std::runtime_error(fmt::format("{}: no explanation of the codegen kind \"{}\"",
                                                 build->name, build->codegen));
        const Lesson &l = lesson->second;
        // Read afresh for each build, since the same variable lies at another address in another
        // file.
        const auto names = variables(*build);
        const auto code =
            routine(*build, std::string("(anonymous namespace)::") + l.worker + "(void*)");
        out += fmt::format("{} ({}): {}\n", build->name, build->processor, l.headline);
        // The consumer's steps are picked by pattern from the whole routine, as what matters is
        // their order from pause to store and not a loop.
        if (build->codegen == "check-then-act") {
            out += listing(consumer_steps(code), names);
        } else {
            const auto loop = main_loop(code);
            // Stops here because a headline with no instructions under it would look like a
            // finished explanation.
            if (loop.empty())
                throw std::runtime_error(
                    fmt::format("{}: no loop found in its worker, {}", build->name, l.worker));
            out += listing(loop, names);
            // On ARMv5T the addition is a call: show the routine it calls.
            static const std::regex call(R"(\bbl\s+[0-9a-f]+ <(__\w+)>)");
            // Follows a `bl` only when its target is the start of a routine whose name begins with
            // two underscores: `bl 10540 <__name>` matches, `<__name+0x8>` does not. The routine
            // is then read from the same file and listed whole, without looking for a loop.
            for (const auto &instruction : loop) {
                std::smatch match;
                if (build->codegen == "kernel-helper" &&
                    std::regex_search(instruction.text, match, call)) {
                    out += fmt::format("  {}:\n", match[1].str());
                    out += listing(routine(*build, match[1]), names);
                }
            }
        }
        out += fmt::format("  {}\n\n", l.shows);
    }
    return out;
}

} // namespace racelab
