/*
 * Reduces the runs to one Summary for each build and CPU count. summaries() goes through the pairs
 * and summarize() picks out the runs of one; share_lost() turns a value into the share of the
 * total it is short of. The values and times are sorted before anything is derived from them, and
 * views rely on that order for least and greatest.
 */
#include "report/statistics.hpp"

#include <algorithm>

namespace racelab {

Summary summarize(const Results &results, const Build *build, unsigned cpus)
{
    Summary s;
    s.build = build;
    s.cpus = cpus;
    for (const Run &run : results.runs) {
        if (run.build != build || run.cpus != cpus)
            continue;
        s.runs++;
        s.failed += run.failure.empty() ? 0 : 1;
        s.wall_ms.push_back(run.outcome.wall_ms);
        if (run.value)
            s.values.push_back(*run.value);
    }
    std::sort(s.values.begin(), s.values.end());
    std::sort(s.wall_ms.begin(), s.wall_ms.end());
    // Runs that all failed to give a value still report their number and times; the other figures
    // stay unset.
    if (s.values.empty())
        return s;
    s.median = median(s.values);
    if (const auto model = results.allowed.find(build); model != results.allowed.end()) {
        std::vector<long long> distinct = s.values;
        // unique() drops only neighbouring repeats, so it needs the sorted order.
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        s.allowed_seen = static_cast<std::size_t>(
            std::count_if(distinct.begin(), distinct.end(),
                          [&](long long v) { return model->second.contains(v); }));
    }
    if (build->measures_additions && build->result_max > 0) {
        std::vector<double> lost;
        for (long long value : s.values)
            lost.push_back(share_lost(*build, value));
        s.lost_median = share_lost(*build, *s.median);
        s.lost_interval = bootstrap_median_interval(lost);
        s.exact_runs = static_cast<std::size_t>(
            std::count(s.values.begin(), s.values.end(), build->result_max));
        // A build has either a failure bound or an interval, never both.
        if (build->exact())
            s.failure_rate_bound = racelab::failure_rate_bound(s.failed, s.runs);
        else
            s.exact_interval = wilson_interval(*s.exact_runs, s.values.size());
    }
    return s;
}

double share_lost(const Build &build, long long value)
{
    // In floating point, so that no value printed can overflow the
    // difference.
    const double within =
        std::clamp(static_cast<double>(value), 0.0, static_cast<double>(build.result_max));
    // With a total of 2000, a value of 1500 loses 0.25; 2500 is clamped and loses 0. The total
    // must be above zero, which summarize() checks first.
    return (static_cast<double>(build.result_max) - within) / static_cast<double>(build.result_max);
}

std::vector<Summary> summaries(const Results &results)
{
    std::vector<Summary> all;
    for (const Build *build : results.builds)
        for (unsigned cpus : results.settings.cpu_counts) {
            Summary s = summarize(results, build, cpus);
            if (s.runs != 0)
                all.push_back(std::move(s));
        }
    return all;
}

} // namespace racelab
