// The exhaustive search: every state reachable by some order of the
// workers' steps, deduplicated, with the way to each final value.
#include "model/search.hpp"

#include "model/drive.hpp"

#include <string>
#include <unordered_map>

namespace racelab {

namespace {

// How a state was first reached: from which state, by whose step.
struct Node {
    std::size_t parent;
    std::size_t worker;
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

} // namespace

bool search(const Image &image, const Size &size, std::size_t budget, Model &model)
{
    std::vector<Node> nodes;
    std::unordered_map<std::string, std::size_t> seen;
    std::vector<std::pair<Machine, std::size_t>> stack;
    std::map<long long, std::size_t> finals;

    Machine start(image, size);
    seen.emplace(start.key(), 0);
    nodes.push_back({0, 0});
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
        if (const int signal = interrupting_signal(); signal != 0)
            throw ModelInterrupted(signal);
        auto [machine, id] = std::move(stack.back());
        stack.pop_back();
        if (machine.all_done()) {
            finals.emplace(machine.result(), id);
            continue;
        }
        for (std::size_t w = 0; w < machine.workers(); w++) {
            if (!machine.enabled(w))
                continue;
            Machine next = machine;
            next.step(w);
            auto [at, fresh] = seen.emplace(next.key(), nodes.size());
            if (!fresh)
                continue;
            if (nodes.size() >= budget) {
                model.states = nodes.size();
                model.budget_ran_out = true;
                return false;
            }
            nodes.push_back({id, w});
            stack.emplace_back(std::move(next), at->second);
        }
    }
    model.states = nodes.size();
    for (const auto &[value, id] : finals) {
        model.allowed.push_back(value);
        model.witnesses[value] = way_to(nodes, id);
    }
    if (!model.allowed.empty()) {
        model.bounds = {model.allowed.front(), model.allowed.back()};
        model.bounds_exact = model.allowed.size() == 1;
    }
    return true;
}

} // namespace racelab
