// A schedule replayed for its witness: to read what each load is for, and
// to take and tell each run.
//
// A run of one worker takes nothing from the others but the shared part
// (the shared variables and the library's locks held) it starts from. So
// where the model says what the result is after each run, each worker's runs can
// be replayed alone, side by side, each from the part the run before it
// should have left; and where every run leaves exactly the part the next
// one is started from, the replay is the schedule's, step for step, by
// induction over its runs. Where one does not, or the model says nothing,
// the schedule is replayed in order on one machine.
#include "model/witness.hpp"

#include "base/beside.hpp"
#include "model/drive.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <set>
#include <stdexcept>

namespace racelab::witness {

namespace {

using Part = Machine::SharedPart;

// The loads of one worker not yet settled: whether the worker writes from
// one, or only looked at it, shows in its next access to the same bytes.
class LoadRoles {
  public:
    explicit LoadRoles(std::vector<LoadRole> &roles) : roles_(roles) {}

    void step(const Step &s)
    {
        const std::size_t index = roles_.size();
        roles_.push_back(LoadRole::none);
        if (s.kind == StepKind::lock || s.kind == StepKind::unlock)
            return;
        for (auto at = loaded_.begin(); at != loaded_.end();) {
            if (at->variable == s.variable && overlap(*at, s)) {
                settle(*at, s.kind == StepKind::load);
                at = loaded_.erase(at);
            } else {
                ++at;
            }
        }
        if (s.kind == StepKind::load)
            loaded_.push_back(
                {index, s.variable, s.offset, s.width, checked_.count(s.variable) != 0});
    }

    // The first of the worker's steps whose role may still change: every
    // step before it is settled.
    std::size_t first_unsettled() const
    {
        std::size_t first = roles_.size();
        for (const Loaded &l : loaded_)
            first = std::min(first, l.index);
        return first;
    }

    // A load the worker never went on from was only looked at.
    void finish()
    {
        for (const Loaded &l : loaded_)
            settle(l, true);
        loaded_.clear();
    }

  private:
    struct Loaded {
        std::size_t index;
        std::string_view variable;
        unsigned offset, width;
        bool after_check;
    };
    std::vector<LoadRole> &roles_;
    std::vector<Loaded> loaded_;
    std::set<std::string_view> checked_;

    static bool overlap(const Loaded &l, const Step &s)
    {
        return l.offset < s.offset + std::max(s.width, 1u) &&
               s.offset < l.offset + std::max(l.width, 1u);
    }

    void settle(const Loaded &l, bool check)
    {
        if (check) {
            roles_[l.index] = LoadRole::check;
            checked_.insert(l.variable);
            return;
        }
        if (l.after_check)
            roles_[l.index] = LoadRole::fresh;
        checked_.erase(l.variable);
    }
};

// The entries of the schedule a machine replays: all of them in order, or
// those of one worker, each started from the part the entry before it left.
struct Group {
    std::vector<std::size_t> entries;
    bool alone = false;
};

std::vector<Group> groups_of(const Schedule &schedule, const ScheduleReplay &replayed)
{
    if (replayed.parts.empty()) {
        Group all;
        for (std::size_t e = 0; e < schedule.size(); e++)
            all.entries.push_back(e);
        return {all};
    }
    std::map<std::size_t, Group> by_worker;
    for (std::size_t e = 0; e < schedule.size(); e++)
        by_worker[schedule[e].first].entries.push_back(e);
    std::vector<Group> groups;
    for (auto &[w, group] : by_worker) {
        group.alone = true;
        groups.push_back(std::move(group));
    }
    return groups;
}

// How a group's replay went: whole; stopped where a load stayed unsettled
// for too many steps to keep them all; or off the schedule, where a run
// alone left another part than the next one is started from, or did not
// fit it.
enum class GroupReplay { whole, too_far, off };

// Runs `each` on every group, side by side where there is more than one;
// the worst of what they give. Errors come out once every group is done.
template <class Each> GroupReplay for_each_group(const std::vector<Group> &groups, const Each &each)
{
    if (groups.size() == 1)
        return each(groups.front());
    std::vector<std::future<GroupReplay>> results;
    for (const Group &g : groups)
        results.push_back(beside([&each, &g] { return each(g); }));
    GroupReplay worst = GroupReplay::whole;
    std::exception_ptr error;
    for (auto &r : results) {
        try {
            worst = std::max(worst, r.get());
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
    return worst;
}

// The part each run of a group starts from: the one before it left.
void start_entry(Machine &machine, const Machine &start, const ScheduleReplay &replayed,
                 const Group &group, std::size_t entry)
{
    if (group.alone)
        machine.set_shared_part(entry == 0 ? start.shared_part() : replayed.parts[entry - 1]);
}

// Reads the roles of the group's loads and each worker's first step.
GroupReplay read_group(const Machine &start, const Schedule &schedule, const Group &group,
                       ScheduleReplay &replayed)
{
    Machine machine = start;
    std::map<std::size_t, LoadRoles> roles;
    try {
        for (std::size_t e : group.entries) {
            const auto [w, steps] = schedule[e];
            start_entry(machine, start, replayed, group, e);
            LoadRoles &of_worker = roles.try_emplace(w, replayed.roles.at(w)).first->second;
            replay_run(
                machine, w, steps,
                [&](std::size_t, const Step &s, const Machine &) {
                    if (!replayed.first_step[w])
                        replayed.first_step[w] = std::make_pair(s.address, s.kind);
                    of_worker.step(s);
                },
                replayed.cancel);
            if (group.alone && machine.shared_part() != replayed.parts[e])
                return GroupReplay::off;
        }
    } catch (const std::logic_error &) {
        if (!group.alone)
            throw;
        return GroupReplay::off; // started from a part the schedule does not reach
    }
    for (auto &[w, r] : roles)
        r.finish();
    if (!group.alone)
        replayed.ends_at = machine.result();
    return GroupReplay::whole;
}

struct TooFar {};

// One worker's runs alone, read and told in one replay: each step is told
// once what its load is for is settled, which the worker's next access to
// the same bytes shows, a step or two later as a rule. Where a load stays
// unsettled for more than `most_untold` steps, it stops: those are read
// first and told after (read_group, take_runs).
GroupReplay read_and_tell(const Image &image, const Machine &start, const Schedule &schedule,
                          const Group &group, std::size_t most_untold, ScheduleReplay &replayed)
{
    const std::size_t w = schedule[group.entries.front()].first;
    Machine machine = start;
    LoadRoles roles(replayed.roles.at(w));
    struct Untold {
        Step step;
        long long value; // the result after it
        std::size_t entry;
    };
    std::deque<Untold> untold;
    std::map<std::size_t, RunTeller> open;  // the runs not yet told to their end
    std::map<std::size_t, long long> ended; // each run's result, once it is run
    std::size_t told = 0;                   // of the worker's steps
    const auto tell = [&](std::size_t settled) {
        for (; !untold.empty() && told < settled; told++, untold.pop_front())
            open.at(untold.front().entry)
                .add(untold.front().step, replayed.roles[w][told], untold.front().value);
        while (!open.empty() && ended.contains(open.begin()->first) &&
               (untold.empty() || untold.front().entry != open.begin()->first)) {
            replayed.views[open.begin()->first] =
                open.begin()->second.finish(ended.at(open.begin()->first));
            open.erase(open.begin());
        }
    };
    try {
        for (std::size_t e : group.entries) {
            start_entry(machine, start, replayed, group, e);
            open.emplace(e, RunTeller(image, replayed, w, schedule[e].second));
            replay_run(
                machine, w, schedule[e].second,
                [&](std::size_t, const Step &s, const Machine &m) {
                    if (!replayed.first_step[w])
                        replayed.first_step[w] = std::make_pair(s.address, s.kind);
                    roles.step(s);
                    untold.push_back({s, m.result(), e});
                    tell(roles.first_unsettled());
                    if (untold.size() > most_untold)
                        throw TooFar{};
                },
                replayed.cancel);
            if (machine.shared_part() != replayed.parts[e])
                return GroupReplay::off;
            ended.emplace(e, machine.result());
            tell(roles.first_unsettled());
        }
    } catch (const std::logic_error &) {
        return GroupReplay::off;
    } catch (const TooFar &) {
        return GroupReplay::too_far;
    }
    roles.finish();
    tell(replayed.roles[w].size());
    return GroupReplay::whole;
}

// The parts the model expects after each entry: the start's, with the
// result it says.
std::vector<Part> expected_parts(const Machine &start, const std::vector<long long> &results)
{
    std::vector<Part> parts;
    Machine machine = start;
    for (long long result : results) {
        machine.set_result(result);
        parts.push_back(machine.shared_part());
    }
    return parts;
}

void clear_reading(ScheduleReplay &replayed)
{
    for (auto &roles : replayed.roles)
        roles.clear();
    std::fill(replayed.first_step.begin(), replayed.first_step.end(), std::nullopt);
    replayed.views.clear();
}

} // namespace

ScheduleReplay replay_schedule(const Image &image, const Size &size, const Schedule &schedule,
                               const std::vector<long long> *results, std::size_t most_untold,
                               const Cancellation &cancel)
{
    const Machine start(image, size);
    ScheduleReplay replayed;
    replayed.cancel = cancel;
    const std::size_t n = start.workers();
    replayed.first_step.resize(n);
    replayed.roles.resize(n);
    for (std::size_t w = 0; w < n; w++)
        replayed.kind.push_back(start.kind_of(w));
    for (const auto &[w, steps] : schedule)
        if (steps != 0)
            replayed.moving.insert(w);
    if (results && results->size() == schedule.size() && !schedule.empty()) {
        replayed.parts = expected_parts(start, *results);
        replayed.views.resize(schedule.size());
        const std::vector<Group> groups = groups_of(schedule, replayed);
        GroupReplay read = for_each_group(groups, [&](const Group &g) {
            return read_and_tell(image, start, schedule, g, most_untold, replayed);
        });
        if (read == GroupReplay::too_far) {
            clear_reading(replayed);
            read = for_each_group(
                groups, [&](const Group &g) { return read_group(start, schedule, g, replayed); });
        }
        if (read == GroupReplay::off) {
            replayed.parts.clear();
            clear_reading(replayed);
        } else {
            Machine end = start;
            end.set_shared_part(replayed.parts.back());
            replayed.ends_at = end.result();
        }
    }
    if (replayed.parts.empty())
        read_group(start, schedule, groups_of(schedule, replayed).front(), replayed);
    replayed.roles_shown =
        std::any_of(replayed.roles.begin(), replayed.roles.end(), [](const auto &roles) {
            return std::any_of(roles.begin(), roles.end(),
                               [](LoadRole r) { return r != LoadRole::none; });
        });
    return replayed;
}

void take_runs(const Image &image, const Size &size, const Schedule &schedule,
               const ScheduleReplay &replayed,
               const std::function<void(std::size_t, RunView &&)> &told)
{
    if (!replayed.views.empty()) {
        for (std::size_t e = 0; e < replayed.views.size(); e++)
            told(e, RunView(replayed.views[e]));
        return;
    }
    const Machine start(image, size);
    const std::vector<Group> groups = groups_of(schedule, replayed);
    // In order on one machine, each run is told as it is taken; side by
    // side, once all are.
    std::vector<RunView> views(groups.size() == 1 ? 0 : schedule.size());
    for_each_group(groups, [&](const Group &group) -> GroupReplay {
        Machine machine = start;
        std::vector<std::size_t> taken(start.workers(), 0);
        for (std::size_t e : group.entries) {
            const auto [w, steps] = schedule[e];
            start_entry(machine, start, replayed, group, e);
            RunView view = take_run(machine, image, replayed, w, steps, taken.at(w));
            if (views.empty())
                told(e, std::move(view));
            else
                views[e] = std::move(view);
        }
        return GroupReplay::whole;
    });
    for (std::size_t e = 0; e < views.size(); e++)
        told(e, std::move(views[e]));
}

} // namespace racelab::witness
