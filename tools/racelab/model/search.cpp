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

#include "model/drive.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace racelab {

namespace {

using Part = std::uint32_t; // the number of a part of a state, in the order met

// Every part of a state met so far, and every step from a worker's part
// and a shared part, computed once.
class Parts {
  public:
    // Where a step leads: the worker's part and the shared part after it.
    struct After {
        Part local;
        Part shared;
    };
    static constexpr Part not_yet = ~Part{0};  // the step was never computed
    static constexpr Part waits = not_yet - 1; // it cannot run now (a lock held)

    Part shared_of(const Machine &machine);
    Part local_of(const Machine &machine, std::size_t worker);
    bool finished(Part local) const
    {
        return finished_[local];
    }
    long long result(Part shared) const
    {
        return results_[shared];
    }
    // The step of `worker` from its part `local`, with `shared`.
    After step(Part local, Part shared, std::size_t worker)
    {
        std::vector<After> &from = steps_[local];
        if (shared < from.size() && from[shared].local != not_yet)
            return from[shared];
        const After after = computed_step(local, shared, worker);
        std::vector<After> &known = steps_[local]; // computing may have moved it
        if (known.size() <= shared)
            known.resize(shared + 1, After{not_yet, not_yet});
        known[shared] = after;
        return after;
    }

  private:
    After computed_step(Part local, Part shared, std::size_t worker);

    std::unordered_map<std::string, Part> local_numbers_, shared_numbers_;
    std::vector<std::shared_ptr<const Machine::Worker>> locals_;
    std::vector<char> finished_;
    std::vector<Machine> shareds_; // a machine holding each shared part
    std::vector<long long> results_;
    std::vector<std::vector<After>> steps_; // by the worker's part, then the shared part
};

Part Parts::shared_of(const Machine &machine)
{
    const auto [at, fresh] =
        shared_numbers_.try_emplace(machine.shared_key(), static_cast<Part>(shareds_.size()));
    if (fresh) {
        shareds_.push_back(machine);
        results_.push_back(machine.result());
    }
    return at->second;
}

Part Parts::local_of(const Machine &machine, std::size_t worker)
{
    const auto [at, fresh] =
        local_numbers_.try_emplace(machine.local_key(worker), static_cast<Part>(locals_.size()));
    if (fresh) {
        locals_.push_back(machine.local(worker));
        finished_.push_back(machine.done(worker));
        steps_.emplace_back();
    }
    return at->second;
}

Parts::After Parts::computed_step(Part local, Part shared, std::size_t worker)
{
    // The worker's slot only matters to the machine as where its part is.
    Machine machine = shareds_[shared];
    machine.set_local(worker, locals_[local]);
    if (!machine.enabled(worker))
        return {waits, waits};
    machine.step(worker);
    const Part local_after = local_of(machine, worker);
    return {local_after, shared_of(machine)};
}

// The states seen, by their rows with the workers' parts sorted: an open
// hash table of the rows' numbers, the rows themselves kept in one array.
class StatesSeen {
  public:
    explicit StatesSeen(std::size_t width) : width_(width), slots_(1024, 0) {}
    std::size_t size() const
    {
        return rows_.size() / width_;
    }
    // Adds the row unless it was seen; true where it is new.
    bool insert(const Part *row)
    {
        const std::uint64_t hash = hash_of(row);
        const std::uint64_t tag = hash >> 32;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
            const std::uint64_t slot = slots_[s];
            if (slot == 0)
                break;
            if (slot >> 32 == tag && std::equal(row, row + width_, row_at(slot)))
                return false;
        }
        rows_.insert(rows_.end(), row, row + width_);
        place(hash, size());
        if (2 * size() > slots_.size())
            grow();
        return true;
    }

  private:
    const Part *row_at(std::uint64_t slot) const
    {
        return rows_.data() + ((slot & 0xffffffff) - 1) * width_;
    }
    std::uint64_t hash_of(const Part *row) const
    {
        std::uint64_t h = 0x9e3779b97f4a7c15;
        for (std::size_t i = 0; i < width_; i++) {
            h = (h ^ row[i]) * 0xff51afd7ed558ccd;
            h ^= h >> 29;
        }
        return h * 0xc4ceb9fe1a85ec53;
    }
    // Slot of the `number`th row (from 1), found by its hash.
    void place(std::uint64_t hash, std::size_t number)
    {
        const std::size_t mask = slots_.size() - 1;
        std::size_t s = hash & mask;
        while (slots_[s] != 0)
            s = (s + 1) & mask;
        slots_[s] = (hash >> 32 << 32) | number;
    }
    void grow()
    {
        slots_.assign(2 * slots_.size(), 0);
        for (std::size_t n = 0; n < size(); n++)
            place(hash_of(rows_.data() + n * width_), n + 1);
    }

    std::size_t width_;
    std::vector<Part> rows_;
    std::vector<std::uint64_t> slots_; // 0: empty; else the hash's top half, and the row from 1
};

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
    for (std::size_t i = 2; i < sorted.size(); i++)
        for (std::size_t j = i; j > 1 && sorted[j - 1] > sorted[j]; j--)
            std::swap(sorted[j - 1], sorted[j]);
}

// A worker whose part an earlier worker of the state has: its step leads
// to the state that one's step leads to, with the two swapped.
bool repeats_earlier(const Row &state, std::size_t worker)
{
    return std::find(state.begin() + 1, state.begin() + 1 + static_cast<std::ptrdiff_t>(worker),
                     state[1 + worker]) != state.begin() + 1 + static_cast<std::ptrdiff_t>(worker);
}

// The depth-first walk, and where it stopped.
class Walk {
  public:
    Walk(const Machine &start, const SearchBudget &budget);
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
    bool out_of_budget() const;
    bool all_finished(const Row &state) const;

    Parts parts_;
    std::size_t workers_;
    SearchBudget budget_;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<Node> nodes_;
    StatesSeen seen_;
    std::vector<Part> stack_; // rows of states still to expand, each after its id
    std::map<long long, std::size_t> finals_;
};

Walk::Walk(const Machine &start, const SearchBudget &budget)
    : workers_(start.workers()), budget_(budget),
      deadline_(std::chrono::steady_clock::now() + budget.time), seen_(workers_ + 1)
{
    Row state{parts_.shared_of(start)};
    for (std::size_t w = 0; w < workers_; w++)
        state.push_back(parts_.local_of(start, w));
    Row sorted;
    sort_workers(state, sorted);
    seen_.insert(sorted.data());
    nodes_.push_back({0, 0});
    stack_.push_back(0);
    stack_.insert(stack_.end(), state.begin(), state.end());
}

bool Walk::out_of_budget() const
{
    // The clock is read once in a while: it costs more than a state.
    constexpr std::size_t clock_every = 4096;
    return nodes_.size() >= budget_.most_states ||
           (nodes_.size() % clock_every == 0 && std::chrono::steady_clock::now() > deadline_);
}

bool Walk::all_finished(const Row &state) const
{
    return std::all_of(state.begin() + 1, state.end(),
                       [&](Part local) { return parts_.finished(local); });
}

bool Walk::run()
{
    const std::size_t width = workers_ + 1;
    Row state(width), next(width), sorted(width);
    while (!stack_.empty()) {
        if (const int signal = interrupting_signal(); signal != 0)
            throw ModelInterrupted(signal);
        const std::size_t id = stack_[stack_.size() - width - 1];
        std::copy(stack_.end() - static_cast<std::ptrdiff_t>(width), stack_.end(), state.begin());
        stack_.resize(stack_.size() - width - 1);
        if (all_finished(state)) {
            finals_.emplace(parts_.result(state[0]), id);
            continue;
        }
        for (std::size_t w = 0; w < workers_; w++) {
            if (parts_.finished(state[1 + w]) || repeats_earlier(state, w))
                continue;
            const Parts::After after = parts_.step(state[1 + w], state[0], w);
            if (after.local == Parts::waits)
                continue;
            next = state;
            next[0] = after.shared;
            next[1 + w] = after.local;
            sort_workers(next, sorted);
            if (!seen_.insert(sorted.data()))
                continue;
            if (out_of_budget())
                return false;
            nodes_.push_back({static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(w)});
            stack_.push_back(static_cast<Part>(nodes_.size() - 1));
            stack_.insert(stack_.end(), next.begin(), next.end());
        }
    }
    return true;
}

} // namespace

bool search(const Image &image, const Size &size, const SearchBudget &budget, Model &model)
{
    Walk walk(Machine(image, size), budget);
    const bool finished = walk.run();
    model.states = walk.nodes().size();
    if (!finished) {
        model.budget_ran_out = true;
        return false;
    }
    for (const auto &[value, id] : walk.finals()) {
        model.allowed.push_back(value);
        model.witnesses[value] = way_to(walk.nodes(), id);
    }
    if (!model.allowed.empty()) {
        model.bounds = {model.allowed.front(), model.allowed.back()};
        model.bounds_exact = model.allowed.size() == 1;
    }
    return true;
}

} // namespace racelab
