// The sound bound at any size. Every write to the result variable writes a
// value read from it by the same worker plus that worker's own change (the
// premise, proved for each worker over every path it can take, whatever
// its reads find: model/paths.cpp). Then the final value is the initial
// value plus the changes along one chain of writes, each write in it once:
// it lies between the initial value plus every worker's most negative
// changes and the initial value plus its most positive ones; and where a
// write's path checked the value it read (more than 4, before taking 5
// away), no write takes the result past what its check allows. When every
// write is indivisible (a locked read-modify-write, or a compare-and-swap
// that succeeded on the value it read), or when every access is made
// holding one lock that one worker at a time can take, with each write
// made in the section its read was made in, no change is ever lost: where
// every path of a worker changes the result by the same total, the final
// value is the initial value plus all of them.
//
// The argument's run of the workers one after another, in creation order,
// is kept as the first schedule witnessed.
#include "model/engines.hpp"

#include "base/beside.hpp"
#include "machine/cpu.hpp"
#include "model/drive.hpp"
#include "model/paths.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace racelab {

namespace {

// Whether the argument runs the workers one after another in creation
// order beside the paths it proves of each, and keeps that run as its
// first witness: a caller that has it already need not.
enum class FirstWitness { beside, none };

// What every worker's paths add up to.
struct Changes {
    long long lowest = 0, highest = 0, total = 0;
    bool proved = true, indivisible = true, same_totals = true;
    std::string why_not;
    std::optional<std::set<std::uint64_t>> locks; // held at every access by every path
    bool one_section = true;
    std::set<std::uint64_t> not_locks;
    // Every value the result takes is at least `floor` and at most
    // `ceiling` where it is not the start: see guarded_limits.
    long long floor = std::numeric_limits<long long>::max();
    long long ceiling = std::numeric_limits<long long>::min();
};

// The lowest and highest values of the result's type among raw `values`.
std::pair<long long, long long> extremes(const Values &values, const ResultType &type)
{
    long long low = std::numeric_limits<long long>::max();
    long long high = std::numeric_limits<long long>::min();
    for (const auto &[a, b] : values)
        for (const auto &[first, last] : type.values(a, b)) {
            low = std::min(low, first);
            high = std::max(high, last);
        }
    return {low, high};
}

// A write adds its change to a value the result held, which its path's
// checks confine: a value below (above) every earlier one is the start, or
// made by a write that takes away (adds) from a value its checks allow. So
// every value lies at or above the start or the least a check allows plus
// its change, whatever the order; and likewise below.
void guarded_limits(Changes &all, const WorkerPaths &followed, const ResultType &type, bool locked)
{
    const Values whole = {{0, type.mask()}};
    for (const WorkerPath &path : followed.paths)
        for (const ResultWrite &w : path.writes) {
            // The read it adds to, and where one lock guards every access,
            // the earlier reads it equals.
            std::set<std::size_t> reads = {w.read};
            for (auto at = path.same_reads.rbegin(); locked && at != path.same_reads.rend(); ++at)
                if (reads.contains(at->first))
                    reads.insert(at->second);
            Values allowed = whole;
            for (std::size_t g = 0; g < w.guards_before; g++)
                if (reads.contains(path.guards[g].read))
                    allowed = intersection(allowed, path.guards[g].values);
            if (allowed.empty())
                continue; // no value takes this path to this write
            const auto [low, high] = extremes(allowed, type);
            constexpr long long least = std::numeric_limits<long long>::min(),
                                most = std::numeric_limits<long long>::max();
            if (w.change < 0)
                all.floor = std::min(all.floor, low < least - w.change ? least : low + w.change);
            if (w.change > 0)
                all.ceiling =
                    std::max(all.ceiling, high > most - w.change ? most : high + w.change);
        }
}

void add(Changes &all, const WorkerPaths &followed)
{
    if (!followed.proved) {
        if (all.proved)
            all.why_not = followed.why_not;
        all.proved = false;
        return;
    }
    long long lowest = 0, highest = 0;
    for (std::size_t i = 0; i < followed.paths.size(); i++) {
        const WorkerPath &path = followed.paths[i];
        lowest = std::min(lowest, path.negative);
        highest = std::max(highest, path.positive);
        all.same_totals = all.same_totals && path.total == followed.paths.front().total;
        for (const ResultWrite &w : path.writes)
            all.indivisible = all.indivisible && w.indivisible;
        all.one_section = all.one_section && path.one_section;
        if (path.guarded_by && !all.locks)
            all.locks = path.guarded_by;
        else if (path.guarded_by)
            for (auto it = all.locks->begin(); it != all.locks->end();)
                it = path.guarded_by->contains(*it) ? std::next(it) : all.locks->erase(it);
    }
    const long long total = followed.paths.empty() ? 0 : followed.paths.front().total;
    if (__builtin_add_overflow(all.lowest, lowest, &all.lowest) ||
        __builtin_add_overflow(all.highest, highest, &all.highest) ||
        __builtin_add_overflow(all.total, total, &all.total)) {
        if (all.proved)
            all.why_not = "the changes can overflow the result";
        all.proved = false;
    }
    all.not_locks.insert(followed.not_locks.begin(), followed.not_locks.end());
}

// One lock held at every access of the result, by every path of every
// worker, and written only as a lock is taken and given back.
bool one_lock(const Changes &all)
{
    if (!all.locks || !all.one_section)
        return false;
    return std::any_of(all.locks->begin(), all.locks->end(),
                       [&](std::uint64_t l) { return !all.not_locks.contains(l); });
}

// The bounds the changes prove from `start`, and why: one value where no
// change is ever lost (the start plus all of them, wrapped as the result's
// type wraps), and every value the result's bytes can read as where
// nothing is proved.
ValueSet conclude(const ResultType &type, long long start, const Changes &all)
{
    if (!all.proved)
        return ValueSet::within(type.read_range(), false, "no bound proved: " + all.why_not);
    const bool locked = one_lock(all);
    if (all.same_totals && (all.indivisible || locked)) {
        const long long end = type.value(type.raw(start) + type.raw(all.total));
        long long unwrapped = 0;
        const bool wraps = __builtin_add_overflow(start, all.total, &unwrapped) || end != unwrapped;
        ValueSet one = ValueSet::exactly({end}, SetBy::argument);
        one.bounds_why = all.indivisible
                             ? "every write to the total is one read-modify-write or a "
                               "compare-and-swap that succeeds only on the value it read: none "
                               "is lost"
                             : "every access to the total is made while holding a lock that "
                               "one worker at a time can hold: the additions never interleave";
        if (wraps)
            one.bounds_why += fmt::format(", and the {}-byte total wraps at its end", type.bytes());
        return one;
    }
    const auto fits = [whole = type.read_range()](long long v) {
        return v >= whole.first && v <= whole.second;
    };
    long long low = 0, high = 0;
    if (__builtin_add_overflow(start, all.lowest, &low) ||
        __builtin_add_overflow(start, all.highest, &high) || !fits(low) || !fits(high))
        return ValueSet::within(type.read_range(), false,
                                "no bound proved: the changes can overflow the result");
    const Range bounds{std::max(low, std::min(start, all.floor)),
                       std::min(high, std::max(start, all.ceiling))};
    std::string why = "each store writes a value some worker loaded plus its own change, so the "
                      "result is the start plus the changes along one line of stores, each made "
                      "from what the one before it stored";
    if (bounds != Range{low, high})
        why += ", and no change takes it past what the checks before it allow";
    // Bounds that hold one value only: every run ends there.
    if (bounds.first == bounds.second) {
        ValueSet one = ValueSet::exactly({bounds.first}, SetBy::argument);
        one.bounds_why = std::move(why);
        return one;
    }
    return ValueSet::within(bounds, true, std::move(why));
}

// The run in creation order taken side by side, as the witness of its end,
// with what each worker leaves.
class InCreationOrder : public WitnessBuilder {
  public:
    explicit InCreationOrder(InOrder in_order) : in_order_(std::move(in_order)) {}
    std::optional<Schedule> witness(long long value, bool, const Cancellation &) const override
    {
        return value == in_order_.end ? std::optional(in_order_.schedule) : std::nullopt;
    }
    std::vector<long long> results_along(const Schedule &schedule) const override
    {
        return schedule == in_order_.schedule ? in_order_.results : std::vector<long long>{};
    }

  private:
    InOrder in_order_;
};

// The workers one after another in creation order, each run alone from
// what the earlier ones left; its end, where it has one.
std::pair<DrivenRun, std::optional<long long>> run_in_order(Machine machine,
                                                            const Cancellation &cancel)
{
    CreationOrder order;
    DrivenRun run = drive(machine, order, {}, limits.most_steps, cancel);
    const std::optional<long long> end =
        machine.all_done() ? std::optional(machine.result()) : std::nullopt;
    return {std::move(run), end};
}

// The sound bounds of the final value at `size` (one value where none of
// the workers' changes is lost), and why they hold, with what each worker
// does over every path; the run of the workers one after another, in
// creation order, is kept as a witness (`first` says when). Throws
// NoProgress for a worker that cannot finish, and ModelInterrupted where
// `cancel` asks to stop.
Proved bound(const Image &image, const Size &size, FirstWitness first, const Cancellation &cancel)
{
    const Build &build = image.build();
    const ResultType type = image.result_type();
    Machine machine(image, size);
    const long long start = machine.result();
    // Workers of one kind given the same argument take the same paths; the
    // others are followed side by side, each on its own (the machine and
    // the image are only read).
    std::map<std::pair<std::size_t, std::uint64_t>, std::future<WorkerPaths>> worker_paths;
    for (std::size_t w = 0; w < machine.workers(); w++) {
        const auto key = std::pair{machine.kind_of(w), machine.program().arguments[w]};
        if (!worker_paths.contains(key))
            worker_paths.emplace(
                key, beside([&machine, w, &cancel] { return follow_paths(machine, w, cancel); }));
    }
    // The run in creation order goes on beside them, on a copy.
    std::optional<std::future<std::pair<DrivenRun, std::optional<long long>>>> in_order;
    if (first == FirstWitness::beside)
        in_order = beside(run_in_order, machine, cancel);
    std::map<std::pair<std::size_t, std::uint64_t>, std::shared_ptr<const WorkerPaths>> done;
    for (auto &[key, followed] : worker_paths)
        done.emplace(key, std::make_shared<const WorkerPaths>(followed.get()));
    Changes all;
    Proved proved;
    for (std::size_t w = 0; w < machine.workers(); w++)
        proved.worker_paths.push_back(
            done.at(std::pair{machine.kind_of(w), machine.program().arguments[w]}));
    for (const auto &followed : proved.worker_paths)
        add(all, *followed);
    const bool locked = one_lock(all);
    for (const auto &followed : proved.worker_paths)
        guarded_limits(all, *followed, type, locked);
    proved.set = conclude(type, start, all);
    if (!in_order)
        return proved;
    auto [run, end] = in_order->get();
    if (run.ending != Ending::complete)
        throw no_progress(build, run);
    if (end)
        proved.witnesses.emplace(*end, std::move(run.schedule));
    return proved;
}

} // namespace

Proved argument_engine(const EngineInput &input)
{
    FirstWitness first = FirstWitness::beside;
    if (input.asked == Asked::witness) {
        // The run in creation order first: where each worker's run alone
        // can be taken side by side, it costs little, and it is every
        // build's witness of the value where no change is lost.
        auto in_order =
            in_order_side_by_side(input.image, input.size, input.value, input.budget.cancel);
        if (in_order && !in_order->schedule.empty()) {
            Proved proved;
            proved.witnesses.emplace(input.value, in_order->schedule);
            proved.builder = std::make_shared<const InCreationOrder>(std::move(*in_order));
            return proved;
        }
        // Where it says it ends elsewhere, the argument runs it in order
        // only where it is short (limits.hpp).
        if (in_order && in_order->steps > limits.short_in_order)
            first = FirstWitness::none;
    }
    return bound(input.image, input.size, first, input.budget.cancel);
}

} // namespace racelab
