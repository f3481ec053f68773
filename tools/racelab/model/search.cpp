// The exhaustive search: every state reachable by some order of the
// workers' steps, deduplicated, with the way to each final value.
//
// A state is cut into parts, each numbered once: the shared variables with
// the locks held, and each worker's own state. A step of a worker depends
// on its own part and the shared one only, and changes only those, so the
// machine code between two shared steps is run once for each pair of parts
// met, and every other time the step is looked up. A state is then a row of
// numbers, and the states seen are a hash table of those rows, the workers'
// numbers sorted so that interchangeable workers count once.
#include "model/search.hpp"

#include "machine/cpu.hpp"
#include "model/drive.hpp"
#include "model/search_table.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>

namespace racelab {

namespace {

using Part = std::uint32_t; // the number of a part of a state, in the order met

// Every part of a state met so far, and every step from a worker's part
// and a shared part, computed once.
//
// A worker's own parts that differ only in what the worker will never read
// again (a register its next step overwrites, as the value it loaded and
// stored, which its next load replaces) are one part to the search: the
// states they make take the same steps to the same ends. They are grouped
// by their step from the start's shared part, where it leads to the same
// part, and kept together only while every step the search takes from one
// of them leads each to the same parts as the others: a part whose step
// from some shared part leads elsewhere makes the grouping wrong, and the
// search begins again, that part on its own (Regroup).
class Parts {
  public:
    // Where a step leads: the worker's part and the shared part after it.
    struct After {
        Part local;
        Part shared;
        bool operator==(const After &) const = default;
    };
    static constexpr Part not_yet = ~Part{0};  // the step was never computed
    static constexpr Part waits = not_yet - 1; // it cannot run now (a lock held)

    // Two parts grouped together took different steps: the search must
    // begin again with the groups made anew.
    struct Regroup {};

    Part shared_of(const Machine &machine);
    // The worker's part in `machine`, as its group.
    Part local_of(const Machine &machine, std::size_t worker)
    {
        return group_of(raw_local_of(machine, worker), worker);
    }
    bool finished(Part local) const
    {
        return finished_[local];
    }
    long long result(Part shared) const
    {
        return results_[shared - 1];
    }
    // About the bytes the parts and their steps take: each worker's part a
    // copy of its stack and registers under a key of the same, and each part
    // a row of steps as long as the shared parts it has met.
    std::size_t bytes() const
    {
        return bytes_;
    }
    // The step of `worker` from the group `local`, with `shared`; throws
    // Regroup where the parts of the group take different steps there.
    After step(Part local, Part shared, std::size_t worker)
    {
        const std::vector<After> &from = group_steps_[local];
        if (shared < from.size() && from[shared].local != not_yet)
            return from[shared];
        return remember(group_steps_, local, shared, group_step(local, shared, worker));
    }
    // Forgets the groups, which are made again as the parts are met; the
    // parts that took steps of their own stay on their own. After
    // most_regroupings, every part is on its own: each search begun again
    // repeats the one before, and a build whose parts keep parting would
    // spend its budget beginning again.
    void regroup();
    static constexpr unsigned most_regroupings = 8;

  private:
    After remember(std::vector<std::vector<After>> &steps, Part local, Part shared, After after)
    {
        std::vector<After> &known = steps[local];
        if (known.size() <= shared) {
            const std::size_t before = known.capacity();
            known.resize(shared + 1, After{not_yet, not_yet});
            bytes_ += (known.capacity() - before) * sizeof(After);
        }
        known[shared] = after;
        return after;
    }
    Part raw_local_of(const Machine &machine, std::size_t worker);
    // The step of one part, to the part it leads to (not its group).
    After raw_step(Part local, Part shared, std::size_t worker)
    {
        const std::vector<After> &from = steps_[local];
        if (shared < from.size() && from[shared].local != not_yet)
            return from[shared];
        return remember(steps_, local, shared, computed_step(local, shared, worker));
    }
    After computed_step(Part local, Part shared, std::size_t worker);
    After group_step(Part group, Part shared, std::size_t worker);
    Part group_of(Part local, std::size_t worker);
    bool steps_alike(Part local, Part group, std::size_t worker);
    bool steps_alike_at(Part member, After after, Part shared, std::size_t worker);

    unsigned regroupings_ = 0;
    std::unordered_map<std::string, Part> local_numbers_, shared_numbers_;
    std::vector<std::shared_ptr<const Machine::Worker>> locals_;
    std::vector<char> finished_;
    // Shared parts are numbered from 1, so that a row never starts with 0.
    std::vector<Machine> shareds_; // a machine holding each shared part
    std::vector<long long> results_;
    std::vector<std::vector<After>> steps_; // by the worker's part, then the shared part
    // The groups: each part's (the number of the part that stands for it),
    // each group's parts, the group of each step from the start's shared
    // part, and the steps of each group as the search asked for them.
    static constexpr Part no_group = not_yet;
    std::vector<Part> group_;
    std::vector<std::vector<Part>> members_;
    std::unordered_map<std::uint64_t, Part> by_first_step_;
    std::vector<std::vector<After>> group_steps_;
    std::vector<char> alone_; // parts that took a step of their own
    std::size_t bytes_ = 0;
};

Part Parts::shared_of(const Machine &machine)
{
    const auto [at, fresh] =
        shared_numbers_.try_emplace(machine.shared_key(), static_cast<Part>(shareds_.size() + 1));
    if (fresh) {
        shareds_.push_back(machine);
        results_.push_back(machine.result());
        bytes_ += 2 * at->first.size() + sizeof(Machine);
    }
    return at->second;
}

Part Parts::raw_local_of(const Machine &machine, std::size_t worker)
{
    const auto [at, fresh] =
        local_numbers_.try_emplace(machine.local_key(worker), static_cast<Part>(locals_.size()));
    if (fresh) {
        locals_.push_back(machine.local(worker));
        finished_.push_back(machine.done(worker));
        steps_.emplace_back();
        group_.push_back(no_group);
        members_.emplace_back();
        group_steps_.emplace_back();
        alone_.push_back(0);
        bytes_ += 2 * at->first.size() + sizeof(Machine::Worker) +
                  locals_.back()->memory.bytes.size() + 4 * sizeof(std::vector<After>);
    }
    return at->second;
}

Parts::After Parts::computed_step(Part local, Part shared, std::size_t worker)
{
    // The worker's slot only matters to the machine as where its part is.
    Machine machine = shareds_[shared - 1];
    machine.set_local(worker, locals_[local]);
    if (!machine.enabled(worker))
        return {waits, waits};
    machine.step(worker);
    const Part local_after = raw_local_of(machine, worker);
    return {local_after, shared_of(machine)};
}

// Whether the part takes the group's steps from every shared part the
// search has stepped the group with so far (a step that fails, as a read
// where no variable is, is another step).
bool Parts::steps_alike(Part local, Part group, std::size_t worker)
{
    // By number: a step computed may add parts, and move the rows. The
    // group's own step from each is known, computed when it was stepped.
    for (std::size_t shared = 1; shared < group_steps_[group].size(); shared++) {
        if (group_steps_[group][shared].local == not_yet)
            continue;
        const auto part = static_cast<Part>(shared);
        if (!steps_alike_at(local, raw_step(group, part, worker), part, worker))
            return false;
    }
    return true;
}

Part Parts::group_of(Part local, std::size_t worker)
{
    if (group_[local] != no_group)
        return group_[local];
    Part group = local;
    if (!finished_[local] && !alone_[local] && regroupings_ < most_regroupings) {
        // Its step from the start's shared part, which every search has met
        // first (a step from elsewhere than a state the search reaches may
        // still fail, as reading where no variable is: then it stays alone).
        std::optional<After> first;
        try {
            first = raw_step(local, 1, worker);
        } catch (const std::runtime_error &) {
        }
        if (first && first->local != waits) {
            const std::uint64_t key = std::uint64_t{first->local} << 32 | first->shared;
            const auto [at, fresh] = by_first_step_.try_emplace(key, local);
            if (!fresh && steps_alike(local, at->second, worker))
                group = at->second;
        }
    }
    group_[local] = group;
    members_[group].push_back(local);
    return group;
}

Parts::After Parts::group_step(Part group, Part shared, std::size_t worker)
{
    const After after = raw_step(group, shared, worker);
    const Part next = after.local == waits ? waits : group_of(after.local, worker);
    // Every part of the group, those just grouped with it too.
    for (std::size_t m = 0; m < members_[group].size(); m++) {
        const Part member = members_[group][m];
        if (member != group && !steps_alike_at(member, after, shared, worker)) {
            alone_[member] = 1;
            throw Regroup{};
        }
    }
    return {next, after.shared};
}

bool Parts::steps_alike_at(Part member, After after, Part shared, std::size_t worker)
{
    try {
        return raw_step(member, shared, worker) == after;
    } catch (const std::runtime_error &) {
        return false;
    }
}

void Parts::regroup()
{
    regroupings_++;
    std::fill(group_.begin(), group_.end(), no_group);
    for (auto &members : members_)
        members.clear();
    by_first_step_.clear();
    for (auto &steps : group_steps_)
        steps.clear();
}

// How a state was first reached: from which state, by whose step.
struct Node {
    std::uint32_t parent;
    std::uint32_t worker;
};

// The schedule from the start to `id`, along the first way found.
Schedule way_to(const std::vector<Node> &nodes, std::size_t id)
{
    std::vector<std::size_t> moves;
    for (std::size_t n = id; n != 0; n = nodes[n].parent)
        moves.push_back(nodes[n].worker);
    Schedule schedule;
    for (auto m = moves.rbegin(); m != moves.rend(); ++m)
        append(schedule, *m);
    return schedule;
}

// A state: its shared part, then each worker's, in the workers' order.
using Row = std::vector<Part>;

// The row with the workers' parts sorted, which interchangeable workers
// leave the same; a worker's part tells its kind, so only they can swap.
void sort_workers(const Row &state, Row &sorted)
{
    sorted = state;
    std::sort(sorted.begin() + 1, sorted.end());
}

// The sorted row of a step's state, from the sorted row before it: the
// shared part `shared`, and a worker's part `before` become `after`.
void resort(const Part *sorted, std::size_t width, Part shared, Part before, Part after, Part *out)
{
    std::copy(sorted, sorted + width, out);
    out[0] = shared;
    Part *const first = out + 1, *const last = out + width;
    // The parts between the old place and the new move over by one.
    Part *at = std::lower_bound(first, last, before);
    for (; at + 1 < last && at[1] < after; at++)
        at[0] = at[1];
    for (; at > first && at[-1] > after; at--)
        at[0] = at[-1];
    *at = after;
}

// A worker whose part an earlier worker of the state has: its step leads
// to the state that one's step leads to, with the two swapped.
bool repeats_earlier(const Row &state, std::size_t worker)
{
    const auto first = state.begin() + 1, at = first + static_cast<std::ptrdiff_t>(worker);
    return std::find(first, at, *at) != at;
}

// The depth-first search, and where it stopped.
class DepthFirstSearch {
  public:
    DepthFirstSearch(const Machine &start, Parts &parts, const SearchBudget &budget,
                     std::chrono::steady_clock::time_point deadline);
    // False where the budget ran out first.
    bool run();
    const std::vector<Node> &nodes() const
    {
        return nodes_;
    }
    const std::map<long long, std::size_t> &finals() const
    {
        return finals_;
    }

  private:
    // A step from the state being expanded.
    struct Move {
        std::size_t worker;
        Parts::After after;
        std::uint64_t hash; // of its sorted row
    };
    void pop(Row &state, std::size_t &id);
    bool all_finished(const Row &state) const;
    void find_moves(const Row &state);
    bool out_of_budget();

    Parts &parts_;
    std::size_t workers_, width_;
    SearchBudget budget_;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<Node> nodes_;
    StatesSeen seen_;
    // The states still to expand: each its id, its row, and its sorted row.
    std::vector<Part> stack_;
    std::map<long long, std::size_t> finals_;
    std::vector<Move> moves_;   // from the state being expanded...
    std::vector<Part> reached_; // ...and the sorted row each reaches
    Row sorted_;                // the sorted row of the state being expanded
};

// What the process may still map under a limit of its address space
// (ulimit -v), less room for all the rest of the lab that goes on beside
// the search: an eighth of the limit, and at least 64 MB.
std::size_t address_space_left()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::size_t>::max();
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const std::size_t mapped = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t room = std::max<std::size_t>(std::size_t{64} << 20, limit.rlim_cur / 8);
    return limit.rlim_cur > mapped + room ? limit.rlim_cur - mapped - room : 0;
}

// The budget, never more than the process may have.
SearchBudget within_reach(SearchBudget budget)
{
    budget.memory = std::min(budget.memory, address_space_left());
    return budget;
}

DepthFirstSearch::DepthFirstSearch(const Machine &start, Parts &parts, const SearchBudget &budget,
                                   std::chrono::steady_clock::time_point deadline)
    : parts_(parts), workers_(start.workers()), width_(workers_ + 1), budget_(within_reach(budget)),
      deadline_(deadline), seen_(width_), reached_(workers_ * width_), sorted_(width_)
{
    Row state{parts_.shared_of(start)};
    for (std::size_t w = 0; w < workers_; w++)
        state.push_back(parts_.local_of(start, w));
    Row sorted;
    sort_workers(state, sorted);
    seen_.insert(sorted.data(), seen_.hash_of(sorted.data()));
    nodes_.push_back({0, 0});
    stack_.push_back(0);
    stack_.insert(stack_.end(), state.begin(), state.end());
    stack_.insert(stack_.end(), sorted.begin(), sorted.end());
}

void DepthFirstSearch::pop(Row &state, std::size_t &id)
{
    const auto top = stack_.end() - static_cast<std::ptrdiff_t>(1 + 2 * width_);
    id = *top;
    std::copy(top + 1, top + 1 + static_cast<std::ptrdiff_t>(width_), state.begin());
    std::copy(top + 1 + static_cast<std::ptrdiff_t>(width_), stack_.end(), sorted_.begin());
    stack_.erase(top, stack_.end());
}

bool DepthFirstSearch::all_finished(const Row &state) const
{
    return std::all_of(state.begin() + 1, state.end(),
                       [&](Part local) { return parts_.finished(local); });
}

// Every worker's step from `state` that may lead somewhere new, with the
// sorted row it reaches, whose place in the table is fetched meanwhile.
void DepthFirstSearch::find_moves(const Row &state)
{
    moves_.clear();
    for (std::size_t w = 0; w < workers_; w++) {
        if (parts_.finished(state[1 + w]) || repeats_earlier(state, w))
            continue;
        const Parts::After after = parts_.step(state[1 + w], state[0], w);
        if (after.local == Parts::waits)
            continue;
        Part *row = reached_.data() + moves_.size() * width_;
        resort(sorted_.data(), width_, after.shared, state[1 + w], after.local, row);
        const std::uint64_t hash = seen_.hash_of(row);
        seen_.prefetch(hash);
        moves_.push_back({w, after, hash});
    }
}

bool DepthFirstSearch::out_of_budget()
{
    // The clock is read once in a while: it costs more than a state.
    constexpr std::size_t clock_every = 4096;
    if (nodes_.size() % clock_every == 0 && std::chrono::steady_clock::now() > deadline_)
        return true;
    // The table while it grows, and all else the search holds: the way to
    // each state, the states still to expand, and the parts.
    const std::size_t held =
        nodes_.capacity() * sizeof(Node) + stack_.capacity() * sizeof(Part) + parts_.bytes();
    if (!seen_.crowded())
        return held > budget_.memory;
    // Searches side by side share what the limit leaves, so what is left
    // is looked at again as the table grows.
    if (seen_.bytes_to_grow() + held > budget_.memory ||
        seen_.bytes_to_grow() > address_space_left())
        return true;
    seen_.grow();
    return false;
}

bool DepthFirstSearch::run()
{
    Row state(width_);
    std::size_t id = 0;
    while (!stack_.empty()) {
        if (const int signal = budget_.cancel.signal(); signal != 0)
            throw ModelInterrupted(signal);
        pop(state, id);
        if (all_finished(state)) {
            finals_.emplace(parts_.result(state[0]), id);
            continue;
        }
        find_moves(state);
        for (std::size_t m = 0; m < moves_.size(); m++) {
            const Move &move = moves_[m];
            if (!seen_.insert(reached_.data() + m * width_, move.hash))
                continue;
            if (out_of_budget())
                return false;
            nodes_.push_back(
                {static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(move.worker)});
            stack_.push_back(static_cast<Part>(nodes_.size() - 1));
            stack_.insert(stack_.end(), state.begin(), state.end());
            Part *next = stack_.data() + stack_.size() - width_;
            next[0] = move.after.shared;
            next[1 + move.worker] = move.after.local;
            stack_.insert(stack_.end(), reached_.begin() + static_cast<std::ptrdiff_t>(m * width_),
                          reached_.begin() + static_cast<std::ptrdiff_t>((m + 1) * width_));
        }
    }
    return true;
}

} // namespace

Proved search(const Image &image, const Size &size, const SearchBudget &budget)
{
    const Machine start(image, size);
    const auto deadline = std::chrono::steady_clock::now() + budget.time;
    Parts parts;
    std::optional<DepthFirstSearch> depth_first;
    // Memory the system refuses, where others took what the budget counted
    // on, ends the search as its budget does: the rest goes on without it.
    bool finished = false;
    try {
        for (;;) {
            try {
                depth_first.emplace(start, parts, budget, deadline);
                finished = depth_first->run();
                break;
            } catch (const Parts::Regroup &) {
                depth_first.reset();
                parts.regroup();
            }
        }
    } catch (const std::bad_alloc &) {
    }
    Proved proved;
    if (depth_first)
        proved.states = depth_first->nodes().size();
    if (!finished) {
        proved.budget_ran_out = true;
        proved.why_not = "the state budget ran out";
        return proved;
    }
    std::vector<long long> values;
    for (const auto &[value, id] : depth_first->finals()) {
        values.push_back(value);
        proved.witnesses[value] = way_to(depth_first->nodes(), id);
    }
    proved.set = ValueSet::exactly(values, SetBy::search);
    return proved;
}

Proved search_engine(const EngineInput &input)
{
    return search(input.image, input.size, input.budget);
}

} // namespace racelab
