// Schedules tried where no search went: a few orders of the workers, each
// run from the start, whose ends are values a run can reach.
#include "model/drive.hpp"
#include "model/engines.hpp"

namespace racelab {

namespace {

// Runs the workers in `order` from the start; where they all finish, the
// schedule is a witness of its value. A run that waits for ever, goes round
// for ever or runs out of steps shows nothing, and is left.
void try_order(const EngineInput &input, Chooser &&order, Proved &proved)
{
    Machine machine(input.image, input.size);
    DrivenRun run = drive(machine, order, {}, limits.most_steps, input.budget.cancel);
    if (run.ending == Ending::complete && machine.all_done())
        proved.witnesses.emplace(machine.result(), std::move(run.schedule));
}

} // namespace

Proved schedules_engine(const EngineInput &input)
{
    Proved proved;
    try_order(input, ReverseOrder(), proved);
    try_order(input, LostUpdate(), proved);
    try_order(input, RoundRobin(), proved);
    return proved;
}

} // namespace racelab
