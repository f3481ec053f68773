// The JSON record read back: a session whose every field holds something
// other than its default is written, read and written again to the same
// text, and what it holds is where the views look for it; a field a
// record of its schema must have is missing, or a run names a build the
// record lacks, and the reader says where.
#include "base/errors.hpp"
#include "report/fields.hpp"
#include "report/views.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace racelab {
namespace {

// The explorer's states of two workers that each take one step: one goes
// on, the other may wait (its move is there only from the second state).
ExplorerGraph explorer_graph()
{
    ExplorerGraph graph;
    graph.workers = 2;
    graph.steps = {{"store sum 1", "str r3, [r2]", 1, "addup.cpp:40 sum = seen + i;"},
                   {"lock spin", "bl pthread_spin_lock", std::nullopt, ""}};
    graph.possible = {"1", "0..1"};
    graph.states = {{0, 0, 1, {{0, 1, 0}}}, {1, 1, 0, {{1, 2, 1}}}, {-1, 3, 0, {}}};
    return graph;
}

// Two builds, one emulated with workers and a model, and their runs, each
// ending another way.
struct Session {
    Build plain, count;
    Results results;
    Readings readings;
    MachineInfo machine{"a CPU", 3, 4, "Linux 6.1.0", "x86_64", "2026-12-20T09:31:00Z"};

    Session()
    {
        plain.name = "addup-plain";
        plain.program = "addup";
        plain.processor = "armv5t";
        plain.launcher = {"/usr/bin/qemu-arm", "-L", "/usr/arm-linux-gnueabi"};
        plain.lines_before = 2;
        plain.result_prefix = "sum is: ";
        plain.result_max = 4500000;
        plain.measures_additions = true;
        plain.codegen = "plain";
        plain.worker_kinds = {{"thread_func", 10, true}};
        plain.iterations = 100000;
        plain.result_variable = "sum";
        plain.budget_factor = 4;
        plain.side_by_side = true;
        count = plain;
        count.name = "checkact";
        count.program = "checkact";
        count.launcher.clear();
        count.result_min = -50;
        count.result_max = 50;
        count.measures_additions = false;
        count.worker_kinds = {{"produce", 50, false}, {"consume", 10, false}};
        count.iterations.reset();

        results.settings = {std::nullopt, 0.5, 5, 1000, 2.5, {1, 3}};
        results.builds = {&plain, &count};
        results.interrupted_by = 15;
        results.allowed[&plain] = ValueSet::within({0, 4500000}, true, "each worker adds");
        ValueSet counts = ValueSet::exactly({-49, -48, 0, 50}, SetBy::chains);
        counts.bounds = {-50, 50};
        counts.excluded = {{{-50, -50}, "no consumer takes the last five"}};
        counts.unknown = {{1, 49}};
        results.allowed[&count] = counts;
        results.capped = {{&count, 1}, {&count, 3}};
        results.load_at_start = 0.25;
        results.load_at_end = 1.5;
        add_runs();

        Reading &model = readings[&plain];
        model.model = SmallModel{"2 workers x 2 additions",
                                 "2,2",
                                 true,
                                 42,
                                 ValueSet::exactly({2, 3, 4}, SetBy::search),
                                 SmallModel::Witness{2,
                                                     "step  worker 0\n 1  load 0\n",
                                                     "racelab --schedule addup-plain=\"1 0*\"",
                                                     {{"load sum: 7", "ldr r3, [r2]", 7, ""},
                                                      {"store sum 8", "str r3, [r2]", 8,
                                                       "addup.cpp:40 sum = seen + i;"}},
                                                     7},
                                 explorer_graph(),
                                 ""};
        model.explanation = "addup-plain (armv5t): a load and a store\n  ldr r3\n  str r3\n";
        model.compiler = "GCC: (Debian 12.2.0-14) 12.2.0";
        model.emulator = "/usr/bin/qemu-arm (qemu-arm version 7.2.0)";
        model.forced = {{0, "sum is: 0", true, "", 1234, 0.75, "racelab --schedule addup-plain=0*"},
                        {4500000, "sum is: 12", false, "it left the schedule", 7, 0.125, ""}};
        Reading &none = readings[&count];
        none.model_failure = "the model could not read it";
        none.explanation_failure = "no objdump";
        none.not_forced = "the tracer may not attach";
    }

    void add_runs()
    {
        Run exact{&plain, 1, 1, {}, 4500000, ""};
        exact.outcome.exit_status = 0;
        exact.outcome.wall_ms = 12.345678901234;
        Run signalled{&plain, 3, 1, {}, std::nullopt, "ended by signal 11"};
        signalled.outcome.signal = 11;
        signalled.outcome.wall_ms = 0.5;
        Run late{&count, 1, 1, {}, std::nullopt, "killed after the time limit"};
        late.outcome.timed_out = true;
        late.outcome.interrupted = true;
        Run refused{&count, 3, 2, {}, std::nullopt, "the lab could not run it: fork: EAGAIN"};
        refused.outcome.not_run = "fork: Resource temporarily unavailable";
        Run negative{&count, 3, 3, {}, -49, ""};
        negative.outcome.exit_status = 0;
        results.runs = {exact, signalled, late, refused, negative};
    }
};

TEST(Record, EveryFieldReadBackIsTheOneWritten)
{
    const Session session;
    const std::string text =
        json_text(findings_of(session.results, &session.readings, session.machine));
    const SavedSession saved = read_record(text, "runs.json");
    EXPECT_EQ(json_text(findings_of(saved.results, &saved.readings, saved.machine)), text);

    // Read where the views look: not only written and read alike.
    ASSERT_EQ(saved.results.builds.size(), 2u);
    const Build &plain = *saved.results.builds[0];
    EXPECT_EQ(plain.launcher.front(), "/usr/bin/qemu-arm");
    EXPECT_EQ(plain.worker_kinds.at(0).count, 10u);
    EXPECT_EQ(saved.results.runs.at(3).outcome.not_run, "fork: Resource temporarily unavailable");
    EXPECT_TRUE(saved.results.runs.at(2).outcome.interrupted);
    EXPECT_EQ(saved.results.runs.at(1).outcome.signal, 11);
    EXPECT_EQ(saved.results.runs.at(0).build, &plain);
    EXPECT_EQ(saved.results.settings.most_runs, 1000u);
    EXPECT_EQ(saved.results.interrupted_by, 15);
    EXPECT_EQ(saved.results.capped.size(), 2u);
    const ValueSet &counts = saved.results.allowed.at(saved.results.builds[1]);
    EXPECT_EQ(counts.excluded.at(0).reason, "no consumer takes the last five");
    EXPECT_EQ(counts.by, SetBy::chains);
    EXPECT_EQ(saved.readings.at(&plain).forced.at(1).failure, "it left the schedule");
    EXPECT_EQ(saved.readings.at(&plain).model->lowest->value, 2);
    EXPECT_EQ(saved.readings.at(&plain).model->lowest->steps.at(1).holds, 8);
    EXPECT_EQ(saved.readings.at(&plain).model->explorer, explorer_graph());
    EXPECT_EQ(saved.readings.at(&plain).model->lowest->replay,
              "racelab --schedule addup-plain=\"1 0*\"");
    EXPECT_EQ(saved.readings.at(&plain).forced.at(0).replay, "racelab --schedule addup-plain=0*");
    EXPECT_EQ(saved.readings.at(&plain).model->lowest->steps.at(1).source,
              "addup.cpp:40 sum = seen + i;");
    EXPECT_EQ(saved.machine.date, "2026-12-20T09:31:00Z");
    EXPECT_TRUE(saved.readings_saved);
}

// The message of the InputError that reading `text` throws.
std::string refusal(const std::string &text)
{
    try {
        read_record(text, "runs.json");
    } catch (const InputError &error) {
        return error.what();
    }
    return "read";
}

TEST(Record, WhatIsMissingOrWrongIsSaidWhere)
{
    const Session session;
    const auto record = nlohmann::ordered_json::parse(
        json_text(findings_of(session.results, &session.readings, session.machine)));

    auto without = record;
    without["settings"].erase("most_runs");
    EXPECT_EQ(refusal(without.dump()),
              "runs.json: not a record of racelab's runs: settings.most_runs is missing");
    // A field the older layout did not write is not looked for in it.
    without["schema"] = 2;
    without.erase("builds");
    without.erase("interrupted_by");
    EXPECT_EQ(refusal(without.dump()), "read");

    auto stranger = record;
    stranger["runs"][4]["program"] = "addup-wide";
    EXPECT_EQ(refusal(stranger.dump()), "runs.json: not a record of racelab's runs: "
                                        "runs[4].program \"addup-wide\" is no build of the record");

    auto negative = record;
    negative["builds"][0]["worker_kinds"][0]["count"] = -1;
    EXPECT_EQ(refusal(negative.dump()), "runs.json: not a record of racelab's runs: "
                                        "builds[0].worker_kinds[0].count -1 is out of range");

    // The explorer's states are one string: what it holds is read too, and
    // a move to a state that is not there refused, never put on a page.
    auto astray = record;
    astray["builds"][0]["reading"]["model"]["explorer"] =
        R"({"workers":1,"steps":[["load sum: 0","ldr",0,""]],"possible":["0"],)"
        R"("states":[[0,0,0,0,1,0]]})";
    EXPECT_EQ(refusal(astray.dump()),
              "runs.json: not a record of racelab's runs: builds[0].reading.model.explorer has a "
              "move to a worker, a state or a step that is not there");
}

} // namespace
} // namespace racelab
