// The model's driver and its choosers on built programs: each order yields
// the shape of schedule it promises, and a run that cannot go on ends as
// blocked, looping or out of steps, never as a hang.
#include "model/drive.hpp"

#include "build_in.hpp"
#include "lab/run.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

using namespace racelab;

Size size_of(unsigned workers, unsigned additions)
{
    return Size{{workers}, additions};
}

struct ChooserCase {
    const char *order;
    std::function<std::unique_ptr<Chooser>()> make;
    Schedule schedule; // what it yields on addup-plain at 3 workers x 2 additions
    long long result;
};

// A pass of addup-plain is a load and a store: 4 steps for 2 additions.
const Schedule lowest = {{2, 1}, {1, 1}, {0, 1}, {2, 3}, {1, 3}, {0, 3}};

Schedule round_robin()
{
    Schedule turns;
    for (int round = 0; round < 4; round++)
        for (std::size_t w = 0; w < 3; w++)
            turns.emplace_back(w, 1);
    return turns;
}

TEST(Choosers, EachYieldsTheScheduleItPromises)
{
    const ChooserCase cases[] = {
        {"creation order",
         [] { return std::make_unique<CreationOrder>(); },
         {{0, 4}, {1, 4}, {2, 4}},
         6},
        {"reverse", [] { return std::make_unique<ReverseOrder>(); }, {{2, 4}, {1, 4}, {0, 4}}, 6},
        // Worker 0 loads 0, the others finish, worker 0 stores 0 over them.
        {"lost update",
         [] { return std::make_unique<LostUpdate>(); },
         {{0, 1}, {1, 4}, {2, 4}, {0, 3}},
         0},
        // Rounds of loads and stores: each round of stores keeps one.
        {"round robin", [] { return std::make_unique<RoundRobin>(); }, round_robin(), 4},
        {"replay", [] { return std::make_unique<ReplayOrder>(lowest); }, lowest, 0},
        {"solo", [] { return std::make_unique<SoloOrder>(1); }, {{1, 4}}, 2},
        {"solo, its first steps", [] { return std::make_unique<SoloOrder>(1, 3); }, {{1, 3}}, 1},
    };
    const Image image(build_in(SHIPPED_BIN, "addup-plain"), run_tool);
    for (const ChooserCase &c : cases) {
        SCOPED_TRACE(c.order);
        Machine machine(image, size_of(3, 2));
        const auto chooser = c.make();
        const DrivenRun run = drive(machine, *chooser);
        EXPECT_EQ(run.ending, Ending::complete);
        EXPECT_EQ(run.schedule, c.schedule);
        EXPECT_EQ(machine.result(), c.result);
    }
}

TEST(Drive, EndsBlockedWhereTheChosenWorkerCannotMove)
{
    const Image image(build_in(SHIPPED_BIN, "addup-plain"), run_tool);
    const struct {
        Schedule asked;
        std::size_t worker, steps;
    } cases[] = {
        {{{0, 5}}, 0, 4},         // one step more than it has
        {{{1, 1}, {7, 1}}, 7, 1}, // no such worker
    };
    for (const auto &c : cases) {
        Machine machine(image, size_of(2, 2));
        ReplayOrder order(c.asked);
        const DrivenRun run = drive(machine, order);
        EXPECT_EQ(run.ending, Ending::blocked);
        EXPECT_EQ(run.worker, c.worker);
        EXPECT_EQ(run.steps, c.steps);
    }
    EXPECT_EQ(replay(image, size_of(2, 2), {{0, 5}}), std::nullopt);
    EXPECT_EQ(replay(image, size_of(2, 2), {{1, 4}, {0, 4}}), 2);
}

TEST(Drive, StopsAtItsLimitOfSteps)
{
    const Image image(build_in(SHIPPED_BIN, "addup-plain"), run_tool);
    Machine machine(image, size_of(2, 2));
    CreationOrder order;
    const DrivenRun run = drive(machine, order, {}, 5);
    EXPECT_EQ(run.ending, Ending::step_limit);
    EXPECT_EQ(run.schedule, (Schedule{{0, 4}, {1, 1}}));
}

// A lock never given back: worker 0 takes it once and waits for it for
// ever, and so does every other worker, in any order.
TEST(Drive, TellsALockNeverGivenBackFromAHang)
{
    const Image image(build_in(UNRELEASED_BIN, "lock-unreleased"), run_tool);
    const std::function<std::unique_ptr<Chooser>()> orders[] = {
        [] { return std::make_unique<SoloOrder>(0); },
        [] { return std::make_unique<CreationOrder>(); },
        [] { return std::make_unique<RoundRobin>(); },
        [] { return std::make_unique<ReverseOrder>(); },
    };
    for (const auto &make : orders) {
        Machine machine(image, size_of(2, 2));
        const auto chooser = make();
        const DrivenRun run = drive(machine, *chooser);
        EXPECT_EQ(run.ending, Ending::looping);
        ASSERT_TRUE(run.last.has_value());
        EXPECT_EQ(run.last->kind, StepKind::cas);
        EXPECT_FALSE(run.last->succeeded);
        EXPECT_LT(run.steps, 2 * limits.waiting_steps_unwatched + 100);
    }
    try {
        argue(image, size_of(2, 2));
        ADD_FAILURE() << "argued a lock never given back";
    } catch (const NoProgress &error) {
        EXPECT_EQ(error.worker, 0u);
        EXPECT_STREQ(error.what(), "lock-unreleased: worker 0 alone makes no progress: its "
                                   "compare-and-swap of glock fails again and again, with "
                                   "nothing else changing");
    }
    EXPECT_THROW(solo(image, size_of(2, 2), 1, 0), NoProgress);
}

// Once the lab catches interrupts, one that came stops any run of the
// workers where it is. In a child, which keeps the signal it was sent.
TEST(Drive, StopsOnAnInterrupt)
{
    const Image image(build_in(UNRELEASED_BIN, "lock-unreleased"), run_tool);
    EXPECT_EXIT(
        {
            Machine machine(image, size_of(2, 2));
            CreationOrder order;
            catch_interrupts();
            std::raise(SIGTERM);
            try {
                drive(machine, order, {}, limits.most_steps, Cancellation(interrupting_signal));
            } catch (const ModelInterrupted &interrupt) {
                std::exit(interrupt.signal == SIGTERM ? 0 : 2);
            }
            std::exit(1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
