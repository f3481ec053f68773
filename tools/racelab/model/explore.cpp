// Exploring a build at one size: exhaustively where the states fit the
// budget, otherwise by the argument, with schedules tried to show which
// values within its bounds are reached (the engines, model/engines.cpp).
#include "model/drive.hpp"
#include "model/engines.hpp"

#include <fmt/core.h>

namespace racelab {

namespace {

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

Model explore(const Image &image, const Size &size, const SearchBudget &budget)
{
    Model model = assemble(image, size, budget, Asked::whole);
    model.steps_of_worker = worker_steps(image, size);
    return model;
}

FoundSchedule find_schedule(const Image &image, const Size &size, long long value, bool checked,
                            const Cancellation &cancel)
{
    FoundSchedule found;
    std::optional<ValueSet> ruled_out;
    if (is_full_size(image.build(), size))
        found.schedule =
            quick_witness(image, size, value, checked, &found.results, cancel, &ruled_out);
    if (found.schedule)
        return found;
    if (ruled_out) {
        found.set = *ruled_out;
        return found;
    }
    found.model = explore(image, size, limits.state_budget.stopped_by(cancel));
    found.schedule = witness_of(found.model, value, checked, cancel);
    found.set = found.model.values;
    return found;
}

Model argue(const Image &image, const Size &size, const Cancellation &cancel)
{
    return assemble(image, size, limits.state_budget.stopped_by(cancel), Asked::argument);
}

} // namespace racelab
