// What the lab records of its runs: how each ended, what it printed, how
// the runs were chosen, and everything one session measured.
#pragma once

#include "base/build.hpp"
#include "base/value_set.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace racelab {

// How one run of a program ended.
struct Outcome {
    std::optional<int> exit_status; // when it exited
    std::optional<int> signal;      // when a signal ended it
    bool timed_out = false;         // killed by the lab at the time limit
    bool interrupted = false;       // killed because the lab was interrupted
    std::string not_run;            // why the system would not let the lab run it ("fork: ...")
    double wall_ms = 0;
    std::string out; // its standard output
    std::string err; // its standard error
    // Where a run printed more than `out` keeps (its head and tail), what
    // the whole of it held, as std::getline reads it: the number of lines
    // and the last of them (cut short where it is very long).
    std::size_t out_lines = 0;
    std::string last_line;
};

// The number on the build's result line, where what it printed ends with
// one: its whole output is the lines the build prints before it and then
// that line.
std::optional<long long> value_printed(const Build &build, const Outcome &outcome);

// One run as the lab records it.
struct Run {
    const Build *build = nullptr;
    unsigned cpus = 0; // how many CPUs it was confined to
    unsigned number = 0;
    Outcome outcome;
    std::optional<long long> value; // the number on its result line, when it could be read
    std::string failure;            // why it is not what its build promises; empty when it is
};

// How the runs were chosen.
struct Settings {
    std::optional<unsigned> runs; // exactly this many runs of each build on each CPU count
    double budget_s = 0;          // otherwise: runs while this lasts, at least min_runs
    unsigned min_runs = 0;        // and at most most_runs
    unsigned most_runs = 0;
    double timeout_s = 0;
    std::vector<unsigned> cpu_counts;
};

// Everything one session of the lab measured.
struct Results {
    Settings settings;
    std::vector<const Build *> builds;
    std::vector<Run> runs;
    int interrupted_by = 0; // the signal that stopped it early; 0 when it finished
    // What the outcome model allows each build it could read to print at
    // its full size.
    std::map<const Build *, ValueSet> allowed;
    // The cells the most runs ended while their budget lasted: a build and
    // its CPU count.
    std::vector<std::pair<const Build *, unsigned>> capped;
    // The machine's 1-minute load average as the runs began, and as they
    // ended, which counts the runs' own threads too.
    std::optional<double> load_at_start, load_at_end;
};

} // namespace racelab
