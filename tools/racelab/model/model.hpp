// The outcome model: which results a build's machine code allows at all, and
// a schedule for each, found by running its workers one shared step at a
// time in every order (exhaustively at small sizes), and bounded by an
// argument at full size.
#pragma once

#include "machine/machine.hpp"
#include "model/limits.hpp"
#include "model/sizes.hpp"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace racelab {

// A schedule: which worker takes how many of its next steps, in turn.
using Schedule = std::vector<std::pair<std::size_t, std::size_t>>;

struct Model {
    const Build *build = nullptr;
    Size size;
    bool full = false;       // the build's own sizes
    bool exhaustive = false; // every order was explored
    bool budget_ran_out = false;
    std::size_t states = 0;                       // distinct states visited
    std::vector<long long> allowed;               // every final value, when exhaustive
    std::pair<long long, long long> bounds{0, 0}; // sound: no final value lies outside
    bool bounds_exact = false;                    // the bounds hold one value, by the argument
    std::string argument;                         // why the bounds hold, where not exhaustive
    std::map<long long, Schedule> witnesses;
    std::vector<std::string> steps_of_worker; // one pass of worker 1 (or 0), as read

    bool allows(long long value) const;
    std::string allowed_text() const; // "0..4500000", "=4500000", "{0, 1, 2}"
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

// An interrupt (SIGINT or SIGTERM, once catch_interrupts() is in force)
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

// Only the argument at `size`, with the one schedule it runs: what the
// table of a normal run shows beside the measured values.
// Throws as explore does.
Model argue(const Image &image, const Size &size);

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
std::string witness_text(const Image &image, const Size &size, const Schedule &schedule);

// The model as text, and as JSON.
std::string model_text(const Model &model);
std::string models_json(const std::vector<Model> &models);

} // namespace racelab
