/*
 * Builds sets of final values and answers questions about them, over range lists kept ascending. A
 * set is either exact, where the allowed ranges decide membership, or known by its bounds, where a
 * value counts as possible until an excluded range covers it. contains() makes that choice, and
 * why_ruled_out() relies on its answer before looking for a reason. The text methods write the
 * same two forms.
 */
#include "base/value_set.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace racelab {

namespace {

std::string range_text(const Range &r)
{
    return r.first == r.second ? fmt::format("{}", r.first)
                               : fmt::format("{}..{}", r.first, r.second);
}

bool in_range(const Range &r, long long value)
{
    return value >= r.first && value <= r.second;
}

} // namespace

std::string ranges_text(const std::vector<Range> &ranges)
{
    std::string text;
    for (const Range &r : ranges)
        text += (text.empty() ? "" : ", ") + range_text(r);
    return text;
}

std::vector<std::pair<std::vector<Range>, std::string>>
excluded_by_reason(const std::vector<Excluded> &excluded)
{
    std::vector<std::pair<std::vector<Range>, std::string>> groups;
    for (const Excluded &e : excluded) {
        // Only neighbours are compared, so a reason that returns after another opens a new group:
        // reasons a, a, b, a make three groups.
        if (groups.empty() || groups.back().second != e.reason)
            groups.push_back({{}, e.reason});
        groups.back().first.push_back(e.values);
    }
    return groups;
}

std::string short_ranges_text(const std::vector<Range> &ranges, std::size_t most)
{
    // most - 2 is unsigned and would wrap for 0 or 1, so a small limit turns cutting off. With 12,
    // twenty ranges show their first 10 and last 2.
    if (ranges.size() <= most || most < 4)
        return ranges_text(ranges);
    const std::vector<Range> head(ranges.begin(), ranges.begin() + static_cast<long>(most - 2));
    const std::vector<Range> tail(ranges.end() - 2, ranges.end());
    return fmt::format("{}, ..., {} ({} ranges)", ranges_text(head), ranges_text(tail),
                       ranges.size());
}

bool in_ranges(const std::vector<Range> &ranges, long long value)
{
    // Finds the first range that starts after the value, so only the one before it can hold the
    // value. For 4 in 0..2, 5..10 that one ends at 2: false.
    const auto at =
        std::upper_bound(ranges.begin(), ranges.end(), Range{value, value},
                         [](const Range &a, const Range &b) { return a.first < b.first; });
    return at != ranges.begin() && std::prev(at)->second >= value;
}

std::vector<Range> ranges_of(const std::vector<long long> &values)
{
    std::vector<Range> ranges;
    // 3, 4, 5, 9 become 3..5 and 9. The input has to ascend without repeats, since a repeated
    // value opens a range of its own.
    for (long long v : values)
        if (!ranges.empty() && ranges.back().second == v - 1)
            ranges.back().second = v;
        else
            ranges.push_back({v, v});
    return ranges;
}

std::vector<long long> values_of(const std::vector<Range> &ranges)
{
    std::vector<long long> values;
    for (const auto &[lo, hi] : ranges)
        for (long long v = lo; v <= hi; v++)
            values.push_back(v);
    return values;
}

const char *set_by_name(SetBy by)
{
    switch (by) {
    case SetBy::search:
        return "search";
    case SetBy::argument:
        return "argument";
    case SetBy::chains:
        return "chains";
    case SetBy::none:
        break;
    }
    return nullptr;
}

ValueSet ValueSet::within(Range bounds, bool proved, std::string why)
{
    ValueSet set;
    set.bounds = bounds;
    set.bounds_proved = proved;
    set.bounds_why = std::move(why);
    return set;
}

ValueSet ValueSet::exactly(const std::vector<long long> &values, SetBy by)
{
    ValueSet set;
    // With no values the bounds stay 0..0, but the set is exact and allows nothing, so contains(0)
    // is still false.
    if (!values.empty())
        set.bounds = {values.front(), values.back()};
    set.exact = true;
    set.by = by;
    set.allowed = ranges_of(values);
    return set;
}

bool ValueSet::contains(long long value) const
{
    if (!in_range(bounds, value))
        return false;
    if (exact)
        return in_ranges(allowed, value);
    return std::none_of(excluded.begin(), excluded.end(),
                        [&](const Excluded &e) { return in_range(e.values, value); });
}

bool ValueSet::reached(long long value) const
{
    return in_ranges(allowed, value);
}

bool ValueSet::contains_below(long long limit) const
{
    if (exact)
        return !allowed.empty() && allowed.front().first < limit;
    // The least value not ruled out: past each excluded range it starts in.
    long long least = bounds.first;
    // One pass is enough because the excluded ranges ascend: with bounds 0..10 and 0..2, 3..4
    // excluded, least moves from 0 to 3 to 5.
    for (const Excluded &e : excluded)
        if (in_range(e.values, least)) {
            // Nothing is left up to the upper bound. Returning here also keeps the + 1 below from
            // overflowing at the largest long long.
            if (e.values.second >= bounds.second)
                return false;
            least = e.values.second + 1;
        }
    return least < limit;
}

std::string ValueSet::why_ruled_out(long long value) const
{
    if (contains(value))
        return "";
    if (!in_range(bounds, value))
        return bounds_why.empty()
                   ? ""
                   : fmt::format("it lies outside the bounds {}: {}", bounds_text(), bounds_why);
    for (const Excluded &e : excluded)
        if (in_range(e.values, value))
            return e.reason;
    // Reached only for an exact set: in any other, a value within the bounds that contains()
    // rejects lies in an excluded range.
    return "";
}

std::string ValueSet::text() const
{
    if (const auto only = only_value())
        return fmt::format("={}", *only);
    if (exact)
        return ranges_text(allowed);
    return bounds_text();
}

std::string ValueSet::bounds_text() const
{
    return bounds.first == bounds.second ? fmt::format("={}", bounds.first) : range_text(bounds);
}

bool ValueSet::one_value() const
{
    return exact && allowed.size() == 1 && allowed.front().first == allowed.front().second;
}

std::optional<long long> ValueSet::only_value() const
{
    if (one_value())
        return allowed.front().first;
    // The test for exact matters for an empty exact set, whose bounds are 0..0 though it holds no
    // value.
    if (!exact && bounds.first == bounds.second)
        return bounds.first;
    return std::nullopt;
}

} // namespace racelab
