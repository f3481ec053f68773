// A witness's runs replayed worker by worker, side by side, each from the
// shared part the model expects before it: told exactly as the schedule
// replayed in order tells them, whether each run is told as it is read or
// read first and told after, and replayed in order instead wherever a run
// leaves another part than the model expects.
#include "lab/run.hpp"
#include "model/chains.hpp"
#include "model/drive.hpp"
#include "model/witness.hpp"

#include "build_in.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace racelab;

struct WitnessCase {
    const char *build;
    Size size;
    long long value;
    bool in_creation_order; // the argument's witness of its one value
};

const WitnessCase cases[] = {
    {"addup-plain", {{4}, 300}, 1234, false},        // built from the chains of updates
    {"addup-wide-plain", {{3}, 200}, 333, false},    // the total in two halves
    {"checkact", {{6, 2}, std::nullopt}, -3, false}, // checks before the updates
    {"lock-spin", {{3}, 50}, 150, true},             // one lock: one value
    {"addup-wide-atomic", {{3}, 20}, 60, true},
};

// A case's witness as --witness builds it, with the result the model
// expects after each of its runs.
struct Witnessed {
    Image image;
    Schedule schedule;
    std::vector<long long> results;

    explicit Witnessed(const WitnessCase &c) : image(build_in(SHIPPED_BIN, c.build), run_tool)
    {
        auto built = quick_witness(image, c.size, c.value, true, &results);
        if (!built || results.size() != built->size())
            throw std::runtime_error(std::string("no witness with its results for ") + c.build);
        schedule = std::move(*built);
    }
};

TEST(SideBySide, TellsTheRunsAsTheReplayInOrderDoes)
{
    for (const WitnessCase &c : cases) {
        SCOPED_TRACE(c.build);
        const Witnessed w(c);
        EXPECT_FALSE(
            witness::replay_schedule(w.image, c.size, w.schedule, &w.results).parts.empty());
        const std::string in_order = witness_text(w.image, c.size, w.schedule, c.value);
        EXPECT_EQ(witness_text(w.image, c.size, w.schedule, c.value, &w.results), in_order);
        if (c.in_creation_order) {
            Machine machine(w.image, c.size);
            CreationOrder order;
            EXPECT_EQ(drive(machine, order).schedule, w.schedule);
        }
    }
}

// Each run as take_runs tells it, in a line of text to compare.
std::vector<std::string> told(const Image &image, const Size &size, const Schedule &schedule,
                              const witness::ScheduleReplay &replayed)
{
    std::vector<std::string> runs;
    witness::take_runs(image, size, schedule, replayed, [&](std::size_t, witness::RunView &&view) {
        std::string run = view.outline + " = " + std::to_string(view.value) + ":";
        for (const std::string &line : view.lines)
            run += " " + line;
        runs.push_back(run + " " + witness::tally_text(view.tally));
    });
    return runs;
}

TEST(SideBySide, ReadsTwiceWhereALoadWaitsTooLongToBeTold)
{
    for (const WitnessCase &c : cases) {
        SCOPED_TRACE(c.build);
        const Witnessed w(c);
        const auto replayed = [&](const std::vector<long long> *results, std::size_t most_untold) {
            return witness::replay_schedule(w.image, c.size, w.schedule, results, most_untold);
        };
        const witness::ScheduleReplay at_once = replayed(&w.results, limits.untold_steps);
        EXPECT_FALSE(at_once.views.empty());
        // Not one step may wait: every load is read first and told after.
        const witness::ScheduleReplay twice = replayed(&w.results, 0);
        EXPECT_TRUE(twice.views.empty());
        EXPECT_FALSE(twice.parts.empty());
        const auto in_order = told(w.image, c.size, w.schedule, replayed(nullptr, 0));
        EXPECT_EQ(told(w.image, c.size, w.schedule, at_once), in_order);
        EXPECT_EQ(told(w.image, c.size, w.schedule, twice), in_order);
    }
}

TEST(SideBySide, ReplaysInOrderWhereARunLeavesWhatTheModelDidNotExpect)
{
    for (const WitnessCase &c : cases) {
        SCOPED_TRACE(c.build);
        const Witnessed w(c);
        const std::string in_order = witness_text(w.image, c.size, w.schedule, c.value);
        // One run expected to leave one more than it does: every run after it
        // would start from a part the schedule never reaches.
        std::vector<long long> wrong = w.results;
        wrong[wrong.size() / 2] += 1;
        EXPECT_TRUE(witness::replay_schedule(w.image, c.size, w.schedule, &wrong).parts.empty());
        EXPECT_EQ(witness_text(w.image, c.size, w.schedule, c.value, &wrong), in_order);
    }
}

// A model that holds a witness only of the ends of its set still has one
// of every value it lists: the engine that listed it builds it on asking,
// as --witness asks after the whole model.
TEST(ModelWitness, IsBuiltOnAskingByTheEngineThatListsTheValue)
{
    const Image image(build_in(SHIPPED_BIN, "addup-plain"), run_tool);
    const Size size{{3}, 100};
    const SearchBudget no_search{std::chrono::milliseconds(0), 0};
    const Model model = explore(image, size, no_search);
    ASSERT_FALSE(model.exhaustive());
    ASSERT_TRUE(model.values.exact);
    const long long inside = 150;
    ASSERT_TRUE(model.values.reached(inside));
    ASSERT_FALSE(model.witnesses.contains(inside));
    const auto built = witness_of(model, inside);
    ASSERT_TRUE(built);
    EXPECT_EQ(replay(image, size, *built), inside);
    EXPECT_FALSE(witness_of(model, model.values.bounds.second + 1));
}

} // namespace
