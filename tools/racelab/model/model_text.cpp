// The model as a person reads it (racelab --model) and as the JSON keeps it.
#include "model/model.hpp"
#include "model/notation.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace racelab {

namespace {

// "  lowest 0: 1 0*3 1*": the witness of `value` in the notation
// --schedule takes, where there is one, cut short where it is long.
std::string witness_line(const Model &m, const char *which, long long value)
{
    // A value without a witness gives an empty string, so callers can append the result without
    // asking first.
    const auto found = m.witnesses.find(value);
    if (found == m.witnesses.end())
        return "";
    // of_complete writes each worker's last entry as W*, so the line shows counts only for the
    // entries before it.
    std::string schedule = TypedSchedule::of_complete(found->second).text();
    // The cut counts characters, not items, so the last item shown may be partial. The uncut text
    // is under "schedules" in models_json.
    if (schedule.size() > limits.shown_schedule)
        schedule = schedule.substr(0, limits.shown_schedule) + "...";
    return fmt::format("  {} {}: {}\n", which, value, schedule);
}

// Whether no value below `value` (above it) can end a run: a witness is
// the lowest (highest) only where the set leaves none beyond it.
bool lowest_of_all(const ValueSet &set, long long value)
{
    // The set is asked directly, so a value it cannot rule out below `value` has to count as
    // present for the label "lowest" to hold.
    return !set.contains_below(value);
}

// Tries the cheap answer first, then needs an exact set, then looks for any range reaching past
// `value`. With allowed ranges 2 to 5 and 8 to 8 and an upper bound of 9, the value 5 fails
// because 8 lies beyond it, and 8 passes.
bool highest_of_all(const ValueSet &set, long long value)
{
    // Nothing can end above the upper bound, so a witness there is the highest even where the set
    // is not exact.
    if (value >= set.bounds.second)
        return true;
    // A set that is not exact may lack values that can occur, so the absence of a higher one
    // proves nothing.
    if (!set.exact)
        return false;
    // Ranges include both ends, so comparing the upper end is enough to tell whether a range
    // reaches past `value`, even where it starts below it.
    const auto beyond = [&](const std::vector<Range> &ranges) {
        return std::any_of(ranges.begin(), ranges.end(),
                           [&](const Range &r) { return r.second > value; });
    };
    // Values still unknown count against the claim as much as allowed ones do.
    return !beyond(set.allowed) && !beyond(set.unknown);
}

// What the chains of updates add to the bounds: the exact set and why the
// rest of the bounds cannot occur, or what is left unknown.
std::string chains_text(const ValueSet &c)
{
    std::string text;
    // The wording turns on exactness: only an exact set may be called "allowed", while a partial
    // one lists just what was shown to be reachable.
    if (c.exact)
        text += fmt::format("  allowed: {} (exact: every value has a schedule, built from the "
                            "workers' updates)\n",
                            c.one_value() ? c.text() : short_ranges_text(c.allowed));
    else
        text += fmt::format("  shown reachable: {}\n", short_ranges_text(c.allowed));
    // Ranges that share a reason are printed together, so each reason is written out once.
    for (const auto &[ranges, reason] : excluded_by_reason(c.excluded))
        text += fmt::format("  ruled out: {}: {}\n", short_ranges_text(ranges), reason);
    if (!c.unknown.empty())
        text += fmt::format("  not known: {}\n", short_ranges_text(c.unknown));
    return text;
}

// What the model says of the final values: all of them, or its bounds.
std::string values_text(const Model &m)
{
    const ValueSet &v = m.values;
    // A finished search has every final value, so neither the bounds nor the chains are told
    // beside it.
    if (m.exhaustive())
        return fmt::format("  allowed: {}\n", v.text());
    // The bounds are called "exact" only where the argument alone leaves a single value. Otherwise
    // they are "sound": no result falls outside them, but not every value inside need occur.
    std::string text = v.bounds_proved
                           ? fmt::format("  bounds: {} ({}{})\n", v.bounds_text(),
                                         m.argued.one_value() ? "exact: " : "sound: ", v.bounds_why)
                           : fmt::format("  bounds: {}, the type's whole range ({})\n",
                                         v.bounds_text(), v.bounds_why);
    // A set from the chains replaces the two lines below, since it already says what is reachable,
    // ruled out and unknown.
    const OwnSet *chains = m.own_set("chains");
    if (chains && chains->set)
        return text + chains_text(*chains->set);
    // The map is ordered by value, so the list ascends: witnesses of 5 and 2 give "2, 5".
    std::string reached;
    for (const auto &[value, schedule] : m.witnesses)
        reached += (reached.empty() ? "" : ", ") + fmt::format("{}", value);
    text +=
        fmt::format("  reached by the schedules tried: {}\n", reached.empty() ? "none" : reached);
    // With one value in the argued bounds there is no other value left to ask about. The reason
    // from the chains is added only where they gave one.
    if (!m.argued.one_value())
        text += fmt::format("  which other values in the bounds can occur is not known at this "
                            "size{}\n",
                            !chains || chains->why_not.empty() ? "" : ": " + chains->why_not);
    return text;
}

// The keys follow the shape of the build's size, and a fixed size gives null. A build of the
// workers and additions shape must come with `iterations` set, as it is read here without a check.
nlohmann::ordered_json size_json(const Build &build, const Size &size)
{
    switch (size_shape(build)) {
    case SizeShape::workers_and_additions:
        return {{"workers", size.counts[0]}, {"additions", *size.iterations}};
    case SizeShape::producers_and_consumers:
        return {{"producers", size.counts[0]}, {"consumers", size.counts[1]}};
    case SizeShape::fixed:
        break;
    }
    return nullptr;
}

using json = nlohmann::ordered_json;

json ranges_json(const std::vector<Range> &ranges)
{
    // Starting from an array makes an empty list come out as [] and not as null.
    json out = json::array();
    for (const auto &[lo, hi] : ranges)
        out.push_back({lo, hi});
    return out;
}

// Lists the values one by one, or gives null where there are more than limits.listed_values; the
// ranges beside it in set_json still tell the whole set.
json values_json(const std::vector<Range> &ranges)
{
    long long count = 0;
    // Both ends belong to the range, hence the 1: the range 3 to 5 counts 5 - 3 + 1 = 3 values.
    for (const auto &[lo, hi] : ranges)
        count += hi - lo + 1;
    if (count > limits.listed_values)
        return nullptr;
    return values_of(ranges);
}

json excluded_json(const std::vector<Excluded> &excluded)
{
    json out = json::array();
    for (const Excluded &e : excluded)
        out.push_back({{"values", {e.values.first, e.values.second}}, {"reason", e.reason}});
    return out;
}

// What the chains of updates give, beside the search or in place of it.
json chains_json(const Model &m)
{
    const OwnSet *chains = m.own_set("chains");
    // Without a set the object holds "why_not" alone, null where the engine did not run or gave no
    // reason. With a set that key is absent, so a reader can tell the two forms apart by it.
    if (!chains || !chains->set)
        return {{"why_not",
                 !chains || chains->why_not.empty() ? json(nullptr) : json(chains->why_not)}};
    const ValueSet &c = *chains->set;
    return {{"exact", c.exact},
            {"ranges", ranges_json(c.allowed)},
            {"excluded", excluded_json(c.excluded)},
            {"unknown", ranges_json(c.unknown)}};
}

// The model's answer: the final values as ranges, whether they are all of
// them, and how that is known.
json set_json(const ValueSet &v)
{
    // A set may have no name for its origin; the null pointer is turned into a JSON null here
    // because a string cannot be built from it.
    const char *by = set_by_name(v.by);
    json set = {{"exact", v.exact},
                {"by", by ? json(by) : json(nullptr)},
                {"ranges", ranges_json(v.allowed)},
                {"values", values_json(v.allowed)}};
    // These two keys appear only where the chains made the model's set, so a reader must not
    // expect them otherwise.
    if (v.by == SetBy::chains) {
        set["excluded"] = excluded_json(v.excluded);
        set["unknown"] = ranges_json(v.unknown);
    }
    return set;
}

} // namespace

std::string model_text(const Model &m)
{
    // `build` must be set by now: a default Model holds a null pointer there.
    const Build &b = *m.build;
    std::string text = fmt::format("{} ({}) at {}, ", b.name, b.processor, size_phrase(b, m.size));
    if (m.exhaustive())
        text += fmt::format("exhaustive, {} distinct states\n", m.states);
    else if (m.budget_ran_out)
        text += fmt::format("not exhaustive: the state budget ran out after {} states\n", m.states);
    else
        text += "not searched: far beyond any search\n";
    for (const std::string &line : m.steps_of_worker)
        text += fmt::format("  steps of {}\n", line);
    text += values_text(m);
    if (!m.witnesses.empty()) {
        // The witnesses are ordered by value, so the ends of the map are the least and the
        // greatest value with a schedule.
        const long long low = m.witnesses.begin()->first, high = m.witnesses.rbegin()->first;
        text +=
            witness_line(m, lowest_of_all(m.values, low) ? "lowest" : "least with a schedule", low);
        // With a single witness both ends are the same entry, and a second line would only repeat
        // the first.
        if (m.witnesses.size() > 1)
            text += witness_line(
                m, highest_of_all(m.values, high) ? "highest" : "greatest with a schedule", high);
    }
    return text;
}

std::string models_json(const std::vector<Model> &models)
{
    // Stays an array when there are no models, so "models" is [] and not null.
    json all = json::array();
    for (const Model &m : models) {
        // Each witness as [worker, steps] pairs, and in the notation of
        // --schedule.
        json witnesses = json::object(), schedules = json::object();
        // JSON keys are strings, but the ordered type keeps them as inserted, so they follow the
        // numeric order of the map: "2" comes before "10".
        for (const auto &[value, schedule] : m.witnesses) {
            json steps = json::array();
            for (const auto &[w, n] : schedule)
                steps.push_back({w, n});
            witnesses[fmt::format("{}", value)] = std::move(steps);
            schedules[fmt::format("{}", value)] = TypedSchedule::of_complete(schedule).text();
        }
        json entry = {{"build", m.build->name},
                      {"size", size_json(*m.build, m.size)},
                      {"full", m.full},
                      {"exhaustive", m.exhaustive()},
                      {"states", m.states},
                      {"bounds", {m.values.bounds.first, m.values.bounds.second}},
                      {"bounds_proved", m.argued.bounds_proved},
                      {"argument", m.exhaustive() ? json(nullptr) : json(m.argued.bounds_why)},
                      {"set", set_json(m.values)},
                      {"chains", chains_json(m)},
                      {"witnesses", witnesses},
                      {"schedules", schedules}};
        // Present only after a finished search, and listed in full, without the cap that
        // values_json puts on "values".
        if (m.exhaustive())
            entry["allowed"] = values_of(m.values.allowed);
        all.push_back(std::move(entry));
    }
    return json({{"schema", 2}, {"models", all}}).dump(2) + "\n";
}

} // namespace racelab
