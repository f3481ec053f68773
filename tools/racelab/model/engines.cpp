// The table of the model's engines, and the one place the model is
// assembled from what they prove.
#include "model/engines.hpp"

#include <iterator>

namespace racelab {

namespace {

// The sizes an engine runs at.
enum class Sizes { any, below_full };

// Where the set assembled so far already says enough for the engine to be
// left out.
enum class Unless { never, one_value, exact };

// How what an engine proved joins what the engines before it proved.
enum class Joins {
    // Its set is the model's, so far, and is told as the argument's.
    bounds,
    // Its set, where it has one, is every final value: it replaces the
    // model's. Its witnesses replace those of the same values.
    whole_set,
    // Its set is kept as its own, and, where the model's is not yet exact,
    // gives the model's its ranges within the bounds already proved. Its
    // witnesses replace those of the same values.
    within_bounds,
    // Only its witnesses count, where the model has none of their values.
    witnesses,
};

// The askings (Asked) a row runs for: every one, each beyond the
// argument's bounds, or only the whole model.
struct Asks {
    bool argument, set, whole, witness;

    bool has(Asked asked) const
    {
        switch (asked) {
        case Asked::argument:
            return argument;
        case Asked::set:
            return set;
        case Asked::whole:
            return whole;
        case Asked::witness:
            return witness;
        }
        return false;
    }
};
constexpr Asks every{true, true, true, true}, beyond_bounds{false, true, true, true},
    whole_only{false, false, true, false};

struct Row {
    const char *name; // what the model's own sets know it by
    Engine engine;
    Sizes sizes;
    Asks asks;
    Unless unless;
    Joins joins;
};

// In order: each sees what the ones above it proved.
constexpr Row engines[] = {
    // name, engine, sizes, asks, unless, joins
    {"argument", argument_engine, Sizes::any, every, Unless::never, Joins::bounds},
    {"search", search_engine, Sizes::below_full, whole_only, Unless::never, Joins::whole_set},
    {"chains", chains_engine, Sizes::any, beyond_bounds, Unless::one_value, Joins::within_bounds},
    {"schedules", schedules_engine, Sizes::any, whole_only, Unless::exact, Joins::witnesses},
};

bool runs(const Row &row, const Model &model, Asked asked)
{
    if (row.sizes == Sizes::below_full && model.full)
        return false;
    if (!row.asks.has(asked))
        return false;
    switch (row.unless) {
    case Unless::one_value:
        return !model.values.one_value();
    case Unless::exact:
        return !model.values.exact;
    case Unless::never:
        break;
    }
    return true;
}

void replace_witnesses(Model &model, Proved &proved)
{
    for (auto &[value, schedule] : proved.witnesses)
        model.witnesses[value] = std::move(schedule);
}

// The model's ranges from a set worked out within its bounds.
void narrow(ValueSet &values, const ValueSet &within)
{
    values.exact = within.exact;
    values.by = within.by;
    values.allowed = within.allowed;
    values.excluded = within.excluded;
    values.unknown = within.unknown;
}

void join(Model &model, const Row &row, Proved proved)
{
    if (proved.builder)
        model.builders.push_back(std::move(proved.builder));
    switch (row.joins) {
    case Joins::bounds:
        // Asked for a witness it holds, the argument need not argue.
        if (proved.set)
            model.values = model.argued = *proved.set;
        model.worker_paths = std::move(proved.worker_paths);
        replace_witnesses(model, proved);
        return;
    case Joins::whole_set:
        model.states = proved.states;
        model.budget_ran_out = proved.budget_ran_out;
        if (proved.set)
            model.values = *proved.set;
        replace_witnesses(model, proved);
        return;
    case Joins::within_bounds:
        if (proved.set && !model.values.exact)
            narrow(model.values, *proved.set);
        model.own[row.name] = {std::move(proved.set), std::move(proved.why_not)};
        replace_witnesses(model, proved);
        return;
    case Joins::witnesses:
        model.witnesses.merge(proved.witnesses);
        return;
    }
}

// The result after each entry of `schedule`, as the last engine that can
// tell expects it: the chains' account over the run in creation order's.
std::vector<long long> results_along(const Model &model, const Schedule &schedule)
{
    for (auto builder = model.builders.rbegin(); builder != model.builders.rend(); ++builder)
        if (auto along = (*builder)->results_along(schedule); !along.empty())
            return along;
    return {};
}

// Asked for the witness of `value`, the model has all it needs once it
// holds one and can tell what each of its entries leaves.
bool witnessed(const Model &model, long long value)
{
    const auto found = model.witnesses.find(value);
    return found != model.witnesses.end() && !results_along(model, found->second).empty();
}

} // namespace

Model assemble(const Image &image, const Size &size, const SearchBudget &budget, Asked asked,
               long long value)
{
    // A size that is not what it says is refused before any engine runs.
    check_whole_passes(image, size);
    Model model;
    model.build = &image.build();
    model.size = size;
    model.full = is_full_size(image.build(), size);
    for (const Row &row : engines) {
        if (asked == Asked::witness && witnessed(model, value))
            break;
        if (!runs(row, model, asked))
            continue;
        Proved proved = row.engine({image, size, budget, asked, model, value});
        // Asked for the witness of a value an engine's sound set rules
        // out, the engines after it can build none: the model says why at
        // once.
        const bool ruled_out =
            asked == Asked::witness && proved.set && !proved.set->contains(value);
        join(model, row, std::move(proved));
        if (ruled_out)
            break;
    }
    // What the model shows never disagrees with what it says: a witness of
    // a value its set rules out is left out.
    if (asked == Asked::whole)
        for (auto it = model.witnesses.begin(); it != model.witnesses.end();)
            it = model.values.contains(it->first) ? std::next(it) : model.witnesses.erase(it);
    return model;
}

const OwnSet *Model::own_set(const std::string &engine) const
{
    const auto found = own.find(engine);
    return found == own.end() ? nullptr : &found->second;
}

std::optional<Schedule> witness_of(const Model &model, long long value, bool checked,
                                   const Cancellation &cancel)
{
    if (const auto found = model.witnesses.find(value); found != model.witnesses.end())
        return found->second;
    for (const auto &builder : model.builders)
        if (auto built = builder->witness(value, checked, cancel))
            return built;
    return std::nullopt;
}

std::optional<Schedule> quick_witness(const Image &image, const Size &size, long long value,
                                      bool checked, std::vector<long long> *results,
                                      const Cancellation &cancel,
                                      std::optional<ValueSet> *ruled_out)
{
    const Model model =
        assemble(image, size, limits.state_budget.stopped_by(cancel), Asked::witness, value);
    auto schedule = witness_of(model, value, checked, cancel);
    if (schedule && results)
        *results = results_along(model, *schedule);
    // Without a witness, the set the engines that ran proved says why,
    // where it rules the value out.
    if (!schedule && ruled_out && !model.values.contains(value))
        *ruled_out = model.values;
    return schedule;
}

} // namespace racelab
