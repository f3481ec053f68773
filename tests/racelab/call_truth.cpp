// The totals a variant of call_variants.cpp can print, worked out apart from
// the lab: each variant's worker written out by hand from its source as a
// few steps on the total and the lock, and every interleaving of the
// workers' steps tried.
//
//   call_truth VARIANT WORKERS ADDITIONS
//
// prints every total that some interleaving ends with, in order, separated
// by commas. Worker i adds i. A lock is free or held by one worker; taking
// it waits while it is held, and a trylock that finds it held goes on where
// its source goes on when it fails.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

enum class Op { load, store, add, lock, trylock, unlock };

// Where a step goes on to that ends the worker's pass.
constexpr std::size_t pass_end = ~std::size_t{0};

// One step of a worker's pass, which goes on at `then` (the next step, or
// the pass's end); a trylock that fails goes on at `failed` instead.
struct Instr {
    Op op;
    std::size_t then;
    std::size_t failed = pass_end;
};

// Worker `worker`'s pass.
std::vector<Instr> pass_of(int variant, int worker)
{
    switch (variant) {
    case 1: // a load, then a store of it plus v
        return {{Op::load, 1}, {Op::store, pass_end}};
    case 2: // one fetch-and-add
        return {{Op::add, pass_end}};
    case 3:
    case 4: // the mutex around a load and a store
        return {{Op::lock, 1}, {Op::load, 2}, {Op::store, 3}, {Op::unlock, pass_end}};
    case 5:
    case 6: // the trylock tried again at once
        return {{Op::trylock, 1, 0}, {Op::load, 2}, {Op::store, 3}, {Op::unlock, pass_end}};
    case 7: // the trylock's failure ends the pass
        return {{Op::trylock, 1, pass_end}, {Op::load, 2}, {Op::store, 3}, {Op::unlock, pass_end}};
    case 8: // its failure adds all the same, with no lock
        return {{Op::trylock, 1, 4},    {Op::load, 2}, {Op::store, 3},
                {Op::unlock, pass_end}, {Op::load, 5}, {Op::store, pass_end}};
    case 9: // worker 0 gives the lock back once more
        if (worker == 0)
            return {{Op::lock, 1},
                    {Op::load, 2},
                    {Op::store, 3},
                    {Op::unlock, 4},
                    {Op::unlock, pass_end}};
        return {{Op::lock, 1}, {Op::load, 2}, {Op::store, 3}, {Op::unlock, pass_end}};
    default:
        return {};
    }
}

struct Worker {
    std::size_t pc = 0;
    long loaded = 0;
    long passes_left = 0;
    bool operator<(const Worker &o) const
    {
        if (pc != o.pc)
            return pc < o.pc;
        if (loaded != o.loaded)
            return loaded < o.loaded;
        return passes_left < o.passes_left;
    }
};

struct State {
    std::vector<Worker> workers;
    long total = 0;
    int holder = -1;
    bool operator<(const State &o) const
    {
        if (total != o.total)
            return total < o.total;
        if (holder != o.holder)
            return holder < o.holder;
        return workers < o.workers;
    }
};

class Enumerator {
  public:
    Enumerator(int variant, int workers)
    {
        for (int w = 0; w < workers; w++)
            passes_.push_back(pass_of(variant, w));
    }

    bool known() const
    {
        return !passes_.empty() && !passes_.front().empty();
    }

    void explore(const State &start)
    {
        std::vector<State> todo = {start};
        while (!todo.empty()) {
            State s = todo.back();
            todo.pop_back();
            if (!seen_.insert(s).second)
                continue;
            bool all_done = true;
            for (std::size_t w = 0; w < s.workers.size(); w++) {
                if (s.workers[w].passes_left == 0)
                    continue;
                all_done = false;
                State next = s;
                if (step(next, static_cast<int>(w)))
                    todo.push_back(next);
            }
            if (all_done)
                totals_.insert(s.total);
        }
    }

    const std::set<long> &totals() const
    {
        return totals_;
    }

  private:
    std::vector<std::vector<Instr>> passes_; // of each worker
    std::set<State> seen_;
    std::set<long> totals_;

    // Worker w's next step; false where it waits for the lock.
    bool step(State &s, int w)
    {
        Worker &me = s.workers[static_cast<std::size_t>(w)];
        const Instr &in = passes_[static_cast<std::size_t>(w)][me.pc];
        std::size_t next = in.then;
        switch (in.op) {
        case Op::load:
            me.loaded = s.total;
            break;
        case Op::store:
            s.total = me.loaded + w;
            break;
        case Op::add:
            s.total += w;
            break;
        case Op::lock:
            if (s.holder >= 0)
                return false;
            s.holder = w;
            break;
        case Op::trylock:
            if (s.holder >= 0)
                next = in.failed;
            else
                s.holder = w;
            break;
        case Op::unlock:
            s.holder = -1;
            break;
        }
        me.pc = next == pass_end ? 0 : next;
        if (next == pass_end)
            me.passes_left--;
        return true;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: call_truth VARIANT WORKERS ADDITIONS\n");
        return 2;
    }
    const int variant = std::atoi(argv[1]);
    const int workers = std::atoi(argv[2]);
    const long additions = std::atol(argv[3]);
    Enumerator enumerator(variant, workers);
    if (!enumerator.known() || workers < 1 || additions < 1) {
        std::fprintf(stderr, "call_truth: no variant %s, or no workers or additions\n", argv[1]);
        return 2;
    }
    State start;
    start.workers.assign(static_cast<std::size_t>(workers), Worker{0, 0, additions});
    enumerator.explore(start);
    std::string out;
    for (long total : enumerator.totals())
        out += (out.empty() ? "" : ",") + std::to_string(total);
    std::printf("%s\n", out.c_str());
    return 0;
}
