// The one loop that runs a program's workers, step by step, in an order a
// chooser picks: the argument, the schedules tried at full size, the
// witnesses replayed and a worker alone all run through it, so that every
// run of the workers has a limit, stops where its cancellation token asks,
// and tells a worker that can never go on from one that finished.
#pragma once

#include "model/limits.hpp"
#include "model/model.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>

namespace racelab {

// Whose step comes next: one order of the workers' steps.
class Chooser {
  public:
    virtual ~Chooser() = default;
    // The worker whose step comes next, or none where the order is
    // complete. A worker that cannot take a step (it finished, it waits for
    // a lock, there is no such worker) ends the run as blocked.
    virtual std::optional<std::size_t> next(const Machine &machine) = 0;
    // What the next choices depend on besides the machine's state: where a
    // state comes round again with the same mark, nothing having changed
    // in between, the order goes on for ever. None where the order is
    // bounded anyway and there is nothing to watch for.
    virtual std::optional<std::size_t> mark() const
    {
        return 0;
    }
};

// Each worker from the start to its end, in creation order: every worker
// runs alone, from what the earlier ones left.
class CreationOrder : public Chooser {
  public:
    std::optional<std::size_t> next(const Machine &machine) override;
};

// The workers from the last created to the first, each step taken by the
// last that can take one.
class ReverseOrder : public Chooser {
  public:
    std::optional<std::size_t> next(const Machine &machine) override;
};

// The lost update: worker 0 takes its first step (its first load), every
// other worker runs to its end, then worker 0 finishes, storing what it
// loaded at the start.
class LostUpdate : public Chooser {
  public:
    std::optional<std::size_t> next(const Machine &machine) override;
    std::optional<std::size_t> mark() const override;

  private:
    bool started_ = false;
};

// One step of each worker in turn.
class RoundRobin : public Chooser {
  public:
    std::optional<std::size_t> next(const Machine &machine) override;
    std::optional<std::size_t> mark() const override;

  private:
    std::size_t turn_ = 0;
};

// A schedule, step for step, from where the machine is.
class ReplayOrder : public Chooser {
  public:
    explicit ReplayOrder(std::span<const std::pair<std::size_t, std::size_t>> schedule)
        : schedule_(schedule)
    {
    }
    std::optional<std::size_t> next(const Machine &machine) override;
    std::optional<std::size_t> mark() const override;

  private:
    std::span<const std::pair<std::size_t, std::size_t>> schedule_;
    std::size_t entry_ = 0, taken_ = 0; // steps taken of the entry
};

// One worker alone, to its end or for its first `most` steps.
class SoloOrder : public Chooser {
  public:
    SoloOrder(std::size_t worker, std::size_t most = limits.most_steps)
        : worker_(worker), most_(most)
    {
    }
    std::optional<std::size_t> next(const Machine &machine) override;

  private:
    std::size_t worker_, most_, taken_ = 0;
};

// How a run of the workers ended.
enum class Ending {
    complete,   // the chooser asked for no more steps
    blocked,    // the worker it chose could take no step
    looping,    // a state came round again while it only waited: it would go on for ever
    step_limit, // it ran out of steps before the chooser was done
};

struct DrivenRun {
    Ending ending = Ending::complete;
    std::size_t worker = 0;   // the worker that moved last, or could not
    std::optional<Step> last; // the step that came round again, when looping
    std::size_t steps = 0;
    Schedule schedule; // the steps taken
};

// Called after each step, with the machine as the step left it.
using StepSeen = std::function<void(std::size_t worker, const Step &step, const Machine &machine)>;

// Runs the workers on `machine` in the order `chooser` picks, at most
// `most_steps` steps. Throws ModelInterrupted where `cancel` asks to stop.
DrivenRun drive(Machine &machine, Chooser &chooser, const StepSeen &seen = {},
                std::size_t most_steps = limits.most_steps, const Cancellation &cancel = {});

// Adds `steps` steps of `worker` to a schedule, joining a run of the same
// worker.
void append(Schedule &schedule, std::size_t worker, std::size_t steps = 1);

// The workers one after another in creation order, each from what the
// ones before it left, taken side by side: each worker's run alone from the
// start says how it changes the result; each is then run alone from the
// shared part the ones before it would leave, and must leave the next
// one's, so that together they are the run in order, step for step (as
// witness_replay.cpp argues). None where one does not: a worker whose steps
// depend on what it reads, or that leaves a lock held or waits. Where the
// run from the start says it ends elsewhere than `ending_at`, it is not
// taken: only its end is given, as those runs say it. The runs stop where
// `cancel` asks.
struct InOrder {
    Schedule schedule;              // empty where it is not taken
    std::vector<long long> results; // after each worker
    long long end = 0;              // as the program prints it
    std::size_t steps = 0;          // of the runs from the start, in all
};
std::optional<InOrder> in_order_side_by_side(const Image &image, const Size &size,
                                             std::optional<long long> ending_at = std::nullopt,
                                             const Cancellation &cancel = {});

// The error for a worker alone that could not finish: it waits for ever,
// comes round to the same state for ever, or outran the steps.
NoProgress no_progress(const Build &build, const DrivenRun &drive);

// One worker alone from the start, with the result variable preset: its
// first `most` steps, in order. Throws NoProgress when it waits for ever or
// goes round for ever.
std::vector<Step> solo(const Image &image, const Size &size, std::size_t worker, long long preset,
                       std::size_t most = limits.most_steps);

// Replays a schedule from the start; the final value, or none when the
// schedule does not fit the program (a worker asked for more steps than
// it has).
std::optional<long long> replay(const Image &image, const Size &size, const Schedule &schedule,
                                const Cancellation &cancel = {});

} // namespace racelab
