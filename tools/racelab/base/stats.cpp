#include "base/stats.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace racelab {

namespace {

constexpr double z95 = 1.959963984540054; // the normal quantile of 0.975

// The value below which `share` of the sorted values lie, by the nearest rank.
double percentile(const std::vector<double> &sorted, double share)
{
    const auto rank =
        static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

} // namespace

Interval bootstrap_median_interval(const std::vector<double> &values, std::size_t resamples)
{
    // mt19937_64's sequence is fixed by the standard, and the index is
    // taken by a plain modulus rather than a distribution whose algorithm
    // each library chooses, so the interval is the same everywhere.
    std::mt19937_64 generator(20261220);
    std::vector<double> medians, sample(values.size());
    medians.reserve(resamples);
    for (std::size_t r = 0; r < resamples; r++) {
        for (double &value : sample)
            value = values[generator() % values.size()];
        std::sort(sample.begin(), sample.end());
        medians.push_back(median(sample));
    }
    std::sort(medians.begin(), medians.end());
    return {percentile(medians, 0.025), percentile(medians, 0.975)};
}

Interval wilson_interval(std::size_t hits, std::size_t trials)
{
    const double n = static_cast<double>(trials);
    const double p = static_cast<double>(hits) / n;
    const double z2 = z95 * z95;
    const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
    const double half = z95 * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / (1 + z2 / n);
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

std::optional<double> failure_rate_bound(std::size_t failures, std::size_t trials)
{
    if (failures != 0 || trials <= 3)
        return std::nullopt;
    return 3.0 / static_cast<double>(trials);
}

} // namespace racelab
