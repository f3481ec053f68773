// The one notation of schedules: read from what a person typed, printed from
// what the model found, and followed on the workers step by step.
#include "model/notation.hpp"
#include "base/number.hpp"
#include "model/drive.hpp"

#include <fmt/core.h>

#include <array>
#include <map>
#include <span>

namespace racelab {

// Position 0 stands for the whole text; items count from 1. For the text "0 1*0" the message
// reads: item 2, "1*0": an item takes at least 1 step.
ScheduleError::ScheduleError(std::size_t position, std::string_view item, const std::string &why)
    : std::runtime_error(position == 0 ? fmt::format("\"{}\": {}", item, why)
                                       : fmt::format("item {}, \"{}\": {}", position, item, why)),
      position(position)
{
}

namespace {

// Any run of these counts as one gap, so "0*2, 1" and "0*2 1" read the same.
constexpr std::string_view separators = " ,\t\n";

// Reads "2" as one step of worker 2, "2*3" as three steps, and "2*" as no count, meaning the rest
// of that worker. Whether the worker exists is not known here; follow checks it against the
// machine.
ScheduleItem parse_item(std::string_view item, std::size_t position)
{
    const auto refused = [&](const std::string &why) { return ScheduleError(position, item, why); };
    const std::size_t star = item.find('*');
    // Without a star the position is npos, and substr then takes the whole item as the worker's
    // number.
    const std::string_view number = item.substr(0, star);
    const NumberRead<std::size_t> worker = read_number<std::size_t>(number);
    // Asked before the missing value, so that a number too large to hold gets its own message and
    // not the one about the notation.
    if (worker.out_of_range)
        throw refused(fmt::format("{} is no worker's number", number));
    if (!worker.value)
        throw refused("not W, W*N or W*: a worker's number, then nothing, * and a count of "
                      "steps, or * alone");
    if (star == std::string_view::npos)
        return {*worker.value, 1, std::string(item)};
    const std::string_view count = item.substr(star + 1);
    if (count.empty())
        return {*worker.value, std::nullopt, std::string(item)};
    const NumberRead<std::size_t> steps = read_number<std::size_t>(count);
    if (!steps.value && !steps.out_of_range)
        throw refused(fmt::format("\"{}\" is not a count of steps", count));
    // The order matters: a count out of range may have no value to read, and the check above has
    // refused the other case without one. Past this line the value is there.
    if (steps.out_of_range || *steps.value > limits.most_steps)
        throw refused(fmt::format("{} steps is more than a run of the workers may take ({})", count,
                                  limits.most_steps));
    // follow relies on each item taking a step, as it refuses an item for a worker that has
    // already finished.
    if (*steps.value == 0)
        throw refused("an item takes at least 1 step");
    return {*worker.value, *steps.value, std::string(item)};
}

// Who holds each lock, as the steps taken say.
class LockHolders {
  public:
    void seen(std::size_t worker, const Step &step)
    {
        // Only a lock step that succeeded makes a holder; a failed attempt leaves the entry as it
        // was.
        if (step.kind == StepKind::lock && step.succeeded)
            holders_[std::string(step.variable)] = worker;
        else if (step.kind == StepKind::unlock)
            holders_.erase(std::string(step.variable));
    }
    // Why `worker`, not finished, cannot take its next step.
    std::string why_waiting(std::size_t worker) const
    {
        for (const auto &[lock, holder] : holders_)
            if (holder != worker)
                return fmt::format("worker {} waits for the lock {}, which worker {} holds", worker,
                                   lock, holder);
        return fmt::format("worker {} waits for a lock another worker holds", worker);
    }

  private:
    // Keyed by the lock's name; a lock that nobody holds has no entry.
    std::map<std::string, std::size_t> holders_;
};

std::string steps_text(std::size_t steps)
{
    return fmt::format("{} step{}", steps, steps == 1 ? "" : "s");
}

// Why a run of `worker` alone stopped short, from how it ended.
std::string why_stopped(const DrivenRun &run, std::size_t worker, const LockHolders &locks)
{
    // `last` is read only for a looping run, which has taken at least the step that repeats.
    switch (run.ending) {
    case Ending::looping:
        return run.last->kind == StepKind::cas
                   ? fmt::format("worker {} would wait for ever: its compare-and-swap of {} "
                                 "fails again and again, with nothing else changing (a lock "
                                 "another worker holds)",
                                 worker, run.last->variable)
                   : fmt::format("worker {} would wait for ever: its {} of {} comes again and "
                                 "again, with nothing else changing",
                                 worker, step_name(run.last->kind), run.last->variable);
    case Ending::step_limit:
        return fmt::format("the schedule takes more steps than a run of the workers may ({})",
                           limits.most_steps);
    // follow asks only about runs that are not complete, so what arrives here is a blocked one,
    // explained by who holds the locks.
    case Ending::blocked:
    case Ending::complete:
        break;
    }
    return locks.why_waiting(worker);
}

// The workers left unfinished, run to their ends in creation order, each
// alone; one that cannot finish yet (it waits for a lock a later one holds)
// is tried again after the next has finished.
void finish_the_rest(Machine &machine, FollowedSchedule &followed, LockHolders &locks,
                     std::size_t &taken, const Cancellation &cancel)
{
    // Each round finishes one worker and then scans again from worker 0. If 0 waits for a lock
    // that 1 holds, the attempt with 0 is dropped, 1 runs to its end, and the next round finishes
    // 0, so the schedule gains 1 and then 0.
    while (!machine.all_done()) {
        bool moved = false;
        for (std::size_t w = 0; w < machine.workers() && !moved; w++) {
            if (machine.done(w))
                continue;
            // The attempt runs on copies of the machine and of the lock holders. A worker that
            // gets stuck halfway then leaves no trace, and its steps are not counted.
            Machine trial = machine;
            SoloOrder alone(w);
            LockHolders trial_locks = locks;
            const DrivenRun run = drive(
                trial, alone,
                [&](std::size_t worker, const Step &step, const Machine &) {
                    trial_locks.seen(worker, step);
                },
                limits.most_steps - taken, cancel);
            // Anything short of the worker's end drops the copies and moves on to the next worker.
            if (run.ending != Ending::complete || !trial.done(w))
                continue;
            // The machine, the holders, the step count and the schedule are taken over together;
            // with one left out, later attempts would start from a state that does not match the
            // schedule.
            machine = std::move(trial);
            locks = std::move(trial_locks);
            taken += run.steps;
            append(followed.complete, w, run.steps);
            followed.finished_after.push_back(w);
            moved = true;
        }
        // A full scan that finished nobody would repeat unchanged for ever, so it ends in an
        // error. It is no ScheduleError, since no single item is to blame.
        if (!moved)
            throw std::runtime_error("the workers the schedule left unfinished cannot finish: "
                                     "each waits for another");
    }
}

} // namespace

TypedSchedule TypedSchedule::parse(std::string_view text)
{
    TypedSchedule typed;
    std::size_t start = text.find_first_not_of(separators);
    while (start != std::string_view::npos) {
        // For the last item `end` may be npos: substr then stops at the end of the text, and the
        // search from npos finds nothing, which ends the loop.
        const std::size_t end = text.find_first_of(separators, start);
        const std::string_view item = text.substr(start, end - start);
        typed.items.push_back(parse_item(item, typed.items.size() + 1));
        start = text.find_first_not_of(separators, end);
    }
    // Reached for a text that is empty or holds only separators.
    if (typed.items.empty())
        throw ScheduleError(0, text,
                            "the schedule has no item: it names at least one worker (0* runs "
                            "worker 0 to its end)");
    return typed;
}

// Turns each worker's last entry into W*, which is right only for a schedule that runs every
// worker to its end. The entries (1, 4), (0, 3), (1, 2) become "1*4 0* 1*".
TypedSchedule TypedSchedule::of_complete(const Schedule &schedule)
{
    // Later entries overwrite earlier ones, which leaves the index of the last.
    std::map<std::size_t, std::size_t> last_run; // of each worker
    for (std::size_t i = 0; i < schedule.size(); i++)
        last_run[schedule[i].first] = i;
    TypedSchedule typed;
    for (std::size_t i = 0; i < schedule.size(); i++) {
        const auto [worker, steps] = schedule[i];
        typed.items.push_back(
            {worker, last_run[worker] == i ? std::nullopt : std::optional(steps), ""});
    }
    return typed;
}

// Writes the shortest form that parse_item reads back to the same worker and steps: one step as
// "2", three as "2*3", no count as "2*".
std::string ScheduleItem::text() const
{
    if (!steps)
        return fmt::format("{}*", worker);
    return *steps == 1 ? fmt::format("{}", worker) : fmt::format("{}*{}", worker, *steps);
}

std::string TypedSchedule::text() const
{
    std::string text;
    for (const ScheduleItem &item : items)
        text += (text.empty() ? "" : " ") + item.text();
    return text;
}

std::optional<std::string> replay_command(const Build &build, const Size &size,
                                          const Schedule &complete)
{
    const std::string text = TypedSchedule::of_complete(complete).text();
    // The limit applies to the schedule alone, not to the whole command around it.
    if (text.size() > limits.pasted_schedule)
        return std::nullopt;
    // The quotes keep the shell from splitting the schedule at its spaces. The size is named only
    // where it differs from the build's own.
    return fmt::format("racelab --schedule {}=\"{}\"{}", build.name, text,
                       is_full_size(build, size) ? "" : " --size " + size_argument(build, size));
}

namespace {

// Takes one item's steps on `machine`, as many as it asks for or all that
// is left of its worker, seeing who takes each lock.
DrivenRun take_item(Machine &machine, const ScheduleItem &item, LockHolders &locks,
                    std::size_t most_steps, const Cancellation &cancel)
{
    // The 0 is only a filler for an item without a count, where the order built from this entry is
    // not the one used.
    const std::array<std::pair<std::size_t, std::size_t>, 1> entry{
        std::pair{item.worker, item.steps.value_or(0)}};
    ReplayOrder counted(entry);
    SoloOrder rest(item.worker);
    // Both orders are built, and the reference picks one: the counted order for W and W*N, the
    // solo one for W*. The cast gives the two branches a common type.
    Chooser &order = item.steps ? static_cast<Chooser &>(counted) : rest;
    return drive(
        machine, order,
        [&](std::size_t worker, const Step &step, const Machine &) { locks.seen(worker, step); },
        most_steps, cancel);
}

} // namespace

// Runs the items in turn on one machine, so each starts where the one before stopped, then lets
// the unfinished workers finish. An item that cannot be followed to its end throws, and no partial
// result is returned.
FollowedSchedule follow(const Image &image, const Size &size, const TypedSchedule &typed,
                        const Cancellation &cancel)
{
    Machine machine(image, size);
    FollowedSchedule followed;
    LockHolders locks;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < typed.items.size(); i++) {
        const ScheduleItem &item = typed.items[i];
        const std::size_t w = item.worker;
        const auto refused = [&](const std::string &why) {
            return ScheduleError(i + 1, item.written.empty() ? item.text() : item.written, why);
        };
        // Must come before the machine is asked about `w`, which may be any number the person
        // typed.
        if (w >= machine.workers())
            throw refused(fmt::format("there is no worker {}: the workers are 0 to {}", w,
                                      machine.workers() - 1));
        if (machine.done(w))
            throw refused(fmt::format("worker {} has finished", w));
        // The step limit covers the whole schedule, so each item gets only what the earlier ones
        // left of it.
        const DrivenRun run = take_item(machine, item, locks, limits.most_steps - taken, cancel);
        taken += run.steps;
        // Records the steps really taken, so "0*" that ran 7 steps is kept with the count 7.
        append(followed.typed, w, run.steps);
        // The worker ended before its count was used up: "0*5" with 3 steps left says it finished
        // after 3 steps of the 5. Tested before the general case, which would blame a lock.
        if (run.ending == Ending::blocked && machine.done(w))
            throw refused(fmt::format("worker {} finished after {} of the {} asked for", w,
                                      steps_text(run.steps), *item.steps));
        // The steps taken are told first, except where there were none or the worker loops.
        if (run.ending != Ending::complete)
            throw refused(run.steps == 0 || run.ending == Ending::looping
                              ? why_stopped(run, w, locks)
                              : fmt::format("after {}, {}", steps_text(run.steps),
                                            why_stopped(run, w, locks)));
    }
    // From here the two part: `typed` stays as the person's own items ran, while `complete` also
    // gains the steps that finish the rest.
    followed.complete = followed.typed;
    finish_the_rest(machine, followed, locks, taken, cancel);
    // Read only once every worker is done, so it is the final result and not one from midway.
    followed.value = machine.result();
    return followed;
}

} // namespace racelab
