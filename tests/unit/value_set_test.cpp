// One set of final values, as each engine makes it: what it contains, why
// it rules a value out, and how it is written.
#include "base/value_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using racelab::Excluded;
using racelab::SetBy;
using racelab::ValueSet;

// As the chains give checkact's: its bounds, -50..50, proved, and within
// them every count reached but -50, which no line of updates ends at.
ValueSet within_bounds()
{
    ValueSet set = ValueSet::within({-50, 50}, true, "the checks hold it");
    set.exact = true;
    set.by = SetBy::chains;
    set.allowed = {{-49, 50}};
    set.excluded = {{{-50, -50}, "no line of updates ends here"}};
    return set;
}

// The chains shown reachable only in part: what they rule out is ruled
// out, what they did not reach is not.
ValueSet in_part()
{
    ValueSet set = ValueSet::within({0, 10}, true, "each store adds one");
    set.by = SetBy::chains;
    set.allowed = {{0, 2}, {8, 10}};
    set.excluded = {{{5, 5}, "no updates add up to it"}};
    set.unknown = {{3, 4}, {6, 7}};
    return set;
}

TEST(ValueSet, ContainsAllButWhatItRulesOut)
{
    const struct {
        const char *what;
        ValueSet set;
        std::vector<long long> in, out;
    } cases[] = {
        {"a search's values, with a gap",
         ValueSet::exactly({0, 1, 2, 5}, SetBy::search),
         {0, 1, 2, 5},
         {-1, 3, 4, 6}},
        {"the argument's one value",
         ValueSet::exactly({4500000}, SetBy::argument),
         {4500000},
         {4499999, 4500001}},
        {"bounds alone", ValueSet::within({-3, 3}, false, "no bound proved"), {-3, 0, 3}, {-4, 4}},
        {"an exact set within wider bounds", within_bounds(), {-49, 0, 50}, {-51, -50, 51}},
        {"a set known in part", in_part(), {0, 3, 4, 6, 10}, {-1, 5, 11}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (long long v : c.in)
            EXPECT_TRUE(c.set.contains(v)) << v;
        for (long long v : c.out)
            EXPECT_FALSE(c.set.contains(v)) << v;
    }
}

// Whether a value below a limit is allowed is the set's answer, not its
// bounds': an exact set may rule out every value at the low end of its
// bounds, and a set known in part every value it excluded.
TEST(ValueSet, TellsWhetherItAllowsAValueBelow)
{
    ValueSet from_one = ValueSet::within({-50, 50}, true, "the checks hold it");
    from_one.exact = true;
    from_one.allowed = {{1, 50}};
    ValueSet past_excluded = ValueSet::within({-2, 10}, true, "each store adds one");
    past_excluded.excluded = {{{-2, -1}, "no updates add up to it"}, {{0, 0}, "none ends here"}};
    const struct {
        const char *what;
        ValueSet set;
        long long limit;
        bool below;
    } cases[] = {
        {"an exact set above the low end of its bounds", from_one, 1, false},
        {"an exact set, at its least value", from_one, 2, true},
        {"a set known in part, past what it excludes", past_excluded, 1, false},
        {"a set known in part, just past that", past_excluded, 2, true},
        {"a set known in part, unknown values count", in_part(), 1, true},
        {"nothing allowed", ValueSet::exactly({}, SetBy::search), 100, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.set.contains_below(c.limit), c.below) << c.what;
}

// A value is reached only where a schedule is known to end with it, not
// where it is only not ruled out.
TEST(ValueSet, TellsWhichValuesAreReached)
{
    EXPECT_TRUE(in_part().reached(9));
    EXPECT_FALSE(in_part().reached(3));
    EXPECT_FALSE(in_part().reached(5));
    EXPECT_TRUE(within_bounds().reached(-49));
    EXPECT_FALSE(within_bounds().reached(-50));
}

TEST(ValueSet, SaysWhyItRulesAValueOut)
{
    const ValueSet exact = within_bounds();
    EXPECT_EQ(exact.why_ruled_out(-50), "no line of updates ends here");
    EXPECT_EQ(exact.why_ruled_out(51), "it lies outside the bounds -50..50: the checks hold it");
    EXPECT_EQ(exact.why_ruled_out(0), "");
    // Bounds of one value are written as the set of one is.
    ValueSet one = ValueSet::exactly({4500000}, SetBy::argument);
    one.bounds_why = "none is lost";
    EXPECT_EQ(one.why_ruled_out(-1), "it lies outside the bounds =4500000: none is lost");
    EXPECT_EQ(in_part().why_ruled_out(5), "no updates add up to it");
    EXPECT_EQ(in_part().why_ruled_out(4), "");
    // A search's set has no reason for a value it did not find.
    EXPECT_EQ(ValueSet::exactly({0, 2}, SetBy::search).why_ruled_out(1), "");
}

TEST(ValueSet, IsWrittenOneWay)
{
    const struct {
        ValueSet set;
        std::string text;
    } cases[] = {
        {ValueSet::exactly({4500000}, SetBy::argument), "=4500000"},
        {ValueSet::exactly({0, 1, 2}, SetBy::search), "0..2"},
        {ValueSet::exactly({-5, 0, 1, 2, 7}, SetBy::search), "-5, 0..2, 7"},
        {within_bounds(), "-49..50"},
        {in_part(), "0..10"},
        {ValueSet::within({7, 7}, true, "one"), "=7"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.set.text(), c.text);
    EXPECT_EQ(in_part().bounds_text(), "0..10");
    // The one value a page writes as "only 7" is the one text() writes "=7".
    for (const auto &c : cases)
        EXPECT_EQ(c.set.only_value().has_value(), c.text.starts_with("=")) << c.text;
    EXPECT_EQ(ValueSet::within({7, 7}, true, "one").only_value(), 7);
}

} // namespace
