// The race lab: runs the demo programs many times, on chosen numbers of
// CPUs, and shows what sharing one variable did to their results.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace racelab {

// One program, as the build that made it describes it: a row of a
// deliverables-<processor>.tsv beside the programs.
struct Build {
    std::string name;
    std::string program;
    std::string processor;
    std::vector<std::string> launcher; // what runs the file, when it does not run directly
    std::string objdump;               // the disassembler for its processor
    std::size_t lines_before = 0;      // lines printed before the result line
    std::string result_prefix;         // the result line's text before the number
    long long result_min = 0;
    long long result_max = 0;
    bool measures_additions =
        false;           // the result is a total of additions, result_max if none is lost
    std::string codegen; // what its worker's instructions show
    std::filesystem::path file;

    bool exact() const
    {
        return result_min == result_max;
    }
};

// Every build described in `dir`; throws std::runtime_error when there is none
// or a description cannot be read.
std::vector<Build> read_builds(const std::filesystem::path &dir);

// The CPUs this process may run on, in ascending order.
std::vector<int> allowed_cpus();

// How one run of a program ended.
struct Outcome {
    std::optional<int> exit_status; // when it exited
    std::optional<int> signal;      // when a signal ended it
    bool timed_out = false;         // killed by the lab at the time limit
    double wall_ms = 0;
    std::string out; // its standard output
    std::string err; // its standard error
};

// Runs `build` once, confined to `cpus`, killing it after `timeout_s`.
Outcome run_once(const Build &build, const std::vector<int> &cpus, double timeout_s);

// Runs a command (a program looked up in PATH, and its arguments) the same way.
Outcome run_command(std::vector<std::string> words, const std::vector<int> &cpus, double timeout_s);

// One run as the lab records it.
struct Run {
    const Build *build = nullptr;
    unsigned cpus = 0; // how many CPUs it was confined to
    unsigned number = 0;
    Outcome outcome;
    std::optional<long long> value; // the number on its result line, when it could be read
    std::string failure;            // why it is not what its build promises; empty when it is
};

// Reads the run's result line into `run.value` and sets `run.failure`.
void judge(Run &run, double timeout_s);

// The results, as a table on standard output, with a histogram of the final
// counts of every build that measures items.
void print_report(const std::vector<Run> &runs, const std::vector<const Build *> &builds,
                  const std::vector<unsigned> &cpu_counts);

// Every run, with what describes the machine, as JSON.
void write_json(const std::filesystem::path &file, const std::vector<Run> &runs,
                const std::vector<unsigned> &cpu_counts, unsigned runs_per_build, double timeout_s);

// The share of additions lost and the lock builds' wall time against the
// CPU count, and the final counts, as an SVG chart.
void write_svg(const std::filesystem::path &file, const std::vector<Run> &runs,
               const std::vector<const Build *> &builds, const std::vector<unsigned> &cpu_counts);

// The instructions of each build's worker that make an addition, read from
// the file with its processor's objdump, and what they show.
void explain(const std::vector<const Build *> &builds);

// Statistics of the runs of one build on one CPU count.
struct Summary {
    std::size_t runs = 0;
    std::size_t exact = 0;         // runs that printed the known total
    std::vector<long long> values; // sorted
    std::vector<double> lost;      // share of additions lost in each run, sorted
    std::vector<double> wall_ms;   // sorted
};
Summary summarize(const std::vector<Run> &runs, const Build *build, unsigned cpus);

// The middle element of a sorted, non-empty vector (the lower one of two).
template <typename T> T median(const std::vector<T> &sorted)
{
    return sorted[(sorted.size() - 1) / 2];
}

} // namespace racelab
