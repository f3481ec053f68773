// --explain: the few instructions of each worker that make one addition,
// read from the built file by the lab's one reader of machine code, with the
// steps the outcome model takes from them, and what they show.
#include "report/explain.hpp"

#include "machine/disassembly.hpp"
#include "machine/source_lines.hpp"
#include "model/drive.hpp"
#include "model/model.hpp"
#include "report/cells.hpp"

#include <fmt/core.h>

#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <vector>

namespace racelab {

namespace {

struct Lesson {
    std::vector<const char *> workers; // the routines to read, each shown
    const char *headline;
    const char *shows;
    // The kinds of step its code must make, and no others: what the lesson
    // says rests on them.
    std::set<StepKind> kinds;
};

// What each kind of worker shows, keyed by the codegen kind of its build.
const std::map<std::string, Lesson> lessons = {
    {"locked-add",
     {{"thread_func"},
      "one locked add per addition",
      "The lock prefix makes the read, the add and the write one indivisible step: no "
      "addition is ever lost.",
      {StepKind::rmw}}},
    {"plain-load-store",
     {{"thread_func"},
      "a load, an add, and a separate store",
      "Another worker's store that falls between this load and this store is overwritten: "
      "its additions are lost.",
      {StepKind::load, StepKind::store}}},
    {"cmpxchg8b-loop",
     {{"thread_func"},
      "a lock cmpxchg8b loop for the 64-bit total",
      "32-bit x86 has no locked 64-bit add: the new total is stored only if the total is "
      "still what was read, else the loop tries again.",
      {StepKind::load, StepKind::cas}}},
    {"plain-load-store-64",
     {{"thread_func"},
      "a single 64-bit load and a single 64-bit store",
      "fildll and fistpll move all 64 bits at once, so the total is never torn, but the gap "
      "between load and store loses additions as in the 32-bit build.",
      {StepKind::load, StepKind::store}}},
    {"kernel-helper",
     {{"thread_func"},
      "a call into the toolchain's atomic routine",
      "ARMv5T has an atomic swap (SWP) but no compare-and-swap and no exclusive load and "
      "store: the routine retries the kernel's compare-and-swap helper at 0xffff0fc0 (called "
      "through a register) until it succeeds.",
      {StepKind::load, StepKind::cas}}},
    {"cas-lock",
     {{"thread_func"},
      "lock cmpxchg retried at once, a plain add, a plain store of 0",
      "The swap is retried straight away, with no pause and no read-only wait; the unlock "
      "needs no fence because an x86-64 store already has release order.",
      {StepKind::cas, StepKind::load, StepKind::store}}},
    {"spin-lock-calls",
     {{"thread_func"},
      "calls to pthread_spin_lock and pthread_spin_unlock around a plain add",
      "The library's spin lock guards the addition, which needs no lock prefix of its own.",
      {StepKind::lock, StepKind::load, StepKind::store, StepKind::unlock}}},
    {"check-then-act",
     {{"produce", "consume"},
      "a producer's pause, load, 1 added and separate store; a consumer's pause, load and test "
      "for more than 4, a pause, then a fresh load, 5 taken away and a store",
      "Two faults together end the count below 0. A consumer tests, pauses, and takes five "
      "from a fresh load: by then the count may have fallen below five. And each update is a "
      "load and a separate store: a worker that loaded the count before producers added "
      "stores over their additions, and they are lost, as in addup-plain. Either fault alone "
      "leaves the count at 0 or above: with every update indivisible it ends at 50 - 5k for "
      "the k consumers, 10 at most, that passed their test; and a consumer that took five "
      "from the count it tested would never store one below 0.",
      {StepKind::load, StepKind::store}}},
};

// Under an instruction the model steps at, the source line it comes from,
// where the debug information names one: under the instruction's text, and
// within 80 columns, a long line broken between words.
std::string source_line_under(const Image &image, std::uint64_t address)
{
    constexpr std::size_t indent = 15, columns = 80;
    const SourceLine *line = image.source_lines().find(address);
    if (!line)
        return "";
    const std::string place = place_text(*line);
    if (line->text.empty())
        return fmt::format("{:>{}}{}\n", "", indent, place);
    return hanging_text(fmt::format("{:>{}}{}  ", "", indent, place), line->text, columns);
}

// What is said once of the build's source lines: that there are none, or
// why a line or its text is missing.
std::string source_notes(const Image &image)
{
    std::string out;
    for (const std::string &note : image.source_lines().notes)
        out += "  " + note + "\n";
    return out;
}

// An instruction as objdump shows it, with the name of a variable whose
// absolute address it holds, and the steps the model takes at it with the
// source line that makes them.
std::string listing(const std::vector<Instruction> &code, const Image &image,
                    const std::map<std::uint64_t, std::string> &steps)
{
    static const std::regex address(R"(\b0x([0-9a-f]+)\b)");
    std::string out;
    for (const auto &instruction : code) {
        std::string text = instruction.text;
        if (text.find('<') == std::string::npos) {
            for (std::sregex_iterator it(text.begin(), text.end(), address), end; it != end; ++it) {
                const unsigned long at = std::stoul((*it)[1], nullptr, 16);
                if (const Variable *v = image.variable_at(at)) {
                    text += at == v->address ? fmt::format("    # {}", v->name)
                                             : fmt::format("    # {}+{}", v->name, at - v->address);
                    break;
                }
            }
        }
        const auto step = steps.find(instruction.address);
        if (step == steps.end())
            out += fmt::format("    {:>8x}:  {}\n", instruction.address, text);
        else
            out += fmt::format("    {:>8x}:  {:<56}  <- step: {}\n", instruction.address, text,
                               step->second) +
                   source_line_under(image, instruction.address);
    }
    return out;
}

// A producer's or a consumer's steps: from its first pause to its store,
// leaving out the stack-protector check and the return.
std::vector<Instruction> update_steps(const std::vector<Instruction> &code)
{
    static const std::regex kept(
        R"(nanosleep|num_items|\bcmp|\bj(g|le|ng|nle)\b|\bsub\s+\$|\badd\s+\$0x(1|fffffffb),|\binc\b|\blea\s+-?0x[15]\()");
    std::vector<Instruction> steps;
    bool started = false;
    for (const auto &instruction : code) {
        started = started || instruction.text.find("nanosleep") != std::string::npos;
        if (started && instruction.text.find("%fs:") == std::string::npos &&
            std::regex_search(instruction.text, kept))
            steps.push_back(instruction);
    }
    return steps;
}

// The kinds of step the model takes at each instruction, from a few passes
// of one worker alone (worker 1 of addup and lock, which adds 1; a producer,
// and a consumer that sees enough items to act), and every kind they take.
struct StepsRead {
    std::map<std::uint64_t, std::string> at; // by the instruction's address
    std::set<StepKind> kinds;
};

StepsRead steps_by_instruction(const Image &image)
{
    StepsRead steps;
    const Build &build = image.build();
    if (build.worker_kinds.empty())
        return steps;
    const Size size = small_size(image);
    std::size_t workers = 0;
    for (unsigned count : size.counts)
        workers += count;
    // The first worker too where workers differ: checkact's producer.
    std::set<std::size_t> read = {workers - 1};
    if (build.worker_kinds.size() > 1)
        read.insert(0);
    for (const std::size_t worker : read)
        for (const Step &s : solo(image, size, worker, 5, limits.pass_steps_shown)) {
            steps.kinds.insert(s.kind);
            std::string &kinds = steps.at[s.address];
            const std::string kind = fmt::format("{} {}", step_name(s.kind), s.variable);
            if (kinds.find(kind) == std::string::npos)
                kinds += (kinds.empty() ? "" : ", then ") + kind;
        }
    return steps;
}

std::string kinds_text(const std::set<StepKind> &kinds)
{
    std::string text;
    for (StepKind kind : kinds)
        text += (text.empty() ? "" : ", ") + std::string(step_name(kind));
    return text;
}

} // namespace

// A build whose description names no kind of code with a lesson (a
// program of the teacher's own): each worker's loop, or its whole routine,
// with the model's steps and source lines, and no lesson.
std::string without_a_lesson(const Image &image)
{
    const Build &build = image.build();
    const StepsRead read = steps_by_instruction(image);
    std::string out =
        build.worker_kinds.empty()
            ? fmt::format("{} ({}): no lesson is told of its code\n", build.name, build.processor)
            : fmt::format("{} ({}): no lesson is told of its code; its steps are {}\n", build.name,
                          build.processor, kinds_text(read.kinds));
    for (const WorkerKind &kind : build.worker_kinds) {
        const std::vector<Instruction> &code = image.routine(worker_symbol(kind.routine));
        const auto loop = main_loop(code);
        out += fmt::format("  {}:\n", kind.routine);
        out += listing(loop.empty() ? code : loop, image, read.at);
    }
    return out + source_notes(image) + "\n";
}

std::string explanation(const Image &image)
{
    const Build &build = image.build();
    const auto lesson = lessons.find(build.codegen);
    if (lesson == lessons.end())
        return without_a_lesson(image);
    const Lesson &l = lesson->second;
    const StepsRead read = steps_by_instruction(image);
    const auto &steps = read.at;
    // The lesson follows the code: a file whose steps are not the ones its
    // lesson rests on is shown as it is, and said not to match.
    const bool matches = build.worker_kinds.empty() || read.kinds == l.kinds;
    std::string out =
        matches ? fmt::format("{} ({}): {}\n", build.name, build.processor, l.headline)
                : fmt::format("{} ({}): its code does not match its description ({}: {}); its "
                              "steps are {}\n",
                              build.name, build.processor, build.codegen, l.headline,
                              kinds_text(read.kinds));
    if (build.codegen == "check-then-act") {
        for (const char *worker : l.workers) {
            out += fmt::format("  {}:\n", worker);
            out += listing(update_steps(image.routine(worker_symbol(worker))), image, steps);
        }
    } else {
        const auto loop = main_loop(image.routine(worker_symbol(l.workers.front())));
        if (loop.empty())
            throw std::runtime_error(
                fmt::format("{}: no loop found in its worker, {}", build.name, l.workers.front()));
        out += listing(loop, image, steps);
        // On ARMv5T the addition is a call: show the routine it calls.
        for (const auto &instruction : loop)
            if (build.codegen == "kernel-helper" && instruction.mnemonic == "bl" &&
                instruction.callee.starts_with("__")) {
                out += fmt::format("  {}:\n", instruction.callee);
                out += listing(image.routine(instruction.callee), image, steps);
            }
    }
    out += source_notes(image);
    if (!matches)
        return out + "\n";
    return out + fmt::format("  {}\n\n", l.shows);
}

std::string explain_text(const std::vector<const Build *> &builds, const ToolRunner &run_tool)
{
    std::string out;
    for (const Build *build : builds)
        out += explanation(Image(*build, run_tool));
    return out;
}

} // namespace racelab
