// A plain enumerator of the shared steps the outcome model reads, compiled:
// the yardstick of tools/bench/search_cpu.sh, as plain_enumerator.py is
// of search_speed.sh, and told from the same words. Every order of the
// steps of each worker's passes, as `racelab --model` lists one pass
// ("steps of thread_func: load sum; store sum"), from nothing but those
// steps: a worker's state is the passes it made, its place in the pass and
// the value it read (forgotten once it stored), the states are counted once
// in a hash set, and workers of a kind with the same change in the same
// state once. It knows nothing of the lab's code.
//
//   plain-enumerator PROGRAM COUNTS PASSES 'KIND: STEPS' ...
//
// PROGRAM is addup, lock or checkact; COUNTS the workers of each kind ("4"
// or "10,3"); PASSES each worker's passes (1 for checkact); then one
// argument for each kind. Prints the states and the CPU seconds the
// enumeration took.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

enum class What { load, check, store, rmw, cas, lock, unlock };

struct Op {
    What what;
    int variable; // its number among the variables the steps name
    bool lock_word;
};

struct Worker {
    std::size_t kind;
    const std::vector<Op> *ops;
    long long change;
};

// A worker's own state: passes made, step within the pass, what it read.
struct Local {
    int made = 0, at = 0;
    bool holds = false; // it read and has not stored yet
    long long read = 0;
    bool operator==(const Local &) const = default;
    auto operator<=>(const Local &) const = default;
};

struct State {
    std::vector<long long> shared;
    std::vector<Local> locals;
};

[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "plain-enumerator: %s\n", why.c_str());
    std::exit(2);
}

What what_of(const std::string &word)
{
    static const std::map<std::string, What> words = {{"load", What::load},
                                                      {"store", What::store},
                                                      {"read-modify-write", What::rmw},
                                                      {"compare-and-swap", What::cas},
                                                      {"lock", What::lock},
                                                      {"unlock", What::unlock}};
    const auto found = words.find(word);
    if (found == words.end())
        fail("a step it does not know: " + word);
    return found->second;
}

// One kind's pass, "load sum; store sum", as operations.
std::vector<Op> pass_of(const std::string &program, std::size_t kind, const std::string &steps,
                        std::map<std::string, int> &variables)
{
    std::vector<Op> ops;
    std::stringstream in(steps);
    std::string step;
    while (std::getline(in, step, ';')) {
        step.erase(0, step.find_first_not_of(' '));
        step.erase(step.find_last_not_of(' ') + 1);
        const std::size_t space = step.rfind(' ');
        if (space == std::string::npos)
            fail("no variable in the step \"" + step + "\"");
        const std::string name = step.substr(space + 1);
        const auto [at, fresh] = variables.try_emplace(name, static_cast<int>(variables.size()));
        ops.push_back({what_of(step.substr(0, space)), at->second, name == "glock"});
    }
    if (program == "checkact" && kind == 1 && !ops.empty())
        ops[0].what = What::check; // a consumer acts only on more than four
    return ops;
}

// Workers of a kind that change the variables alike are interchangeable.
bool any_alike(std::vector<std::pair<std::size_t, long long>> alike)
{
    std::sort(alike.begin(), alike.end());
    return std::adjacent_find(alike.begin(), alike.end()) != alike.end();
}

class Enumerator {
  public:
    Enumerator(std::vector<Worker> workers, std::size_t variables, int passes)
        : workers_(std::move(workers)), variables_(variables), passes_(passes)
    {
        for (const Worker &w : workers_)
            alike_.push_back({w.kind, w.change});
        fold_ = any_alike(alike_);
    }

    std::size_t run()
    {
        State start{std::vector<long long>(variables_, 0), std::vector<Local>(workers_.size())};
        seen_.insert(key(start));
        std::vector<State> stack{start};
        while (!stack.empty()) {
            const State state = std::move(stack.back());
            stack.pop_back();
            for (std::size_t w = 0; w < workers_.size(); w++) {
                State next = state;
                if (!move(w, next))
                    continue;
                if (seen_.insert(key(next)).second)
                    stack.push_back(std::move(next));
            }
        }
        return seen_.size();
    }

  private:
    // Takes worker w's next step in `state`; false where it has none now.
    bool move(std::size_t w, State &state) const
    {
        Local &local = state.locals[w];
        if (local.made == passes_)
            return false;
        const std::vector<Op> &ops = *workers_[w].ops;
        const Op &op = ops[static_cast<std::size_t>(local.at)];
        long long &value = state.shared[static_cast<std::size_t>(op.variable)];
        const long long change = workers_[w].change;
        switch (op.what) {
        case What::load:
            local.read = value;
            break;
        case What::check:
            if (value <= 4) {
                local = Local{passes_, 0, false, 0};
                return true;
            }
            break;
        case What::store:
            value = op.lock_word ? 0 : local.read + change;
            break;
        case What::rmw:
            value += change;
            break;
        case What::cas:
            if (op.lock_word && value != 0)
                return false;
            if (!op.lock_word && value != local.read) { // lost: the pass starts again
                local = Local{local.made, 0, false, 0};
                return true;
            }
            value = op.lock_word ? 1 : local.read + change;
            break;
        case What::lock:
            if (value != 0)
                return false;
            value = 1;
            break;
        case What::unlock:
            value = 0;
            break;
        }
        // What it read is forgotten once it has used it.
        local.holds = op.what == What::load;
        if (!local.holds)
            local.read = 0;
        if (++local.at == static_cast<int>(ops.size())) {
            local.at = 0;
            local.made++;
        }
        return true;
    }

    std::string key(const State &state) const
    {
        std::vector<std::pair<std::pair<std::size_t, long long>, Local>> locals;
        for (std::size_t w = 0; w < workers_.size(); w++)
            locals.push_back({alike_[w], state.locals[w]});
        if (fold_)
            std::sort(locals.begin(), locals.end());
        std::string k(reinterpret_cast<const char *>(state.shared.data()),
                      state.shared.size() * sizeof(long long));
        for (const auto &[kind, local] : locals) {
            const long long words[] = {local.made, local.at, local.holds, local.read};
            k.append(reinterpret_cast<const char *>(words), sizeof words);
        }
        return k;
    }

    std::vector<Worker> workers_;
    std::size_t variables_;
    int passes_;
    std::vector<std::pair<std::size_t, long long>> alike_; // kind and change
    bool fold_ = false;
    std::unordered_set<std::string> seen_;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5)
        fail("usage: plain-enumerator PROGRAM COUNTS PASSES 'KIND: STEPS' ...");
    const std::string program = argv[1];
    std::vector<unsigned> counts;
    std::stringstream in(argv[2]);
    for (std::string count; std::getline(in, count, ',');)
        counts.push_back(static_cast<unsigned>(std::stoul(count)));
    const int passes = program == "checkact" ? 1 : std::stoi(argv[3]);
    if (counts.size() != static_cast<std::size_t>(argc - 4))
        fail("one count for each kind's steps");
    std::map<std::string, int> variables;
    std::vector<std::vector<Op>> passes_of;
    for (int k = 4; k < argc; k++) {
        const std::string kind = argv[k];
        const std::size_t colon = kind.find(':');
        passes_of.push_back(pass_of(program, passes_of.size(),
                                    colon == std::string::npos ? kind : kind.substr(colon + 1),
                                    variables));
    }
    std::vector<Worker> workers;
    for (std::size_t k = 0; k < counts.size(); k++)
        for (unsigned i = 0; i < counts[k]; i++) {
            // Worker i adds i; in checkact a producer adds 1, a consumer takes 5.
            long long change = i;
            if (program == "checkact")
                change = k == 0 ? 1 : -5;
            workers.push_back({k, &passes_of[k], change});
        }
    const std::clock_t begin = std::clock();
    Enumerator enumerator(std::move(workers), variables.size(), passes);
    const std::size_t states = enumerator.run();
    std::printf("%zu %.3f\n", states, static_cast<double>(std::clock() - begin) / CLOCKS_PER_SEC);
    return 0;
}
