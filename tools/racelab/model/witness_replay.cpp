// A schedule replayed for its witness: once to read what each load is for,
// once to take and tell each run.
//
// A run of one worker takes nothing from the others but the shared part
// (the shared variables and the spin locks held) it starts from. So where
// the model says what the result is after each run, each worker's runs can
// be replayed alone, side by side, each from the part the run before it
// should have left; and where every run leaves exactly the part the next
// one is started from, the replay is the schedule's, step for step, by
// induction over its runs. Where one does not, or the model says nothing,
// the schedule is replayed in order on one machine.
#include "model/witness.hpp"

#include "model/drive.hpp"

#include <algorithm>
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

// Replays `steps` steps of `worker` on `machine`, each step seen.
void replay_run(Machine &machine, std::size_t worker, std::size_t steps, const StepSeen &seen)
{
    const std::pair<std::size_t, std::size_t> run{worker, steps};
    ReplayOrder order(std::span(&run, 1));
    if (drive(machine, order, seen).ending != Ending::complete)
        throw std::logic_error("a witness that does not fit its program");
}

// The entries of the schedule a machine replays: all of them in order, or
// those of one worker, each started from the part the entry before it left.
struct Group {
    std::vector<std::size_t> entries;
    bool alone = false;
};

std::vector<Group> groups_of(const Schedule &schedule, const Facts &facts)
{
    if (facts.parts.empty()) {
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

// Runs `each` on every group, side by side where there is more than one;
// true where it is true for all. Errors come out once every group is done.
template <class Each> bool for_each_group(const std::vector<Group> &groups, const Each &each)
{
    if (groups.size() == 1)
        return each(groups.front());
    std::vector<std::future<bool>> results;
    for (const Group &g : groups)
        results.push_back(std::async(std::launch::async, [&each, &g] { return each(g); }));
    bool all = true;
    std::exception_ptr error;
    for (auto &r : results) {
        try {
            all = r.get() && all;
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    if (error)
        std::rethrow_exception(error);
    return all;
}

// The part each run of a group starts from: the one before it left.
void start_entry(Machine &machine, const Machine &start, const Facts &facts, const Group &group,
                 std::size_t entry)
{
    if (group.alone)
        machine.set_shared_part(entry == 0 ? start.shared_part() : facts.parts[entry - 1]);
}

// Reads the roles of the group's loads and each worker's first step; false
// where a run alone leaves another part than the one the next is started
// from, or does not fit it.
bool read_group(const Machine &start, const Schedule &schedule, const Group &group, Facts &facts)
{
    Machine machine = start;
    std::map<std::size_t, LoadRoles> roles;
    try {
        for (std::size_t e : group.entries) {
            const auto [w, steps] = schedule[e];
            start_entry(machine, start, facts, group, e);
            LoadRoles &of_worker = roles.try_emplace(w, facts.roles.at(w)).first->second;
            replay_run(machine, w, steps, [&](std::size_t, const Step &s, const Machine &) {
                if (!facts.first_step[w])
                    facts.first_step[w] = std::make_pair(s.address, s.kind);
                of_worker.step(s);
            });
            if (group.alone && machine.shared_part() != facts.parts[e])
                return false;
        }
    } catch (const std::logic_error &) {
        if (!group.alone)
            throw;
        return false; // started from a part the schedule does not reach
    }
    for (auto &[w, r] : roles)
        r.finish();
    if (!group.alone)
        facts.ends_at = machine.result();
    return true;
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

void clear_reading(Facts &facts)
{
    for (auto &roles : facts.roles)
        roles.clear();
    std::fill(facts.first_step.begin(), facts.first_step.end(), std::nullopt);
}

} // namespace

Facts read_facts(const Image &image, const Size &size, const Schedule &schedule,
                 const std::vector<long long> *results)
{
    const Machine start(image, size);
    Facts facts;
    const std::size_t n = start.workers();
    facts.first_step.resize(n);
    facts.roles.resize(n);
    for (std::size_t w = 0; w < n; w++)
        facts.kind.push_back(start.kind_of(w));
    for (const auto &[w, steps] : schedule)
        if (steps != 0)
            facts.moving.insert(w);
    if (results && results->size() == schedule.size() && !schedule.empty()) {
        facts.parts = expected_parts(start, *results);
        if (for_each_group(groups_of(schedule, facts),
                           [&](const Group &g) { return read_group(start, schedule, g, facts); })) {
            Machine end = start;
            end.set_shared_part(facts.parts.back());
            facts.ends_at = end.result();
        } else {
            facts.parts.clear();
            clear_reading(facts);
        }
    }
    if (facts.parts.empty())
        read_group(start, schedule, groups_of(schedule, facts).front(), facts);
    facts.roles_shown = std::any_of(facts.roles.begin(), facts.roles.end(), [](const auto &roles) {
        return std::any_of(roles.begin(), roles.end(),
                           [](LoadRole r) { return r != LoadRole::none; });
    });
    return facts;
}

void take_runs(const Image &image, const Size &size, const Schedule &schedule, const Facts &facts,
               const std::function<void(std::size_t, RunView &&)> &told)
{
    const Machine start(image, size);
    const std::vector<Group> groups = groups_of(schedule, facts);
    // In order on one machine, each run is told as it is taken; side by
    // side, once all are.
    std::vector<RunView> views(groups.size() == 1 ? 0 : schedule.size());
    for_each_group(groups, [&](const Group &group) {
        Machine machine = start;
        std::vector<std::size_t> taken(start.workers(), 0);
        for (std::size_t e : group.entries) {
            const auto [w, steps] = schedule[e];
            start_entry(machine, start, facts, group, e);
            RunView view = take_run(machine, image, facts, w, steps, taken.at(w));
            if (views.empty())
                told(e, std::move(view));
            else
                views[e] = std::move(view);
        }
        return true;
    });
    for (std::size_t e = 0; e < views.size(); e++)
        told(e, std::move(views[e]));
}

} // namespace racelab::witness
