// The outcome model: which results a build's machine code allows at all, and
// a schedule for each, found by running its workers one shared step at a
// time in every order (exhaustively at small sizes), and bounded by an
// argument at full size.
#pragma once

#include "machine/machine.hpp"
#include "model/limits.hpp"
#include "model/sizes.hpp"

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace racelab {

// A schedule: which worker takes how many of its next steps, in turn.
using Schedule = std::vector<std::pair<std::size_t, std::size_t>>;

// Values from .first to .second, both included.
using Range = std::pair<long long, long long>;
// "0..4500000", "-49..50", "0, 5..10": ranges as text.
std::string ranges_text(const std::vector<Range> &ranges);
bool in_ranges(const std::vector<Range> &ranges, long long value);

// Values within the bounds that no run can end at, and why.
struct Excluded {
    Range values;
    std::string reason;
};

// The final values worked out from the workers' chains of updates
// (chains.hpp), at any size.
struct ChainSet {
    bool exact = false;         // every value in the bounds is allowed or excluded
    std::vector<Range> allowed; // each value has a schedule
    std::vector<Excluded> excluded;
    std::vector<Range> unknown; // neither shown reachable nor ruled out
    std::string why_not;        // where the set could not be worked out
};

struct ChainProgram;
struct WorkerSummary;

struct Model {
    const Build *build = nullptr;
    Size size;
    bool full = false;       // the build's own sizes
    bool exhaustive = false; // every order was explored
    bool budget_ran_out = false;
    std::size_t states = 0;                       // distinct states visited
    std::vector<long long> allowed;               // every final value, when exhaustive
    std::pair<long long, long long> bounds{0, 0}; // sound: no final value lies outside
    bool bounds_proved = true;                    // false: the bounds are the type's whole range
    bool bounds_exact = false;                    // the bounds hold one value, by the argument
    std::string argument;                         // why the bounds hold, where not exhaustive
    std::optional<ChainSet> chains;               // where the workers are chains of updates
    std::string chains_why_not;                   // where they are not
    std::shared_ptr<const ChainProgram> chain_program;
    // What each worker does over every path, as the argument proved it.
    std::vector<std::shared_ptr<const WorkerSummary>> summaries;
    std::map<long long, Schedule> witnesses;
    std::vector<std::string> steps_of_worker; // one pass of worker 1 (or 0), as read

    // The set of final values is known: searched, or worked out.
    bool set_known() const
    {
        return exhaustive || bounds_exact || (chains && chains->exact);
    }
    // False only where `value` is ruled out: by the search, the bounds, or
    // the chains of updates.
    bool allows(long long value) const;
    // Why, in words, beyond the search; empty where it is not ruled out.
    std::string why_ruled_out(long long value) const;
    std::string allowed_text() const; // "0..4500000", "=4500000", "0..2", "-49..50"
};

// A worker alone that can never finish: it waits for a lock for ever, its
// compare-and-swap fails again and again with nothing else changing, or it
// runs past the limit of steps. Said as an error naming the worker.
struct NoProgress : std::runtime_error {
    NoProgress(const std::string &what, std::size_t worker)
        : std::runtime_error(what), worker(worker)
    {
    }
    std::size_t worker;
};

// An interrupt (SIGINT, SIGTERM or SIGHUP, once catch_interrupts() is in force)
// came while the model ran the workers or searched: it stops there, and the
// caller reports the interrupt as it does for the runs. A runtime_error,
// so that a caller that does not know it still ends the model's work.
struct ModelInterrupted : std::runtime_error {
    explicit ModelInterrupted(int signal);
    int signal;
};

// Explores the build at `size`: exhaustively while the search fits in
// `state_budget` (limits.state_budget for the command line,
// limits.page_state_budget for the page), otherwise with the argument and
// chosen schedules. Throws NoProgress for a worker that cannot finish
// alone, and ModelInterrupted when an interrupt came.
Model explore(const Image &image, const Size &size, const SearchBudget &state_budget);

// Whether the argument runs the workers one after another in creation
// order beside the summaries of their paths, and keeps that run as its
// first witness: a caller that has it already need not.
enum class FirstWitness { beside, none };

// Only the argument at `size`, with the one schedule it runs: what the
// table of a normal run shows beside the measured values.
// Throws as explore does.
Model argue(const Image &image, const Size &size, FirstWitness first = FirstWitness::beside);

// One worker alone from the start, with the result variable preset: its
// first `most` steps, in order. Throws NoProgress when it waits for ever or
// goes round for ever.
std::vector<Step> solo(const Image &image, const Size &size, std::size_t worker, long long preset,
                       std::size_t most = limits.most_steps);

// Replays a schedule from the start; the final value, or none when the
// schedule does not fit the program (a worker asked for more steps than
// it has).
std::optional<long long> replay(const Image &image, const Size &size, const Schedule &schedule);

// The witness of `value`. While it is small, a classroom interleaving table:
// one column per worker that moves, one row per step, a long run of one
// worker summed up in a row. Otherwise one row per run, rounds of runs that
// repeat summed up in one, and never more than a few hundred rows.
// Where `ends_at` is given, throws std::runtime_error when the schedule ends
// elsewhere: the workers do not do what the model read. `results`, where
// given, is the result the model expects after each entry (the workers' runs
// are then replayed side by side, and in order only where one does not
// leave what it expects). A list of runs fits `width` columns where it is
// not 0.
std::string witness_text(const Image &image, const Size &size, const Schedule &schedule,
                         std::optional<long long> ends_at = std::nullopt,
                         const std::vector<long long> *results = nullptr, std::size_t width = 0);

// The model as text, and as JSON.
std::string model_text(const Model &model);
std::string models_json(const std::vector<Model> &models);

} // namespace racelab
