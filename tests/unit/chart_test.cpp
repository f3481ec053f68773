// The charts keep what they draw inside their frame when a summary's
// interval reaches far beyond its median: runs whose totals and times are
// far apart, as a real machine gives and a fake that prints one value never
// does.
#include "report/chart.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace racelab {
namespace {

// A plain build and a lock build, each run seven times on 1 and 4 CPUs:
// most totals whole or nearly, a few far short, and times from 1 ms to
// 900 ms: medians near one end of their intervals.
struct SpreadRuns {
    Build plain, lock;
    Results results;
    SpreadRuns()
    {
        plain.name = "plain";
        plain.program = "addup";
        plain.result_max = 4500000;
        plain.measures_additions = true;
        lock = plain;
        lock.name = "lock";
        lock.program = "lock";
        lock.result_min = lock.result_max;
        results.settings.cpu_counts = {1, 4};
        results.builds = {&plain, &lock};
        const long long totals[] = {4500000, 4500000, 4499999, 4499000, 4000000, 2000000, 1000};
        const double times[] = {1, 2, 3, 5, 40, 300, 900};
        for (const Build *build : results.builds)
            for (unsigned cpus : results.settings.cpu_counts)
                for (unsigned n = 0; n < 7; ++n) {
                    Run run{build, cpus, n + 1, {}, {}, {}};
                    run.outcome.wall_ms = times[n];
                    run.value = build == &plain ? totals[n] : build->result_max;
                    results.runs.push_back(run);
                }
    }
};

// Every y and x coordinate of the chart's elements, within its frame.
void expect_inside(const Chart &chart)
{
    static const std::regex coordinate(R"re(\b(x|y|x1|x2|y1|y2|cx|cy)="(-?[0-9.]+)")re");
    std::size_t seen = 0;
    for (std::sregex_iterator at(chart.body.begin(), chart.body.end(), coordinate), end; at != end;
         ++at, ++seen) {
        const std::string axis = (*at)[1];
        const double value = std::stod((*at)[2]);
        const double limit = axis.starts_with("y") || axis == "cy" ? chart.height : chart.width;
        EXPECT_GE(value, 0) << chart.title << ": " << at->str();
        EXPECT_LE(value, limit) << chart.title << ": " << at->str();
    }
    EXPECT_GT(seen, 0u) << chart.title;
}

TEST(Chart, IntervalsFarFromTheirMediansStayInsideTheFrame)
{
    const SpreadRuns spread;
    const Findings findings = findings_of(spread.results, nullptr);
    for (Layout layout : {Layout::wide, Layout::narrow}) {
        expect_inside(lost_chart(findings, layout));
        expect_inside(lock_time_chart(findings, layout));
        expect_inside(distribution_chart(findings, &spread.plain, layout));
    }
}

std::size_t occurrences(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// The CPU counts 1, 4 (and 1, 2, 15 on the page) are not points along a
// scale: each is a group of its own, with nothing drawn from one to the next.
TEST(Chart, CpuCountsAreGroupsWithNoLineJoiningThem)
{
    const SpreadRuns spread;
    const Findings findings = findings_of(spread.results, nullptr);
    for (Layout layout : {Layout::wide, Layout::narrow})
        for (const Chart &chart : {lost_chart(findings, layout), lock_time_chart(findings, layout),
                                   distribution_chart(findings, &spread.plain, layout)}) {
            EXPECT_EQ(occurrences(chart.body, "fill=\"none\""), 0u) << chart.title;
            EXPECT_EQ(occurrences(chart.body, "class=\"group-gap\""), 1u) << chart.title;
        }
}

// A count left over, run 24 times: 23 runs end at 0, one at 5, none below
// 0, where the model allows -49..50.
struct CountRuns {
    Build count;
    Results results;
    CountRuns()
    {
        count.name = "count";
        count.program = "checkact";
        count.result_min = -50;
        count.result_max = 50;
        results.settings.cpu_counts = {1};
        results.builds = {&count};
        for (unsigned n = 0; n < 24; ++n) {
            Run run{&count, 1, n + 1, {}, {}, {}};
            run.value = n == 0 ? 5 : 0;
            results.runs.push_back(run);
        }
        ValueSet allowed = ValueSet::within({-50, 50}, true, "");
        allowed.exact = true;
        allowed.by = SetBy::chains;
        allowed.allowed = {{-49, 50}};
        results.allowed[&count] = allowed;
    }
};

// The side the lesson is about is on the chart though no run went there,
// labelled at round counts with 0 among them; the tallest bar is labelled
// with its number of runs, and so is the rare one.
TEST(Chart, HistogramSpansWhatTheModelAllowsAndLabelsItsBars)
{
    const CountRuns runs;
    const Findings findings = findings_of(runs.results, nullptr);
    for (Layout layout : {Layout::wide, Layout::narrow}) {
        const Chart chart = histogram_chart(findings, &runs.count, layout);
        EXPECT_EQ(occurrences(chart.body, ">-40</text>"), 1u) << chart.body;
        EXPECT_EQ(occurrences(chart.body, ">0</text>"), 2u) << chart.body; // the x and y axes
        EXPECT_EQ(occurrences(chart.body, ">-49</text>"), 0u) << chart.body;
        EXPECT_EQ(occurrences(chart.body, ">23</text>"), 1u) << chart.body;
        EXPECT_EQ(occurrences(chart.body, ">1</text>"), 1u) << chart.body;
        expect_inside(chart);
    }
}

// Where the model proved no bound, its bounds are the whole of the type:
// the chart keeps to what the runs printed, a bar for each count.
TEST(Chart, HistogramKeepsToTheRunsWhereNoBoundIsProved)
{
    CountRuns runs;
    runs.results.allowed[&runs.count] =
        ValueSet::within({-2147483648LL, 2147483647LL}, false, "no bound proved");
    const Findings findings = findings_of(runs.results, nullptr);
    const Chart chart = histogram_chart(findings, &runs.count, Layout::wide);
    EXPECT_EQ(occurrences(chart.body, ">23 runs ended with 0 on 1 CPU<"), 1u) << chart.body;
    EXPECT_EQ(occurrences(chart.body, ">1 run ended with 5 on 1 CPU<"), 1u) << chart.body;
}

} // namespace
} // namespace racelab
