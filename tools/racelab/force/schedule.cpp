// What the tracer follows: a schedule replayed on the model's Machine, run
// by run, into the instructions each worker executes and the value the
// shared variable must hold after each run.
#include "force/force.hpp"
#include "force/threads.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace racelab {

namespace {

// Each new thread is held by a breakpoint on every worker routine's entry,
// and each worker by one on every first step of its kind: both must fit the
// debug registers, which is known before the program starts.
void check_breakpoints_fit(const Image &image, const ForcedSchedule &forced)
{
    const std::size_t kinds = image.build().worker_kinds.size();
    if (kinds > breakpoint_slots)
        throw CannotForce(fmt::format("{}: {} routines of workers, more than the {} debug "
                                      "registers that hold a new thread at their entries",
                                      image.build().name, kinds, breakpoint_slots));
    std::vector<std::vector<std::uint64_t>> firsts(kinds);
    for (std::size_t w = 0; w < forced.executions.size(); w++) {
        if (forced.executions[w].empty())
            continue;
        auto &of_kind = firsts[forced.kinds[w]];
        const std::uint64_t first = forced.executions[w].front().address;
        if (std::find(of_kind.begin(), of_kind.end(), first) == of_kind.end())
            of_kind.push_back(first);
        if (of_kind.size() > breakpoint_slots)
            throw CannotForce(fmt::format("{}: the workers of {} take their first shared steps "
                                          "at more places than the {} debug registers",
                                          image.build().name,
                                          image.build().worker_kinds[forced.kinds[w]].routine,
                                          breakpoint_slots));
    }
}

// Where one worker's last step was, so that the next can be told apart from
// the second half of the same instruction.
struct LastStep {
    StepKind kind = StepKind::load;
    std::uint64_t address = 0;
    std::size_t run = 0;
    bool any = false;
};

// An unlocked read-modify-write of memory is one instruction that the model
// splits into its load and its store: the store comes next, from the same
// address.
bool second_half(const LastStep &last, const Step &step)
{
    return last.any && last.kind == StepKind::load && step.kind == StepKind::store &&
           last.address == step.address;
}

} // namespace

ForcedSchedule forced_schedule(const Image &image, const Size &size, const Schedule &schedule)
{
    Machine machine(image, size);
    ForcedSchedule forced;
    forced.executions.resize(machine.workers());
    for (std::size_t w = 0; w < machine.workers(); w++)
        forced.kinds.push_back(machine.kind_of(w));
    std::vector<LastStep> last(machine.workers());
    std::size_t number = 0; // of the schedule's steps, from 1
    for (const auto &[worker, steps] : schedule) {
        if (steps == 0)
            continue;
        if (worker >= machine.workers())
            throw CannotForce(fmt::format("step {}: the schedule names worker {}, but {} has {}",
                                          number + 1, worker, image.build().name,
                                          machine.workers()));
        auto &executions = forced.executions[worker];
        ForcedRun run{worker, executions.size(), 0, 0, {}, false, 0};
        for (std::size_t i = 0; i < steps; i++) {
            number++;
            if (machine.done(worker))
                throw CannotForce(fmt::format(
                    "step {}: the schedule asks worker {} for a step, but it has finished", number,
                    worker));
            if (!machine.enabled(worker))
                throw CannotForce(fmt::format("step {}: worker {} cannot take its next step ({})",
                                              number, worker, machine.pending(worker)));
            const Step step = machine.step(worker);
            if (second_half(last[worker], step)) {
                if (last[worker].run != forced.runs.size())
                    throw CannotForce(fmt::format(
                        "step {}: worker {}'s `{}` is one instruction, its load and its store two "
                        "steps of the model; the schedule switches between them, and a tracer "
                        "cannot stop inside an instruction",
                        number, worker, step.text));
                executions.back().steps++;
            } else {
                executions.push_back({step.address, 1});
            }
            last[worker] = {step.kind, step.address, forced.runs.size(), true};
            run.last_text = fmt::format("{} {}", step_name(step.kind), step.variable);
        }
        run.end = executions.size();
        run.last_step = number;
        run.finishes = machine.done(worker);
        run.expected = machine.result();
        forced.runs.push_back(run);
    }
    for (std::size_t w = 0; w < machine.workers(); w++)
        if (!machine.done(w))
            throw CannotForce(fmt::format(
                "the schedule ends after step {} with worker {} not finished", number, w));
    forced.final_value = machine.result();
    check_breakpoints_fit(image, forced);
    return forced;
}

std::string cannot_force(const Build &build)
{
    if (build.emulated())
        return fmt::format("{} runs under {}, whose debugging stub cannot hold some threads while "
                           "others run, so its schedule cannot be forced",
                           build.name, build.launcher.front());
    return {};
}

} // namespace racelab
