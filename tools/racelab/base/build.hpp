// One program, as the build that made it describes it: the fact every part
// of the lab starts from.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace racelab {

// A worker routine, and how many of it the program starts.
struct WorkerKind {
    std::string routine; // unqualified: thread_func, produce, consume
    unsigned count = 0;
    bool index_argument = false; // worker i gets i as its argument; otherwise null
};

// A worker routine as the file's symbols name it ("thread_func" ->
// "(anonymous namespace)::thread_func(void*)"): each program keeps its
// workers in an unnamed namespace.
inline std::string worker_symbol(const std::string &routine)
{
    return "(anonymous namespace)::" + routine + "(void*)";
}

// One program, as the build that made it describes it: a row of a
// deliverables-<processor>.tsv beside the programs.
struct Build {
    std::string name;
    std::string program;
    std::string processor;
    std::vector<std::string> launcher; // what runs the file, resolved to a path; empty: directly
    std::string objdump;               // the disassembler for its processor
    std::size_t lines_before = 0;      // lines printed before the result line
    std::string result_prefix;         // the result line's text before the number
    long long result_min = 0;
    long long result_max = 0;
    bool measures_additions =
        false;           // the result is a total of additions, result_max if none is lost
    std::string codegen; // what its worker's instructions show
    std::vector<WorkerKind> worker_kinds; // in creation order; empty: no model
    std::optional<unsigned> iterations;   // additions each worker makes, where it loops
    std::string result_variable;          // the variable the result line prints
    // Without --runs, how many of the lab's budgets its runs get on each CPU
    // count, where one is too few to show what the build is about.
    unsigned budget_factor = 1;
    // Its runs leave their CPUs idle nearly all the time, so runs confined
    // to disjoint sets of CPUs can go side by side without disturbing what
    // each one prints.
    bool side_by_side = false;
    std::filesystem::path file;
    // Why this machine cannot run or read it (its launcher or objdump is not
    // there), told when it is chosen: the other builds can still be used.
    std::string unusable;

    bool exact() const
    {
        return result_min == result_max;
    }
    bool emulated() const
    {
        return !launcher.empty();
    }
    // Every addition is made while holding a lock: the builds of lock.
    bool locked() const
    {
        return program == "lock";
    }

    // The experiment a build belongs to, in the order every report shows
    // them: what goes wrong first, then the two ways to make it right, then
    // the race that no atomic addition mends.
    enum class Experiment { lost_updates, atomic, locks, check_then_act };
    Experiment experiment() const
    {
        if (!measures_additions)
            return Experiment::check_then_act;
        if (locked())
            return Experiment::locks;
        return exact() ? Experiment::atomic : Experiment::lost_updates;
    }
};

} // namespace racelab
