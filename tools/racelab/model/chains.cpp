// The final values of a program of chains of updates, and a schedule for
// each.
//
// Every value lies in the sums of changes along one chain: each update at
// most once, the first reading the start before anything was written (so
// it is a worker's first update, after a check that read the start too).
// Each of those values is then shown reachable by a schedule of a few long
// runs, built from what the workers' updates add:
//   - a holder, a worker whose check (if any) lets the start through, loads
//     the start for its first update and waits;
//   - every other worker makes the updates that are not to count: whatever
//     they write, the holder's store overwrites;
//   - the holder stores and makes the rest of its updates;
//   - every other worker makes its last updates, those that count.
// A worker with a check looks where the value lets it through: while the
// wasted updates are made, or just before its own that count.
#include "model/chains.hpp"
#include "base/beside.hpp"
#include "model/drive.hpp"
#include "model/engines.hpp"
#include "model/sizes.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace racelab {

namespace {

// A set of values from `base` on, one flag each.
struct ValueFlags {
    long long base = 0;
    std::vector<std::uint8_t> has;

    bool contains(long long v) const
    {
        return v >= base && v - base < static_cast<long long>(has.size()) && has[v - base] != 0;
    }
};

// Every value of `set` plus each of 0, c, 2c, ..., k c.
ValueFlags add_progression(const ValueFlags &set, long long c, long long k)
{
    if (c == 0 || k == 0)
        return set;
    const long long a = c < 0 ? -c : c;
    ValueFlags out;
    out.base = set.base + std::min(0LL, c * k);
    const long long in_size = static_cast<long long>(set.has.size());
    const long long size = in_size + a * k;
    out.has.assign(static_cast<std::size_t>(size), 0);
    // out[i] holds where one of in[i], in[i - a], ..., in[i - k a] does: a
    // window slid along each residue of a.
    for (long long r = 0; r < a && r < size; r++) {
        long long inside = 0;
        for (long long i = r; i < size; i += a) {
            if (i < in_size)
                inside += set.has[static_cast<std::size_t>(i)];
            if (const long long gone = i - (k + 1) * a; gone >= 0 && gone < in_size)
                inside -= set.has[static_cast<std::size_t>(gone)];
            out.has[static_cast<std::size_t>(i)] = inside > 0;
        }
    }
    return out;
}

// The sums of the workers' changes, each worker making from 0 to all of its
// updates, `fewer` of them making one fewer.
ValueFlags sums(const ChainProgram &p, long long from, const std::vector<std::size_t> &fewer = {})
{
    ValueFlags set{from, {1}};
    for (std::size_t w = 0; w < p.workers.size(); w++) {
        const long long k = static_cast<long long>(p.workers[w].updates) -
                            (std::count(fewer.begin(), fewer.end(), w) != 0 ? 1 : 0);
        set = add_progression(set, p.workers[w].change, k);
    }
    return set;
}

std::vector<Range> ranges_in(Range span, const std::function<bool(long long)> &keep)
{
    std::vector<Range> out;
    for (long long v = span.first; v <= span.second; v++) {
        if (!keep(v))
            continue;
        if (!out.empty() && out.back().second == v - 1)
            out.back().second = v;
        else
            out.push_back({v, v});
    }
    return out;
}

// The lowest and highest values the result can hold: the start plus every
// negative change, and plus every positive one.
Range span_of(const ChainProgram &p)
{
    Range span{p.start, p.start};
    // Past what a long long holds it is as far as one can say: too many
    // values to list.
    for (const ChainWorker &w : p.workers) {
        long long &side = w.change < 0 ? span.first : span.second;
        long long change = 0;
        if (__builtin_mul_overflow(w.change, static_cast<long long>(w.updates), &change) ||
            __builtin_add_overflow(side, change, &side))
            side = w.change < 0 ? std::numeric_limits<long long>::min()
                                : std::numeric_limits<long long>::max();
    }
    return span;
}

// The program without the updates of workers whose check lets through none
// of the values the result can hold, and, in `never`, why they make none.
ChainProgram without_stopped(const ChainProgram &program, std::string &never)
{
    ChainProgram p = program;
    for (bool changed = true; changed;) {
        changed = false;
        const Range span = span_of(p);
        for (ChainWorker &w : p.workers)
            if (w.passes && w.updates > 0 &&
                (w.passes->second < span.first || w.passes->first > span.second)) {
                never = fmt::format(" ({}'s check lets only {}..{} through, and the result only "
                                    "ever holds {}..{}: it writes nothing)",
                                    w.routine, w.passes->first, w.passes->second, span.first,
                                    span.second);
                w.updates = 0;
                changed = true;
            }
    }
    return p;
}

// The values every chain can end at: each sum that starts with one first
// writer's first update.
ValueFlags chain_ends(const ChainProgram &p, const ValueFlags &every_sum)
{
    ValueFlags ends{every_sum.base, std::vector<std::uint8_t>(every_sum.has.size(), 0)};
    const auto add = [&](const ValueFlags &some, long long shift) {
        for (std::size_t i = 0; i < some.has.size(); i++)
            if (some.has[i] != 0)
                ends.has[static_cast<std::size_t>(some.base + shift + static_cast<long long>(i) -
                                                  ends.base)] = 1;
    };
    if (p.nothing_written())
        add(ValueFlags{p.start, {1}}, 0);
    for (const std::size_t f : p.first_writers()) {
        add(sums(p, p.start, {f}), p.workers[f].change);
        if (ends.has == every_sum.has)
            break;
    }
    return ends;
}

std::string changes_text(const ChainProgram &p)
{
    std::map<long long, std::set<std::string>> by_change;
    for (const ChainWorker &w : p.workers)
        if (w.updates > 0)
            by_change[w.change].insert(w.routine);
    std::string text;
    for (const auto &[change, routines] : by_change)
        text += fmt::format("{}{:+}", text.empty() ? "" : ", ", change);
    return text;
}

std::string joined(const std::set<std::string> &names, const char *between)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : between) + name;
    return text;
}

// What a check lets through, as a reader says it: "5 or more".
std::string passes_text(const ChainProgram &p, const Range &passes)
{
    if (passes.second == p.type.second)
        return fmt::format("{} or more", passes.first);
    if (passes.first == p.type.first)
        return fmt::format("{} or less", passes.second);
    return fmt::format("only {}..{}", passes.first, passes.second);
}

// Why no chain starts as one ending at these values would have to, in words
// a reader who has not seen the argument follows.
std::string first_write_reason(const ChainProgram &p)
{
    const std::string line = fmt::format("the final value is the start, {}, changed by a line of "
                                         "updates, each made from what the one before it stored",
                                         p.start);
    std::set<std::string> checked, first;
    std::string checks;
    for (const ChainWorker &w : p.workers)
        if (w.updates > 0 && !w.admits(p.start) && checked.insert(w.routine).second)
            checks += fmt::format("{}{}'s check lets {} through", checks.empty() ? "" : "; ",
                                  w.routine, passes_text(p, *w.passes));
    if (checked.empty())
        return line + ", the first of them some worker's first update: no such line ends here";
    for (const std::size_t f : p.first_writers())
        first.insert(p.workers[f].routine);
    const std::string text = fmt::format(
        "{}; the first of them loaded {}, before anything was stored, so it is none of {}'s "
        "updates: the check before each would have read {} too ({})",
        line, p.start, joined(checked, "'s or "), p.start, checks);
    return text + (first.empty() ? fmt::format(": nothing is ever stored, and it stays {}", p.start)
                                 : fmt::format(", and no line that starts with an update of {} "
                                               "ends here",
                                               joined(first, " or ")));
}

// Which of the chain ends a schedule is built for, one flag each from the
// base of `ends`: millions of values, in slices side by side.
std::vector<std::uint8_t> reached_ends(const ChainProgram &p, const ValueFlags &ends)
{
    std::vector<std::uint8_t> reached(ends.has.size(), 0);
    const std::size_t slices = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t slice = (reached.size() + slices - 1) / slices;
    std::vector<std::future<void>> building;
    for (std::size_t from = 0; from < reached.size(); from += slice)
        building.push_back(beside([&, from] {
            ChainBuilder builder(p);
            for (std::size_t i = from; i < std::min(reached.size(), from + slice); i++)
                reached[i] =
                    ends.has[i] != 0 && builder.reaches(ends.base + static_cast<long long>(i));
        }));
    for (auto &b : building)
        b.get();
    return reached;
}

} // namespace

std::variant<ValueSet, std::string> chain_set(const ChainProgram &program)
{
    const Range span = span_of(program);
    long long width = 0;
    if (__builtin_sub_overflow(span.second, span.first, &width) || width >= limits.chain_values)
        return fmt::format("its chains can end at {} values or more: too many to list",
                           limits.chain_values);
    if (span.first < program.type.first || span.second > program.type.second)
        return std::string("a chain of updates could pass an end of the result's type");
    // A value read a part at a time is some write's value only while its
    // higher parts never change, as they do not between 0 and 2^32 - 1.
    if (program.in_parts && (span.first < 0 || span.second > 0xffffffffLL))
        return std::string("the result is read a part at a time, and its parts could tear");
    std::string never;
    const ChainProgram p = without_stopped(program, never);
    const ValueFlags every_sum = sums(p, p.start);
    const ValueFlags ends = chain_ends(p, every_sum);
    const std::vector<std::uint8_t> reached = reached_ends(p, ends);
    ValueSet set;
    set.bounds = span;
    set.by = SetBy::chains;
    set.allowed = ranges_in(span, [&](long long v) {
        return ends.contains(v) && reached[static_cast<std::size_t>(v - ends.base)] != 0;
    });
    set.unknown = ranges_in(
        span, [&](long long v) { return ends.contains(v) && !in_ranges(set.allowed, v); });
    for (const Range &r : ranges_in(span, [&](long long v) { return !every_sum.contains(v); }))
        set.excluded.push_back(
            {r, fmt::format("no updates add up to it: each adds {}{}", changes_text(p), never)});
    for (const Range &r :
         ranges_in(span, [&](long long v) { return every_sum.contains(v) && !ends.contains(v); }))
        set.excluded.push_back({r, first_write_reason(p)});
    std::sort(set.excluded.begin(), set.excluded.end(),
              [](const Excluded &a, const Excluded &b) { return a.values < b.values; });
    set.exact = set.unknown.empty();
    return set;
}

std::vector<std::size_t> ChainProgram::first_writers() const
{
    std::vector<std::size_t> out;
    std::set<std::tuple<long long, std::size_t, std::optional<Range>>> seen;
    for (std::size_t w = 0; w < workers.size(); w++) {
        const ChainWorker &worker = workers[w];
        if (worker.updates > 0 && worker.admits(start) &&
            seen.insert({worker.change, worker.updates, worker.passes}).second)
            out.push_back(w);
    }
    std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
        return std::llabs(workers[a].change) < std::llabs(workers[b].change);
    });
    return out;
}

bool ChainProgram::nothing_written() const
{
    return std::all_of(workers.begin(), workers.end(),
                       [&](const ChainWorker &w) { return w.updates == 0 || !w.admits(start); });
}

namespace {

// The schedules built from the workers' updates, for the values of the
// chains' set where it is listed, otherwise for any asked.
class ChainWitnesses : public WitnessBuilder {
  public:
    ChainWitnesses(const Image &image, const Size &size,
                   std::shared_ptr<const ChainProgram> program, std::optional<ValueSet> set)
        : image_(image), size_(size), program_(std::move(program)), set_(std::move(set))
    {
    }
    std::optional<Schedule> witness(long long value, bool checked,
                                    const Cancellation &cancel) const override
    {
        if (set_ && !set_->reached(value))
            return std::nullopt;
        return checked ? checked_witness(image_, size_, *program_, value, cancel)
                       : ChainBuilder(*program_).witness(value);
    }
    std::vector<long long> results_along(const Schedule &schedule) const override
    {
        return program_->results_along(schedule);
    }

  private:
    const Image &image_;
    Size size_;
    std::shared_ptr<const ChainProgram> program_;
    std::optional<ValueSet> set_;
};

} // namespace

Proved chains_engine(const EngineInput &input)
{
    Proved proved;
    auto read =
        read_chains(input.image, input.size, input.so_far.worker_paths, input.budget.cancel);
    if (const auto *why = std::get_if<std::string>(&read)) {
        proved.why_not = *why;
        return proved;
    }
    auto program = std::make_shared<const ChainProgram>(std::move(std::get<ChainProgram>(read)));
    // One value's schedule is built at once; the set is listed only by
    // building every value's.
    if (input.asked == Asked::witness) {
        proved.builder =
            std::make_shared<const ChainWitnesses>(input.image, input.size, program, std::nullopt);
        return proved;
    }
    auto set = chain_set(*program);
    if (const auto *why = std::get_if<std::string>(&set)) {
        proved.why_not = *why;
        return proved;
    }
    proved.set = std::move(std::get<ValueSet>(set));
    // Where no search found every value, both ends of the exact set, each
    // built from the workers' updates and replayed, side by side; the
    // verdicts need none.
    if (proved.set->exact && !input.so_far.values.exact && input.asked == Asked::whole) {
        const long long lowest = proved.set->allowed.front().first;
        const long long highest = proved.set->allowed.back().second;
        const auto built = [&](long long value) {
            if (const auto found = input.so_far.witnesses.find(value);
                found != input.so_far.witnesses.end())
                return std::optional(found->second);
            return checked_witness(input.image, input.size, *program, value, input.budget.cancel);
        };
        auto high = beside(built, highest);
        auto low = built(lowest);
        auto high_schedule = high.get();
        for (auto [end, schedule] : {std::pair{lowest, &low}, std::pair{highest, &high_schedule}})
            if (*schedule)
                proved.witnesses[end] = std::move(**schedule);
    }
    proved.builder =
        std::make_shared<const ChainWitnesses>(input.image, input.size, program, proved.set);
    return proved;
}

Model full_size_set(const Image &image, const Cancellation &cancel)
{
    return assemble(image, full_size(image.build()), limits.state_budget.stopped_by(cancel),
                    Asked::set);
}

std::optional<Schedule> checked_witness(const Image &image, const Size &size,
                                        const ChainProgram &program, long long value,
                                        const Cancellation &cancel)
{
    auto schedule = ChainBuilder(program).witness(value);
    if (!schedule)
        return schedule;
    // The updates' account of the schedule, checked against the workers'
    // own code.
    if (const auto ends = replay(image, size, *schedule, cancel); ends != value)
        throw std::runtime_error(fmt::format(
            "the schedule built for {} from the workers' updates ends at {}: the model misreads "
            "their code",
            value, ends ? fmt::format("{}", *ends) : std::string("no end")));
    return schedule;
}

} // namespace racelab
