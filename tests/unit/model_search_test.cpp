// The exhaustive search on built programs: it finds what a walk over whole
// machines, keyed by Machine::key(), finds (the final values, the same
// first way to each, in no more states), its witnesses replay, and where its budget
// runs out it stops at the same state every time.
#include "lab/run.hpp"
#include "model/search.hpp"

#include "model/drive.hpp"

#include "build_in.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace {

using namespace racelab;

// The search as it is written most plainly: every state a whole machine,
// told apart by its key, expanded depth first in the same order.
Proved searched_by_key(const Image &image, const Size &size)
{
    struct Node {
        std::size_t parent, worker;
    };
    std::vector<Node> nodes{{0, 0}};
    std::unordered_map<std::string, std::size_t> seen;
    std::vector<std::pair<Machine, std::size_t>> stack;
    std::map<long long, std::size_t> finals;
    const Machine start(image, size);
    seen.emplace(start.key(), 0);
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
        auto [machine, id] = std::move(stack.back());
        stack.pop_back();
        if (machine.all_done())
            finals.emplace(machine.result(), id);
        for (std::size_t w = 0; !machine.all_done() && w < machine.workers(); w++) {
            if (!machine.enabled(w))
                continue;
            Machine next = machine;
            next.step(w);
            if (seen.emplace(next.key(), nodes.size()).second) {
                nodes.push_back({id, w});
                stack.emplace_back(std::move(next), nodes.size() - 1);
            }
        }
    }
    Proved model;
    model.states = nodes.size();
    std::vector<long long> values;
    for (const auto &[value, id] : finals) {
        values.push_back(value);
        std::vector<std::size_t> moves;
        for (std::size_t n = id; n != 0; n = nodes[n].parent)
            moves.push_back(nodes[n].worker);
        for (auto m = moves.rbegin(); m != moves.rend(); ++m)
            append(model.witnesses[value], *m);
    }
    model.set = ValueSet::exactly(values, SetBy::search);
    return model;
}

const SearchBudget no_end{std::chrono::hours(1), std::size_t{1} << 30};

Size two_of_each(const Image &image)
{
    Size size = small_size(image);
    for (unsigned &count : size.counts)
        count = std::min(count, 2U);
    return size;
}

// Every shipped build with workers, and the lock never given back, where
// no order finishes: the plain walk is the yardstick of each.
TEST(Search, FindsWhatAWalkOverWholeMachinesFinds)
{
    std::vector<Build> builds = read_builds(SHIPPED_BIN);
    for (Build &build : read_builds(UNRELEASED_BIN))
        builds.push_back(std::move(build));
    for (const Build &build : builds) {
        if (build.worker_kinds.empty())
            continue;
        const Image image(build, run_tool);
        for (const Size &size : {small_size(image), two_of_each(image)}) {
            SCOPED_TRACE(build.name + " at " + size_text(build, size));
            const Proved expected = searched_by_key(image, size);
            const Proved model = search(image, size, no_end);
            ASSERT_TRUE(model.set);
            // A worker's states that differ only in what it never reads
            // again count once there, so it keeps no more than the walk.
            EXPECT_LE(model.states, expected.states);
            EXPECT_EQ(model.set->allowed, expected.set->allowed);
            EXPECT_EQ(model.witnesses, expected.witnesses);
            for (const auto &[value, schedule] : model.witnesses)
                EXPECT_EQ(replay(image, size, schedule), value);
        }
    }
}

// Out of memory or out of time, the search stops at a state that depends
// on neither the machine's speed nor its load: the memory is counted, and
// a time already past is seen at the first look at the clock.
TEST(Search, RunsOutOfItsBudgetAtTheSameStateEveryTime)
{
    const Image image(build_in(SHIPPED_BIN, "addup-plain"), run_tool);
    const Size far = {{4}, 4}; // tens of millions of states
    const struct {
        const char *why;
        SearchBudget budget;
    } cases[] = {
        {"memory", {std::chrono::hours(1), std::size_t{1} << 20}},
        {"time", {std::chrono::milliseconds(0), std::size_t{1} << 30}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const Proved first = search(image, far, c.budget);
        const Proved second = search(image, far, c.budget);
        EXPECT_FALSE(first.set || second.set);
        EXPECT_TRUE(first.budget_ran_out);
        EXPECT_GT(first.states, 1000U);
        EXPECT_EQ(first.states, second.states);
        EXPECT_TRUE(first.witnesses.empty());
    }
}

// The budget's memory is all the search holds, not only its table: at 10
// workers of a lock, each worker's parts and their steps are most of it.
TEST(Search, HoldsNoMoreThanItsMemory)
{
    const Image image(build_in(SHIPPED_BIN, "lock-spin"), run_tool);
    constexpr std::size_t budget = std::size_t{64} << 20;
    const Proved model = search(image, {{10}, 1000}, {std::chrono::seconds(30), budget});
    EXPECT_FALSE(model.set);
    EXPECT_TRUE(model.budget_ran_out);
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    const auto peak = static_cast<std::size_t>(used.ru_maxrss) * 1024;
    EXPECT_LT(peak, 3 * budget) << "at its peak the test held " << (peak >> 20) << " MB";
}

} // namespace
