// The lab's statistics on fixed inputs, against values worked out by hand.
#include "base/stats.hpp"

#include <gtest/gtest.h>

namespace {

using racelab::bootstrap_median_interval;
using racelab::failure_rate_bound;
using racelab::median;
using racelab::wilson_interval;

TEST(Median, IsTheLowerMiddleOfAnEvenCount)
{
    EXPECT_EQ(median(std::vector<int>{7}), 7);
    EXPECT_EQ(median(std::vector<int>{1, 2, 3}), 2);
    EXPECT_EQ(median(std::vector<int>{1, 2, 3, 4}), 2);
}

TEST(Wilson, MatchesHandComputedBounds)
{
    // 0 of 10: centre 0.1611, half-width 0.1611 -> [0, 0.2775].
    const auto none = wilson_interval(0, 10);
    EXPECT_DOUBLE_EQ(none.first, 0.0);
    EXPECT_NEAR(none.second, 0.27753, 1e-5);
    // 5 of 10: symmetric about one half.
    const auto half = wilson_interval(5, 10);
    EXPECT_NEAR(half.first, 0.23659, 1e-5);
    EXPECT_NEAR(half.second, 0.76341, 1e-5);
    // 20 of 20: [0.8389, 1].
    const auto all = wilson_interval(20, 20);
    EXPECT_NEAR(all.first, 0.83887, 1e-5);
    EXPECT_DOUBLE_EQ(all.second, 1.0);
}

TEST(RuleOfThree, BoundsOnlyRunsWithoutFailureAndEnoughOfThem)
{
    EXPECT_DOUBLE_EQ(*failure_rate_bound(0, 20), 0.15);
    EXPECT_DOUBLE_EQ(*failure_rate_bound(0, 4), 0.75);
    EXPECT_FALSE(failure_rate_bound(0, 3)); // 3/3: a bound of 100% says nothing
    EXPECT_FALSE(failure_rate_bound(1, 20));
    EXPECT_FALSE(failure_rate_bound(0, 0));
}

TEST(Bootstrap, IsThePointWhenEveryValueIsTheSame)
{
    const auto interval = bootstrap_median_interval({0.25, 0.25, 0.25});
    EXPECT_DOUBLE_EQ(interval.first, 0.25);
    EXPECT_DOUBLE_EQ(interval.second, 0.25);
}

TEST(Bootstrap, SpansBothValuesOfTwo)
{
    // A resample of two from {0.1, 0.9} has the lower median 0.1 with
    // probability 3/4 and 0.9 with 1/4: both lie inside the 2.5% tails.
    const auto interval = bootstrap_median_interval({0.9, 0.1});
    EXPECT_DOUBLE_EQ(interval.first, 0.1);
    EXPECT_DOUBLE_EQ(interval.second, 0.9);
}

TEST(Bootstrap, IsRepeatableAndHoldsTheMedian)
{
    const std::vector<double> values{0.5, 0.1, 0.7, 0.3, 0.2, 0.9, 0.4, 0.6, 0.8};
    const auto first = bootstrap_median_interval(values);
    EXPECT_EQ(first, bootstrap_median_interval(values));
    EXPECT_LE(first.first, 0.5);
    EXPECT_GE(first.second, 0.5);
    EXPECT_LT(first.second - first.first, 0.8); // narrower than the data
}

TEST(Bootstrap, GivesTheIntervalOfItsFixedSeed)
{
    // Pinned: every resample draws as many values as there are, from all of
    // them, by the fixed seed's sequence.
    const auto interval = bootstrap_median_interval({0.5, 0.1, 0.7, 0.3, 0.2, 0.9, 0.4, 0.6, 0.8});
    EXPECT_DOUBLE_EQ(interval.first, 0.2);
    EXPECT_DOUBLE_EQ(interval.second, 0.8);
}

} // namespace
