// A schedule for one final value of a program of chains of updates: which
// updates count, chosen from what each worker adds, and the runs that make
// exactly those count (the way of building them is told in chains.cpp).
#include "model/chains.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace racelab {

namespace {

// Which workers do what in a schedule built with one holder: the workers
// without a check, those that add first, and the checking ones by the kind
// of their updates.
struct Roles {
    std::size_t holder = 0;
    std::vector<std::size_t> adding, taking; // no check; change > 0, and <= 0
    std::vector<std::vector<std::size_t>> checking;
};

Roles roles_of(const ChainProgram &p, std::size_t holder)
{
    Roles roles;
    roles.holder = holder;
    std::map<std::tuple<long long, std::size_t, Range>, std::vector<std::size_t>> kinds;
    for (std::size_t w = 0; w < p.workers.size(); w++) {
        const ChainWorker &worker = p.workers[w];
        if (w == holder)
            continue;
        if (worker.passes)
            kinds[{worker.change, worker.updates, *worker.passes}].push_back(w);
        else
            (worker.change > 0 ? roles.adding : roles.taking).push_back(w);
    }
    for (auto &[kind, workers] : kinds)
        roles.checking.push_back(std::move(workers));
    // The greedy count of the updates that count goes from the largest
    // change down.
    const auto larger = [&](std::size_t a, std::size_t b) {
        return std::llabs(p.workers[a].change) > std::llabs(p.workers[b].change);
    };
    std::stable_sort(roles.adding.begin(), roles.adding.end(), larger);
    std::stable_sort(roles.taking.begin(), roles.taking.end(), larger);
    return roles;
}

// Where the updates that do not count are made: under the holder, which
// loaded the start and has not stored yet; or on top of the chain, while
// the last of the workers whose updates all count holds the load of its
// last update (so that they build on what the chain holds by then).
enum class Waste { under_holder, on_top };

// The runs of a choice, and the value each leaves, as the updates say: none
// where a worker's check would not let it through where it looks.
class Arrangement {
  public:
    Arrangement(const ChainProgram &p, const Roles &roles, const std::vector<std::size_t> &counted,
                Schedule *schedule)
        : program_(p), roles_(roles), counted_(counted), schedule_(schedule),
          done_(p.workers.size(), 0), finished_(p.workers.size(), 0)
    {
    }

    std::optional<long long> final_value(Waste where)
    {
        long long value = program_.start;
        const bool on_top = where == Waste::on_top;
        const std::size_t top = on_top ? top_holder() : roles_.holder;
        if (on_top && top != roles_.holder) {
            finish(roles_.holder, value);
            for (const auto *workers : {&roles_.adding, &roles_.taking})
                for (std::size_t w : *workers)
                    if (w != top && counted_[w] == program_.workers[w].updates)
                        finish(w, value);
        }
        // The holding worker loads for its first update, or on top for its
        // last.
        const ChainWorker &holding = program_.workers[top];
        const std::size_t before = on_top ? holding.updates - 1 : 0;
        run(top, holding.update_loaded[before]);
        value += holding.change * static_cast<long long>(before);
        const long long held = value;
        waste(roles_.adding, value);
        look(value);
        waste(roles_.taking, value);
        run(top, holding.passing_steps);
        finished_[top] = 1;
        value = held + holding.change * static_cast<long long>(holding.updates - before);
        for (std::size_t w : roles_.adding)
            finish(w, value);
        for (std::size_t w : to_look_) {
            if (!program_.workers[w].admits(value))
                return std::nullopt;
            finish(w, value);
        }
        for (std::size_t w : looked_)
            finish(w, value);
        for (std::size_t w : roles_.taking)
            finish(w, value);
        return value;
    }

  private:
    const ChainProgram &program_;
    const Roles &roles_;
    const std::vector<std::size_t> &counted_;
    Schedule *schedule_;
    std::vector<std::size_t> done_;
    std::vector<std::uint8_t> finished_;
    std::vector<std::size_t> looked_, to_look_;

    // The worker without a check whose updates all count and that adds
    // least, to hold on top of the others; the holder where none is.
    std::size_t top_holder() const
    {
        std::size_t top = roles_.holder;
        for (const auto *workers : {&roles_.adding, &roles_.taking})
            for (std::size_t w : *workers)
                if (counted_[w] == program_.workers[w].updates && program_.workers[w].updates > 0 &&
                    (top == roles_.holder ||
                     program_.workers[w].change < program_.workers[top].change))
                    top = w;
        return top;
    }

    // Worker `w` on to its `to`th step.
    void run(std::size_t w, std::size_t to)
    {
        if (to > done_[w] && schedule_ && !schedule_->empty() && schedule_->back().first == w)
            schedule_->back().second += to - done_[w];
        else if (to > done_[w] && schedule_)
            schedule_->emplace_back(w, to - done_[w]);
        done_[w] = std::max(done_[w], to);
    }

    // The updates that do not count, overwritten by the holding store.
    void waste(const std::vector<std::size_t> &workers, long long &value)
    {
        for (std::size_t w : workers)
            if (const std::size_t wasted = program_.workers[w].updates - counted_[w]; wasted > 0) {
                run(w, program_.workers[w].update_end[wasted - 1]);
                value += program_.workers[w].change * static_cast<long long>(wasted);
            }
    }

    // The checking workers whose updates count look now where they can, the
    // others just before their updates; those whose updates do not count
    // go to their ends, overwritten.
    void look(long long &value)
    {
        looked_.clear();
        to_look_.clear();
        for (const auto &kind : roles_.checking)
            for (std::size_t w : kind)
                if (counted_[w] > 0)
                    (program_.workers[w].admits(value) ? looked_ : to_look_).push_back(w);
        for (std::size_t w : looked_)
            run(w, program_.workers[w].check_steps);
        for (const auto &kind : roles_.checking)
            for (std::size_t w : kind)
                if (counted_[w] == 0) {
                    const ChainWorker &worker = program_.workers[w];
                    const bool through = worker.admits(value);
                    run(w, through ? worker.passing_steps : worker.failing_steps);
                    finished_[w] = 1;
                    if (through)
                        value += worker.change * static_cast<long long>(worker.updates);
                }
    }

    // The rest of a worker's updates, which count, to its end.
    void finish(std::size_t w, long long &value)
    {
        if (finished_[w] != 0)
            return;
        const ChainWorker &worker = program_.workers[w];
        run(w, worker.passing_steps);
        value += worker.change * static_cast<long long>(counted_[w]);
        finished_[w] = 1;
    }
};

} // namespace

std::vector<long long> ChainProgram::results_along(const Schedule &schedule) const
{
    // Of each worker: its steps taken, whether its check let it through,
    // its updates whose loads and whose stores it made, and what it loaded.
    struct Progress {
        std::size_t done = 0;
        std::optional<bool> through;
        std::size_t loads = 0, stores = 0;
        long long loaded = 0;
    };
    std::vector<Progress> progress(workers.size());
    std::vector<long long> results;
    long long value = start;
    for (const auto &[w, steps] : schedule) {
        const ChainWorker &worker = workers.at(w);
        Progress &p = progress[w];
        p.done += steps;
        if (worker.passes && !p.through && p.done >= worker.check_steps)
            p.through = worker.admits(value);
        while (p.through.value_or(true) && p.stores < worker.updates) {
            if (p.loads == p.stores && p.done >= worker.update_loaded[p.loads]) {
                p.loaded = value;
                p.loads++;
            } else if (p.loads > p.stores && p.done >= worker.update_end[p.stores]) {
                value = p.loaded + worker.change;
                p.stores++;
            } else {
                break;
            }
        }
        results.push_back(value);
    }
    return results;
}

struct ChainBuilder::HolderRoles {
    Roles roles;
};

ChainBuilder::ChainBuilder(const ChainProgram &program)
    : program_(program), counted_(program.workers.size(), 0)
{
    // The first writers are the holders: one of each kind, those that add
    // least first.
    for (std::size_t h : program_.first_writers())
        holder_roles_.push_back(HolderRoles{roles_of(program_, h)});
    nothing_written_ = program_.nothing_written();
}

ChainBuilder::~ChainBuilder() = default;

// Counts `needed` with the last updates of the workers without a check,
// those that add most first; false where they cannot.
bool ChainBuilder::count_unchecked(const HolderRoles &h, long long needed)
{
    for (const auto *workers : {&h.roles.adding, &h.roles.taking})
        for (std::size_t w : *workers) {
            const long long c = program_.workers[w].change;
            if (c == 0 || (c > 0) != (needed > 0)) {
                counted_[w] = 0;
                continue;
            }
            const long long k = std::min<long long>(
                static_cast<long long>(program_.workers[w].updates), needed / c);
            counted_[w] = static_cast<std::size_t>(k);
            needed -= k * c;
        }
    return needed == 0;
}

// Each way of choosing how many of each kind of checking worker count, the
// rest counted by the others; true with counted_ set where one reaches
// `value`.
bool ChainBuilder::choose_counted(const HolderRoles &h, long long value)
{
    const auto &kinds = h.roles.checking;
    std::size_t choices = 1;
    for (const auto &kind : kinds)
        choices = std::min(limits.chain_choices + 1, choices * (kind.size() + 1));
    if (choices > limits.chain_choices)
        return false;
    const std::size_t holder = h.roles.holder;
    for (std::size_t choice = 0; choice < choices; choice++) {
        counted_[holder] = program_.workers[holder].updates;
        long long needed = value - program_.start -
                           program_.workers[holder].change *
                               static_cast<long long>(program_.workers[holder].updates);
        std::size_t rest = choice;
        for (const auto &kind : kinds) {
            const std::size_t q = rest % (kind.size() + 1);
            rest /= kind.size() + 1;
            for (std::size_t i = 0; i < kind.size(); i++) {
                const ChainWorker &w = program_.workers[kind[i]];
                counted_[kind[i]] = i < q ? w.updates : 0;
                if (i < q)
                    needed -= w.change * static_cast<long long>(w.updates);
            }
        }
        if (!count_unchecked(h, needed))
            continue;
        for (const Waste where : {Waste::under_holder, Waste::on_top})
            if (Arrangement(program_, h.roles, counted_, nullptr).final_value(where) == value) {
                waste_on_top_ = where == Waste::on_top;
                return true;
            }
    }
    return false;
}

bool ChainBuilder::reaches(long long value)
{
    for (const HolderRoles &h : holder_roles_)
        if (choose_counted(h, value))
            return true;
    return value == program_.start && nothing_written_;
}

// The stops a tracer makes to hold workers between their updates: one for
// each update a worker makes before its run ends in the middle of its loop.
std::size_t ChainBuilder::stops() const
{
    std::size_t n = 0;
    for (std::size_t w = 0; w < program_.workers.size(); w++)
        if (counted_[w] > 0 && counted_[w] < program_.workers[w].updates)
            n += program_.workers[w].updates - counted_[w];
    return n;
}

// The same sum counted with as few updates wasted in the middle of a loop as
// can be found: for each set of the looping workers without a check that
// make any update, what they would add beyond the sum, taken away from
// their first updates, those that add most first.
void ChainBuilder::fewer_stops(const HolderRoles &h, long long value)
{
    std::vector<std::size_t> looping;
    for (std::size_t w : h.roles.adding)
        if (program_.workers[w].updates > 1)
            looping.push_back(w);
    if (looping.empty() || looping.size() > limits.chain_looping)
        return;
    long long sum = 0;
    for (std::size_t w : looping)
        sum += program_.workers[w].change * static_cast<long long>(counted_[w]);
    const std::vector<std::size_t> chosen = counted_;
    std::vector<std::size_t> best = counted_;
    std::size_t fewest = stops();
    for (std::size_t set = 1; set < (std::size_t{1} << looping.size()); set++) {
        long long beyond = -sum;
        for (std::size_t i = 0; i < looping.size(); i++)
            if ((set >> i & 1) != 0)
                beyond += program_.workers[looping[i]].change *
                          static_cast<long long>(program_.workers[looping[i]].updates);
        if (beyond < 0)
            continue;
        counted_ = chosen;
        for (std::size_t i = 0; i < looping.size(); i++) {
            const ChainWorker &w = program_.workers[looping[i]];
            const long long wasted =
                (set >> i & 1) == 0
                    ? static_cast<long long>(w.updates)
                    : std::min<long long>(static_cast<long long>(w.updates), beyond / w.change);
            if ((set >> i & 1) != 0)
                beyond -= wasted * w.change;
            counted_[looping[i]] = w.updates - static_cast<std::size_t>(wasted);
        }
        if (beyond == 0 && stops() < fewest &&
            Arrangement(program_, h.roles, counted_, nullptr)
                    .final_value(waste_on_top_ ? Waste::on_top : Waste::under_holder) == value) {
            fewest = stops();
            best = counted_;
        }
    }
    counted_ = best;
}

std::optional<Schedule> ChainBuilder::witness(long long value)
{
    for (const HolderRoles &h : holder_roles_)
        if (choose_counted(h, value)) {
            fewer_stops(h, value);
            Schedule schedule;
            Arrangement(program_, h.roles, counted_, &schedule)
                .final_value(waste_on_top_ ? Waste::on_top : Waste::under_holder);
            return schedule;
        }
    if (value != program_.start || !nothing_written_)
        return std::nullopt;
    // Nothing written at all: each worker stops at its check in turn.
    Schedule schedule;
    for (std::size_t w = 0; w < program_.workers.size(); w++)
        if (const std::size_t n = program_.workers[w].passes ? program_.workers[w].failing_steps
                                                             : program_.workers[w].passing_steps)
            schedule.emplace_back(w, n);
    return schedule;
}

} // namespace racelab
