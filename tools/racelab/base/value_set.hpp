// One set of final values: what each engine of the model proves, what the
// model assembles from them, and what every reader of it (the verdicts, the
// text, the JSON, the page) reads.
#pragma once

#include "base/range.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace racelab {

// "0..4500000", "-49..50", "0, 5..10": ranges as text.
std::string ranges_text(const std::vector<Range> &ranges);
// ranges_text, where there are more than `most` ranges, cut to the first and
// the last of them with how many there are in all: "0, 7, 14, ...,
// 31500000 (4500001 ranges)". A set of every seventh value stays a line.
std::string short_ranges_text(const std::vector<Range> &ranges, std::size_t most = 12);
// Whether `value` lies in one of `ranges`, ascending and apart.
bool in_ranges(const std::vector<Range> &ranges, long long value);
// Runs of consecutive values, ascending, as ranges.
std::vector<Range> ranges_of(const std::vector<long long> &values);
// Every value of `ranges`, ascending.
std::vector<long long> values_of(const std::vector<Range> &ranges);

// Values within the bounds that no run can end at, and why.
struct Excluded {
    Range values;
    std::string reason;
};

// The ranges of `excluded` ruled out for one reason in a row, with that
// reason: a set of every seventh value rules out its gaps for one.
std::vector<std::pair<std::vector<Range>, std::string>>
excluded_by_reason(const std::vector<Excluded> &excluded);

// Which engine gave the set's ranges; none where only its bounds are known.
enum class SetBy { none, search, argument, chains };
const char *set_by_name(SetBy by); // "search", "argument", "chains"; null for none

struct ValueSet {
    Range bounds{0, 0};        // sound: no final value lies outside
    bool bounds_proved = true; // false: the bounds are the type's whole range
    std::string bounds_why;    // why they hold; empty where the values were all found
    bool exact = false;        // every value within the bounds is allowed or excluded
    SetBy by = SetBy::none;
    std::vector<Range> allowed;     // each shown reachable by a schedule, ascending
    std::vector<Excluded> excluded; // ascending
    std::vector<Range> unknown;     // neither shown reachable nor ruled out, where it looked

    // The bounds alone: nothing within them is known to be reached or not.
    static ValueSet within(Range bounds, bool proved, std::string why);
    // Exactly `values`, ascending, every one of them reached: as a search
    // finds them.
    static ValueSet exactly(const std::vector<long long> &values, SetBy by);

    // False only where `value` is ruled out: outside the bounds, outside
    // an exact set, or excluded.
    bool contains(long long value) const;
    // Whether a schedule is known to end with `value`: one of `allowed`.
    bool reached(long long value) const;
    // Whether some value below `limit` is not ruled out.
    bool contains_below(long long limit) const;
    // Why, in words; empty where it is not ruled out, or where the set
    // gives no reason (the values a search did not find).
    std::string why_ruled_out(long long value) const;
    // "=4500000" for one value, the ranges of an exact set ("0..2, 5"),
    // otherwise the bounds ("0..4500000").
    std::string text() const;
    // The bounds alone: "=4500000", "0..4500000".
    std::string bounds_text() const;
    // Exactly one value.
    bool one_value() const;
    // The one value it does not rule out, where it is exactly one value or
    // its bounds hold one only: what text() writes as "=4500000".
    std::optional<long long> only_value() const;
};

} // namespace racelab
