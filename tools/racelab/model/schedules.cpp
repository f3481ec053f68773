// Schedules tried where no search went: a few orders of the workers, each
// run from the start, whose ends are values a run can reach.
#include "base/beside.hpp"
#include "model/drive.hpp"
#include "model/engines.hpp"

#include <algorithm>
#include <future>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace racelab {

namespace {

// The steps an order tried may take: a few times the longest schedule the
// engines before found (the run in creation order, where the argument ran
// it). An order much longer than that has workers spinning while another
// holds what they wait for, round after round, which reaches no end the
// shorter orders do not and would take seconds where a lock is no lock
// the argument knows.
std::size_t steps_allowed(const Model &so_far)
{
    std::size_t longest = 0;
    for (const auto &[value, schedule] : so_far.witnesses)
        longest = std::max(
            longest, std::accumulate(schedule.begin(), schedule.end(), std::size_t{0},
                                     [](std::size_t n, auto entry) { return n + entry.second; }));
    if (longest == 0)
        return limits.most_steps;
    return std::min(limits.most_steps, limits.tried_steps_factor * longest);
}

// Runs the workers in `order` from the start; where they all finish within
// `most_steps`, the schedule is a witness of its value. A run that waits
// for ever, goes round for ever or runs out of steps shows nothing, and is
// left.
template <class Order>
std::optional<std::pair<long long, Schedule>> try_order(const EngineInput &input,
                                                        std::size_t most_steps)
{
    Machine machine(input.image, input.size);
    Order order;
    DrivenRun run = drive(machine, order, {}, most_steps, input.budget.cancel);
    if (run.ending != Ending::complete || !machine.all_done())
        return std::nullopt;
    return std::pair{machine.result(), std::move(run.schedule)};
}

} // namespace

Proved schedules_engine(const EngineInput &input)
{
    const std::size_t most_steps = steps_allowed(input.so_far);
    // Side by side; their witnesses are taken in this order, the first of
    // a value kept.
    std::vector<std::future<std::optional<std::pair<long long, Schedule>>>> tried;
    tried.push_back(beside(try_order<ReverseOrder>, std::cref(input), most_steps));
    tried.push_back(beside(try_order<LostUpdate>, std::cref(input), most_steps));
    tried.push_back(beside(try_order<RoundRobin>, std::cref(input), most_steps));
    Proved proved;
    for (auto &run : tried)
        if (auto witness = run.get())
            proved.witnesses.emplace(witness->first, std::move(witness->second));
    return proved;
}

} // namespace racelab
