// The statistics of the runs of each build on each CPU count, as every
// view shows them.
#pragma once

#include "base/runs.hpp"
#include "base/stats.hpp"
#include <cstddef>
#include <optional>
#include <vector>

namespace racelab {

// Statistics of the runs of one build on one CPU count. The median is the
// lower middle value; every column that speaks of the median run (its
// value, its loss) uses that one run.
struct Summary {
    const Build *build = nullptr;
    unsigned cpus = 0;
    std::size_t runs = 0;
    std::size_t failed = 0;
    std::vector<long long> values; // sorted; the runs that printed a number
    std::vector<double> wall_ms;   // sorted
    std::optional<long long> median;
    std::optional<double> lost_median;        // builds of additions: the median run's share lost
    std::optional<Interval> lost_interval;    // and its 95% bootstrap interval
    std::optional<std::size_t> exact_runs;    // builds of additions: runs that lost nothing
    std::optional<Interval> exact_interval;   // plain builds: Wilson 95% for the share exact
    std::optional<double> failure_rate_bound; // builds with a known total, none failed
    std::optional<std::size_t> allowed_seen;  // distinct values seen that the model allows
};
Summary summarize(const Results &results, const Build *build, unsigned cpus);
// The share of the build's total without loss that `value` is short of,
// from 0 to 1: a total below none or above the total without loss (already
// a failure) counts as that end, so that no value printed makes it absurd.
double share_lost(const Build &build, long long value);
// One summary for each build and CPU count that has runs, in table order.
std::vector<Summary> summaries(const Results &results);

} // namespace racelab
