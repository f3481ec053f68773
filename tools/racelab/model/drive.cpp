// The driver of every run of the workers, the orders it runs them in, and
// the two runs the lab asks for by name: a schedule replayed, and a worker
// alone.
#include "model/drive.hpp"
#include "base/beside.hpp"
#include "base/build.hpp"

#include <fmt/core.h>

#include <future>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace racelab {

namespace {

// The first worker, in the order `at` gives, that can take a step; where
// none can, the first that has not finished, so that the run ends blocked.
template <typename Order> std::size_t first_able(const Machine &machine, Order at)
{
    const std::size_t n = machine.workers();
    for (std::size_t i = 0; i < n; i++)
        if (machine.enabled(at(i)))
            return at(i);
    for (std::size_t i = 0; i < n; i++)
        if (!machine.done(at(i)))
            return at(i);
    return 0;
}

// A step of waiting: a load, or a compare-and-swap, a test-and-set or a
// trylock that fails. A run that is stuck takes only these; a write, even of
// the value that was there (as worker 0's additions of 0), is a run that
// goes on.
bool waits(const Step &step)
{
    return step.kind == StepKind::load || step.fails();
}

// Watches a run for a state that comes round again while its steps only
// wait: then, the machine and the chooser being what they were, it goes
// round for ever. The watch begins after a long stretch of waiting, and
// compares each state with one kept at growing distances (Brent's way), so
// that it finds a cycle of any length holding one state. The key folds
// workers of one kind in the same local state: where one worker moves, as
// in every run whose end is reported as an error, equal keys are equal
// states; a schedule tried that is taken for looping is only left out.
class LoopWatch {
  public:
    bool looping(const Machine &machine, const Step &step, std::optional<std::size_t> mark)
    {
        if (!mark || !waits(step)) {
            waited_ = 0;
            kept_.reset();
            return false;
        }
        if (++waited_ <= limits.waiting_steps_unwatched)
            return false;
        std::string key = machine.key();
        if (kept_ && kept_->first == key && kept_->second == *mark)
            return true;
        if (!kept_ || ++since_kept_ == distance_) {
            distance_ = kept_ ? 2 * distance_ : 1;
            kept_.emplace(std::move(key), *mark);
            since_kept_ = 0;
        }
        return false;
    }

  private:
    std::size_t waited_ = 0; // steps in a row that only waited
    std::optional<std::pair<std::string, std::size_t>> kept_;
    std::size_t since_kept_ = 0, distance_ = 1;
};

} // namespace

std::optional<std::size_t> CreationOrder::next(const Machine &machine)
{
    for (std::size_t w = 0; w < machine.workers(); w++)
        if (!machine.done(w))
            return w;
    return std::nullopt;
}

std::optional<std::size_t> ReverseOrder::next(const Machine &machine)
{
    if (machine.all_done())
        return std::nullopt;
    const std::size_t n = machine.workers();
    return first_able(machine, [n](std::size_t i) { return n - 1 - i; });
}

std::optional<std::size_t> LostUpdate::next(const Machine &machine)
{
    if (machine.all_done())
        return std::nullopt;
    if (!started_) {
        started_ = true;
        return 0;
    }
    const std::size_t n = machine.workers();
    return first_able(machine, [n](std::size_t i) { return i + 1 == n ? 0 : i + 1; });
}

std::optional<std::size_t> LostUpdate::mark() const
{
    return started_ ? 1 : 0;
}

std::optional<std::size_t> RoundRobin::next(const Machine &machine)
{
    if (machine.all_done())
        return std::nullopt;
    const std::size_t n = machine.workers();
    const std::size_t w = first_able(machine, [&](std::size_t i) { return (turn_ + i) % n; });
    turn_ = w + 1;
    return w;
}

std::optional<std::size_t> RoundRobin::mark() const
{
    return turn_;
}

std::optional<std::size_t> ReplayOrder::next(const Machine &machine)
{
    for (; entry_ < schedule_.size(); entry_++, taken_ = 0) {
        const auto [worker, steps] = schedule_[entry_];
        if (worker >= machine.workers())
            return worker; // not a worker of this program: blocked
        if (taken_ < steps) {
            taken_++;
            return worker;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> ReplayOrder::mark() const
{
    return std::nullopt;
}

std::optional<std::size_t> SoloOrder::next(const Machine &machine)
{
    if (worker_ < machine.workers() && (machine.done(worker_) || taken_ == most_))
        return std::nullopt;
    taken_++;
    return worker_;
}

void append(Schedule &schedule, std::size_t worker, std::size_t steps)
{
    if (steps == 0)
        return;
    if (!schedule.empty() && schedule.back().first == worker)
        schedule.back().second += steps;
    else
        schedule.emplace_back(worker, steps);
}

DrivenRun drive(Machine &machine, Chooser &chooser, const StepSeen &seen, std::size_t most_steps,
                const Cancellation &cancel)
{
    DrivenRun run;
    LoopWatch watch;
    for (;;) {
        if (const int signal = cancel.signal(); signal != 0)
            throw ModelInterrupted(signal);
        const std::optional<std::size_t> worker = chooser.next(machine);
        if (!worker)
            return run;
        run.worker = *worker;
        if (*worker >= machine.workers() || !machine.enabled(*worker)) {
            run.ending = Ending::blocked;
            return run;
        }
        if (run.steps == most_steps) {
            run.ending = Ending::step_limit;
            return run;
        }
        const Step step = machine.step(*worker);
        run.steps++;
        append(run.schedule, *worker);
        if (seen)
            seen(*worker, step, machine);
        if (watch.looping(machine, step, chooser.mark())) {
            run.ending = Ending::looping;
            run.last = step;
            return run;
        }
    }
}

ModelInterrupted::ModelInterrupted(int signal)
    : std::runtime_error(fmt::format("interrupted by signal {}", signal)), signal(signal)
{
}

NoProgress no_progress(const Build &build, const DrivenRun &run)
{
    std::string why;
    switch (run.ending) {
    case Ending::blocked:
        why = "waits for ever";
        break;
    case Ending::looping:
        why = run.last->kind == StepKind::cas
                  ? fmt::format("makes no progress: its compare-and-swap of {} fails again and "
                                "again, with nothing else changing",
                                run.last->variable)
                  : fmt::format("makes no progress: its {} of {} comes again and again, with "
                                "nothing else changing",
                                step_name(run.last->kind), run.last->variable);
        break;
    case Ending::step_limit:
        why = fmt::format("does not finish within {} steps", run.steps);
        break;
    case Ending::complete:
        why = "finished";
        break;
    }
    return NoProgress(fmt::format("{}: worker {} alone {}", build.name, run.worker, why),
                      run.worker);
}

std::optional<long long> replay(const Image &image, const Size &size, const Schedule &schedule,
                                const Cancellation &cancel)
{
    Machine machine(image, size);
    ReplayOrder order(schedule);
    if (drive(machine, order, {}, limits.most_steps, cancel).ending != Ending::complete ||
        !machine.all_done())
        return std::nullopt;
    return machine.result();
}

std::vector<Step> solo(const Image &image, const Size &size, std::size_t worker, long long preset,
                       std::size_t most)
{
    Machine machine(image, size);
    machine.set_result(preset);
    std::vector<Step> steps;
    SoloOrder alone(worker, most);
    const DrivenRun run =
        drive(machine, alone,
              [&](std::size_t, const Step &step, const Machine &) { steps.push_back(step); });
    if (run.ending != Ending::complete)
        throw no_progress(image.build(), run);
    return steps;
}

namespace {

// Worker `w` alone to its end from `machine`: its steps, and the machine
// after them; none where it cannot finish.
std::optional<std::pair<std::size_t, Machine>> alone_to_end(Machine machine, std::size_t w,
                                                            const Cancellation &cancel)
{
    SoloOrder order(w);
    const DrivenRun run = drive(machine, order, {}, limits.most_steps, cancel);
    if (run.ending != Ending::complete || !machine.done(w) || run.steps == 0)
        return std::nullopt;
    return std::pair{run.steps, std::move(machine)};
}

// `each(w)` for every worker of `machine`, side by side; none where one
// gives none.
template <class Each>
auto for_each_worker(const Machine &machine, const Each &each)
    -> std::optional<std::vector<typename std::invoke_result_t<Each, std::size_t>::value_type>>
{
    std::vector<std::future<std::invoke_result_t<Each, std::size_t>>> runs;
    for (std::size_t w = 0; w < machine.workers(); w++)
        runs.push_back(beside(each, w));
    std::vector<typename std::invoke_result_t<Each, std::size_t>::value_type> all;
    bool complete = true;
    for (auto &run : runs) {
        auto got = run.get();
        complete = complete && got;
        if (got)
            all.push_back(std::move(*got));
    }
    return complete ? std::optional(std::move(all)) : std::nullopt;
}

} // namespace

std::optional<InOrder> in_order_side_by_side(const Image &image, const Size &size,
                                             std::optional<long long> ending_at,
                                             const Cancellation &cancel)
{
    const Machine start(image, size);
    if (start.workers() == 0)
        return std::nullopt;
    const auto from_start = for_each_worker(start, [&start, &cancel](std::size_t w) {
        auto run = alone_to_end(start, w, cancel);
        return run ? std::optional(std::pair{run->first, run->second.result() - start.result()})
                   : std::nullopt;
    });
    if (!from_start)
        return std::nullopt;
    InOrder in_order;
    long long value = start.result();
    for (const auto &[steps, change] : *from_start) {
        in_order.results.push_back(value += change);
        in_order.steps += steps;
    }
    Machine end = start;
    end.set_result(in_order.results.back());
    in_order.end = end.result();
    if (ending_at && *ending_at != in_order.end)
        return in_order;
    const auto steps = for_each_worker(start, [&](std::size_t w) -> std::optional<std::size_t> {
        Machine before = start, after = start;
        if (w > 0)
            before.set_result(in_order.results[w - 1]);
        after.set_result(in_order.results[w]);
        auto run = alone_to_end(before, w, cancel);
        if (!run || run->second.shared_part() != after.shared_part())
            return std::nullopt;
        return run->first;
    });
    if (!steps)
        return std::nullopt;
    for (std::size_t w = 0; w < steps->size(); w++)
        in_order.schedule.emplace_back(w, (*steps)[w]);
    return in_order;
}

} // namespace racelab
