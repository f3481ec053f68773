// Exploring a build at one size: exhaustively where the states fit the
// budget, otherwise by the argument, with schedules tried to show which
// values within its bounds are reached.
#include "base/beside.hpp"
#include "model/argument.hpp"
#include "model/chains.hpp"
#include "model/drive.hpp"
#include "model/search.hpp"

#include <fmt/core.h>

#include <future>

#include <future>

namespace racelab {

namespace {

// Runs the workers in `order` from the start; where they all finish, the
// schedule is a witness of its value. A run that waits for ever, goes round
// for ever or runs out of steps shows nothing, and is left.
void try_order(const Image &image, const Size &size, Chooser &&order, Model &model)
{
    Machine machine(image, size);
    Drive run = drive(machine, order);
    if (run.ending == Ending::complete && machine.all_done())
        model.witnesses.emplace(machine.result(), std::move(run.schedule));
}

// Schedules tried where no search went: each replayed, and its value kept
// as a witness. The argument's own run is in creation order; when it proved
// one value, that run shows it.
void try_schedules(const Image &image, const Size &size, Model &model)
{
    if (model.bounds_exact)
        return;
    try_order(image, size, ReverseOrder(), model);
    try_order(image, size, LostUpdate(), model);
    try_order(image, size, RoundRobin(), model);
}

// One pass of the first worker of each kind that changes something (the
// second where worker i adds i, since worker 0 adds nothing), from a start
// where a consumer acts.
std::vector<std::string> worker_steps(const Image &image, const Size &size)
{
    std::vector<std::string> lines;
    std::size_t first = 0; // of the kind
    for (std::size_t k = 0; k < image.build().worker_kinds.size(); k++) {
        const WorkerKind &kind = image.build().worker_kinds[k];
        const std::size_t w = first + (kind.index_argument && size.counts[k] > 1 ? 1 : 0);
        first += size.counts[k];
        const auto steps = solo(image, size, w, 5, limits.pass_steps_shown);
        std::string line = kind.routine + ":";
        // One pass of the loop: up to the first step's return.
        for (std::size_t i = 0; i < steps.size(); i++) {
            const Step &s = steps[i];
            if (i > 0 && s.address == steps[0].address && s.kind == steps[0].kind)
                break;
            line += fmt::format(" {} {};", step_name(s.kind), s.variable);
        }
        line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

} // namespace

Model explore(const Image &image, const Size &size, const SearchBudget &state_budget)
{
    Model model = argue(image, size);
    model.steps_of_worker = worker_steps(image, size);
    // The full sizes are far beyond any search: they are bounded by the
    // argument, and the schedules tried show which ends are reached.
    if (!model.full && search(image, size, state_budget, model)) {
        model.exhaustive = true;
        // Worked out beside the search, to be compared with what it found.
        work_out_chains(image, model);
        return model;
    }
    model.allowed.clear();
    if (model.budget_ran_out) {
        model.witnesses.clear();
        Model argued;
        bound(image, size, argued);
        model.witnesses = argued.witnesses;
    }
    work_out_chains(image, model);
    if (model.chains && model.chains->exact) {
        // Both ends of the exact set, each built from the workers' updates
        // and replayed, side by side.
        const long long lowest = model.chains->allowed.front().first;
        const long long highest = model.chains->allowed.back().second;
        auto high = beside([&] { return witness_of(image, model, highest); });
        auto low = witness_of(image, model, lowest);
        auto high_schedule = high.get();
        for (auto [end, schedule] : {std::pair{lowest, &low}, std::pair{highest, &high_schedule}})
            if (*schedule)
                model.witnesses[end] = std::move(**schedule);
        return model;
    }
    try_schedules(image, size, model);
    for (auto it = model.witnesses.begin(); it != model.witnesses.end();)
        it = model.allows(it->first) ? std::next(it) : model.witnesses.erase(it);
    return model;
}

} // namespace racelab
