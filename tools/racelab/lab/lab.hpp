// The race lab: runs the demo programs many times, on chosen numbers of
// CPUs, and shows what sharing one variable did to their results.
#pragma once

#include "base/stats.hpp"
#include "base/value_set.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace racelab {

// A mistake in what the lab was given (its command line, a manifest, an
// output it cannot create): said with exit status 2, before any run.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The report or a file that could not be written (a full disk, a closed
// standard output): what was measured stands, but not all of it reached
// where it was asked to go.
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The lab itself could not do its work: a tool it could not start, for
// want of processes or descriptors, say. Not the program's fault, nor a
// mistake in what the lab was given.
struct LabFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A worker routine, and how many of it the program starts.
struct WorkerKind {
    std::string routine; // unqualified: thread_func, produce, consume
    unsigned count = 0;
    bool index_argument = false; // worker i gets i as its argument; otherwise null
};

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

// Every build described in `dir`, checked field by field, in the order of
// their experiments; throws UsageError naming the file, the line and the
// field of the first bad value.
std::vector<Build> read_builds(const std::filesystem::path &dir);

// The CPUs this process may run on, in ascending order (lab/builds.cpp).
std::vector<int> allowed_cpus();
// Confines the calling thread (and what it starts from then on) to `cpus`;
// false where the system refuses.
bool confine_this_thread(const std::vector<int> &cpus);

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

// From now on SIGINT, SIGTERM and SIGHUP do not end the lab: a run in progress is
// killed with its whole process group, and interrupting_signal() says which
// signal came, so that the lab can report what it has and exit.
void catch_interrupts();
int interrupting_signal(); // 0 while none came

// Runs `build` once, confined to `cpus`, killing it after `timeout_s`. A
// run the system refuses (no process or descriptor to be had) is an
// outcome too, saying why (`not_run`).
Outcome run_once(const Build &build, const std::vector<int> &cpus, double timeout_s);

// Runs a command (a path and its arguments) the same way. No shell is
// involved, and a file that is not a program is not run. Throws LabFailure
// where the system refuses to run it.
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

// Statistics of the runs of one build on one CPU count. The median is the
// lower middle value; every column that speaks of the median run (its
// value, its loss) uses that one run.
struct Summary {
    const Build *build = nullptr;
    unsigned cpus = 0;
    std::size_t runs = 0;
    std::size_t failed = 0;
    std::vector<long long> values; // sorted; the runs that printed a number
    std::vector<double> wall_ms;   // sorted
    std::optional<long long> median;
    std::optional<double> lost_median;        // builds of additions: the median run's share lost
    std::optional<Interval> lost_interval;    // and its 95% bootstrap interval
    std::optional<std::size_t> exact_runs;    // builds of additions: runs that lost nothing
    std::optional<Interval> exact_interval;   // plain builds: Wilson 95% for the share exact
    std::optional<double> failure_rate_bound; // builds with a known total, none failed
    std::optional<std::size_t> allowed_seen;  // distinct values seen that the model allows
};
Summary summarize(const Results &results, const Build *build, unsigned cpus);
// The share of the build's total without loss that `value` is short of,
// from 0 to 1: a total below none or above the total without loss (already
// a failure) counts as that end, so that no value printed makes it absurd.
double share_lost(const Build &build, long long value);
// One summary for each build and CPU count that has runs, in table order.
std::vector<Summary> summaries(const Results &results);

// The fields of a run and of a summary, each defined once: its name, and its
// value (null where it is not known), for every output that lists them.
template <typename T> struct Field {
    const char *name;
    std::function<nlohmann::ordered_json(const T &)> value;
};
const std::vector<Field<Run>> &run_fields();
const std::vector<Field<Summary>> &summary_fields();

// The machine the runs are made on, and the moment, as every output says it.
struct MachineInfo {
    std::string cpu_model; // as the kernel names it
    std::size_t cpus_allowed = 0;
    long cpus_online = 0;
    std::string kernel;       // "Linux 6.1.0"
    std::string architecture; // "x86_64"
    std::string date;         // UTC, as 2026-12-20T09:31:00Z
};
MachineInfo describe_machine();

// A file the lab writes: checked when it is named, before any run (throws
// UsageError), and written whole or not at all, through a temporary file in
// the same folder that is renamed over it (throws WriteError with the
// system's reason).
class OutputFile {
  public:
    explicit OutputFile(std::filesystem::path path);
    void write(const std::string &content) const;
    const std::filesystem::path &path() const
    {
        return path_;
    }

  private:
    std::filesystem::path path_;
};

} // namespace racelab
