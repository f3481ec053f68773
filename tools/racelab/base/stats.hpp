// The statistics the lab reports: medians, and how far a measured share can
// be trusted. Free of the lab's other parts, so that they are tested on
// fixed inputs.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace racelab {

using Interval = std::pair<double, double>; // [low, high]

// The median of a sorted, non-empty vector: the lower of the two middle
// elements when their number is even. One definition for every column.
template <typename T> const T &median(const std::vector<T> &sorted)
{
    return sorted[(sorted.size() - 1) / 2];
}

// A 95% percentile-bootstrap interval for the median of `values` (any
// order, non-empty): the median of each of `resamples` resamples with
// replacement, drawn from a generator with a fixed seed, so that the same
// values always give the same interval.
Interval bootstrap_median_interval(const std::vector<double> &values, std::size_t resamples = 2000);

// The Wilson 95% interval for a proportion: `hits` of `trials` (trials > 0).
Interval wilson_interval(std::size_t hits, std::size_t trials);

// The rule of three: with no failure in `trials` runs, the failure rate is
// below 3 / trials at 95%. None when some run failed, and for 3 runs or
// fewer, where the bound would be 100% or more and say nothing.
std::optional<double> failure_rate_bound(std::size_t failures, std::size_t trials);

} // namespace racelab
