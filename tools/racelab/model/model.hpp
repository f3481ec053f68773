// The outcome model: which results a build's machine code allows at all, and
// a schedule for each, found by running its workers one shared step at a
// time in every order (exhaustively at small sizes), and bounded by an
// argument at full size.
#pragma once

#include "base/value_set.hpp"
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

struct ChainProgram;
struct WorkerPaths;

struct Model {
    const Build *build = nullptr;
    Size size;
    bool full = false; // the build's own sizes
    // The final values, assembled from what the engines proved
    // (model/engines.cpp): what every reader of the model reads.
    ValueSet values;
    // What the argument proved on its own, told beside a search's set.
    ValueSet argued;
    // The chains' own set, worked out beside a search too, to be compared
    // with it; where there is none, why not.
    std::optional<ValueSet> chains;
    std::string chains_why_not;
    std::shared_ptr<const ChainProgram> chain_program;
    // What each worker does over every path, as the argument proved it.
    std::vector<std::shared_ptr<const WorkerPaths>> worker_paths;
    std::size_t states = 0; // distinct states the search visited
    bool budget_ran_out = false;
    std::map<long long, Schedule> witnesses;
    std::vector<std::string> steps_of_worker; // one pass of worker 1 (or 0), as read

    // Every order was explored: the search found every final value.
    bool exhaustive() const
    {
        return values.by == SetBy::search;
    }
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

// The caller's cancellation token asked the model to stop (for the lab, an
// interrupt: SIGINT, SIGTERM or SIGHUP, once catch_interrupts() is in
// force) while it ran the workers or searched: it stops there, and the
// caller reports the signal as it does for the runs. A runtime_error, so
// that a caller that does not know it still ends the model's work.
struct ModelInterrupted : std::runtime_error {
    explicit ModelInterrupted(int signal);
    int signal;
};

// Explores the build at `size`: exhaustively while the search fits in
// `budget` (limits.state_budget for the command line,
// limits.page_state_budget for the page), otherwise with the argument and
// chosen schedules. Throws NoProgress for a worker that cannot finish
// alone, and ModelInterrupted where the budget's token asked to stop.
Model explore(const Image &image, const Size &size, const SearchBudget &budget);

// Only the argument at `size`, with the one schedule it runs. Throws as
// explore does.
Model argue(const Image &image, const Size &size, const Cancellation &cancel = {});

// The model as text, and as JSON.
std::string model_text(const Model &model);
std::string models_json(const std::vector<Model> &models);

} // namespace racelab
