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

struct WorkerPaths;

// What an engine builds on asking, beyond what it proved: the witness of
// one value, where building it costs less than listing every value's.
class WitnessBuilder {
  public:
    virtual ~WitnessBuilder() = default;
    // A schedule that ends with `value`; none where the engine builds none.
    // Replayed to check that it ends there unless `checked` is false (the
    // caller replays it anyway). The replay stops where `cancel` asks.
    virtual std::optional<Schedule> witness(long long value, bool checked,
                                            const Cancellation &cancel) const = 0;
    // The result the engine expects after each entry of `schedule`; empty
    // where it cannot tell.
    virtual std::vector<long long> results_along(const Schedule &schedule) const = 0;
};

// What an engine proved on its own, told beside the model's set: its set,
// or why it has none.
struct OwnSet {
    std::optional<ValueSet> set;
    std::string why_not;
};

struct Model {
    const Build *build = nullptr;
    Size size;
    bool full = false; // the build's own sizes
    // The final values, assembled from what the engines proved
    // (model/engines.cpp): what every reader of the model reads.
    ValueSet values;
    // What the argument proved on its own, told beside a search's set.
    ValueSet argued;
    // The own sets of the engines whose sets are kept beside the model's
    // (those of the chains, worked out beside a search too, to be compared
    // with it), by the engine's name in the table (model/engines.cpp).
    std::map<std::string, OwnSet> own;
    // The engines that build witnesses on asking, in the table's order.
    std::vector<std::shared_ptr<const WitnessBuilder>> builders;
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
    // What the engine of that name proved on its own; none where it did not
    // run or keeps no set of its own.
    const OwnSet *own_set(const std::string &engine) const;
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

// Explores the build at `size` with every engine of the table
// (model/engines.cpp): the argument's bounds; below full size, every order
// of the steps while the search fits in `budget` (limits.state_budget for
// the command line, limits.page_state_budget for the page); the chains of
// updates, the exact set at any size where the workers only update, beside
// a search too, unless the bounds are one value; and chosen schedules
// while the set is not exact. Throws NoProgress for a worker that cannot
// finish alone, and ModelInterrupted where the budget's token asked to
// stop.
Model explore(const Image &image, const Size &size, const SearchBudget &budget);

// Only the argument at `size`, with the one schedule it runs. Throws as
// explore does.
Model argue(const Image &image, const Size &size, const Cancellation &cancel = {});

// The model's witness of `value`: one it holds, or one an engine builds on
// asking (replayed to check that it ends there unless the caller replays
// it anyway: `checked`). None where it has none.
std::optional<Schedule> witness_of(const Model &model, long long value, bool checked = true,
                                   const Cancellation &cancel = {});

// A witness of `value` at `size` from the engines asked for it alone
// (Asked::witness), without the whole set; none where they give none, and
// then only the whole model (explore) can say why, unless what they proved
// rules the value out already (outside the argument's bounds, say): then
// `ruled_out`, where given, receives that set, which says why. `results`,
// where given, receives the result the model expects after each of its
// entries.
std::optional<Schedule> quick_witness(const Image &image, const Size &size, long long value,
                                      bool checked = true,
                                      std::vector<long long> *results = nullptr,
                                      const Cancellation &cancel = {},
                                      std::optional<ValueSet> *ruled_out = nullptr);

// The model's schedule of `value` at `size`, found the one way that
// --witness and --force share: at full size from the engines asked for it
// alone (quick_witness) first; where they give none and rule nothing out,
// or below full size, from the whole model (explore), which then also says
// why there is none.
struct FoundSchedule {
    std::optional<Schedule> schedule;
    std::vector<long long> results; // expected after each entry, where the model says
    Model model;                    // the whole model, where it was worked out
    // The set that says whether `value` can be reached: the whole model's,
    // or the one the engines asked for the witness alone proved, which
    // rules it out.
    ValueSet set;
};
FoundSchedule find_schedule(const Image &image, const Size &size, long long value, bool checked,
                            const Cancellation &cancel);

// The model as text, and as JSON.
std::string model_text(const Model &model);
std::string models_json(const std::vector<Model> &models);

} // namespace racelab
