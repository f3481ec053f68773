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

struct Row {
    Engine engine;
    Sizes sizes;
    Asked asked; // what the caller asks for, at least, for it to run
    Unless unless;
    Joins joins;
};

// In order: each sees what the ones above it proved.
constexpr Row engines[] = {
    // engine           sizes              asked            unless             joins
    {argument_engine, Sizes::any, Asked::argument, Unless::never, Joins::bounds},
    {search_engine, Sizes::below_full, Asked::whole, Unless::never, Joins::whole_set},
    {chains_engine, Sizes::any, Asked::set, Unless::one_value, Joins::within_bounds},
    {schedules_engine, Sizes::any, Asked::whole, Unless::exact, Joins::witnesses},
};

bool runs(const Row &row, const Model &model, Asked asked)
{
    if (row.sizes == Sizes::below_full && model.full)
        return false;
    if (static_cast<int>(asked) < static_cast<int>(row.asked))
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

void join(Model &model, Joins joins, Proved proved)
{
    switch (joins) {
    case Joins::bounds:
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
        model.chains = proved.set;
        model.chains_why_not = proved.why_not;
        model.chain_program = std::move(proved.chain_program);
        if (proved.set && !model.values.exact)
            narrow(model.values, *proved.set);
        replace_witnesses(model, proved);
        return;
    case Joins::witnesses:
        model.witnesses.merge(proved.witnesses);
        return;
    }
}

} // namespace

Model assemble(const Image &image, const Size &size, const SearchBudget &budget, Asked asked)
{
    Model model;
    model.build = &image.build();
    model.size = size;
    model.full = is_full_size(image.build(), size);
    for (const Row &row : engines)
        if (runs(row, model, asked))
            join(model, row.joins, row.engine({image, size, budget, asked, model}));
    // What the model shows never disagrees with what it says: a witness of
    // a value its set rules out is left out.
    if (asked == Asked::whole)
        for (auto it = model.witnesses.begin(); it != model.witnesses.end();)
            it = model.values.contains(it->first) ? std::next(it) : model.witnesses.erase(it);
    return model;
}

} // namespace racelab
