// The model as a person reads it (racelab --model) and as the JSON keeps it.
#include "model/chains.hpp"
#include "model/model.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace racelab {

namespace {

// "  lowest 0: [[1,1],[0,1],...]": the witness of `value`, where there is
// one, cut short where it is long.
std::string witness_line(const Model &m, const char *which, long long value)
{
    const auto found = m.witnesses.find(value);
    if (found == m.witnesses.end())
        return "";
    std::string schedule;
    for (const auto &[w, steps] : found->second)
        schedule += fmt::format("{}[{},{}]", schedule.empty() ? "" : ",", w, steps);
    if (schedule.size() > limits.shown_schedule)
        schedule = schedule.substr(0, limits.shown_schedule) + "...";
    return fmt::format("  {} {}: [{}]\n", which, value, schedule);
}

// Runs of consecutive values, ascending, as ranges.
std::vector<Range> ranges_of(const std::vector<long long> &values)
{
    std::vector<Range> ranges;
    for (long long v : values)
        if (!ranges.empty() && ranges.back().second == v - 1)
            ranges.back().second = v;
        else
            ranges.push_back({v, v});
    return ranges;
}

std::string bounds_text(const Model &m)
{
    if (m.bounds.first == m.bounds.second)
        return fmt::format("={}", m.bounds.first);
    return fmt::format("{}..{}", m.bounds.first, m.bounds.second);
}

// What the chains of updates add to the bounds: the exact set and why the
// rest of the bounds cannot occur, or what is left unknown.
std::string chains_text(const Model &m)
{
    const ChainSet &c = *m.chains;
    std::string text;
    if (c.exact)
        text += fmt::format("  allowed: {} (exact: every value has a schedule, built from the "
                            "workers' updates)\n",
                            ranges_text(c.allowed));
    else
        text += fmt::format("  shown reachable: {}\n", ranges_text(c.allowed));
    for (const Excluded &e : c.excluded)
        text += fmt::format("  ruled out: {}: {}\n", ranges_text({e.values}), e.reason);
    if (!c.unknown.empty())
        text += fmt::format("  not known: {}\n", ranges_text(c.unknown));
    return text;
}

// What the model says of the final values: all of them, or its bounds.
std::string values_text(const Model &m)
{
    if (m.exhaustive)
        return fmt::format("  allowed: {}\n", m.allowed_text());
    std::string text = m.bounds_proved
                           ? fmt::format("  bounds: {} ({}{})\n", bounds_text(m),
                                         m.bounds_exact ? "exact: " : "sound: ", m.argument)
                           : fmt::format("  bounds: {}, the type's whole range ({})\n",
                                         bounds_text(m), m.argument);
    if (m.chains)
        return text + chains_text(m);
    std::string reached;
    for (const auto &[value, schedule] : m.witnesses)
        reached += (reached.empty() ? "" : ", ") + fmt::format("{}", value);
    text +=
        fmt::format("  reached by the schedules tried: {}\n", reached.empty() ? "none" : reached);
    if (!m.bounds_exact)
        text += fmt::format("  which other values in the bounds can occur is not known at this "
                            "size{}\n",
                            m.chains_why_not.empty() ? "" : ": " + m.chains_why_not);
    return text;
}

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
    json out = json::array();
    for (const auto &[lo, hi] : ranges)
        out.push_back({lo, hi});
    return out;
}

json values_json(const std::vector<Range> &ranges)
{
    long long count = 0;
    for (const auto &[lo, hi] : ranges)
        count += hi - lo + 1;
    if (count > limits.listed_values)
        return nullptr;
    json out = json::array();
    for (const auto &[lo, hi] : ranges)
        for (long long v = lo; v <= hi; v++)
            out.push_back(v);
    return out;
}

// What the chains of updates give, beside the search or in place of it.
json chains_json(const Model &m)
{
    if (!m.chains)
        return {{"why_not", m.chains_why_not.empty() ? json(nullptr) : json(m.chains_why_not)}};
    const ChainSet &c = *m.chains;
    json excluded = json::array();
    for (const Excluded &e : c.excluded)
        excluded.push_back({{"values", {e.values.first, e.values.second}}, {"reason", e.reason}});
    return {{"exact", c.exact},
            {"ranges", ranges_json(c.allowed)},
            {"excluded", excluded},
            {"unknown", ranges_json(c.unknown)}};
}

// The model's answer: the final values as ranges, whether they are all of
// them, and how that is known.
json set_json(const Model &m)
{
    std::vector<Range> ranges;
    const char *by = nullptr;
    if (m.exhaustive) {
        by = "search";
        ranges = ranges_of(m.allowed);
    } else if (m.bounds_exact) {
        by = "argument";
        ranges = {m.bounds};
    } else if (m.chains) {
        by = "chains";
        ranges = m.chains->allowed;
    }
    json set = {{"exact", m.set_known()},
                {"by", by ? json(by) : json(nullptr)},
                {"ranges", ranges_json(ranges)},
                {"values", values_json(ranges)}};
    if (!m.exhaustive && !m.bounds_exact && m.chains) {
        set["excluded"] = chains_json(m)["excluded"];
        set["unknown"] = ranges_json(m.chains->unknown);
    }
    return set;
}

} // namespace

bool Model::allows(long long value) const
{
    if (exhaustive)
        return std::binary_search(allowed.begin(), allowed.end(), value);
    if (value < bounds.first || value > bounds.second)
        return false;
    if (chains && chains->exact)
        return in_ranges(chains->allowed, value);
    return !chains ||
           std::none_of(chains->excluded.begin(), chains->excluded.end(), [&](const Excluded &e) {
               return value >= e.values.first && value <= e.values.second;
           });
}

std::string Model::why_ruled_out(long long value) const
{
    if (exhaustive || allows(value))
        return "";
    if (value < bounds.first || value > bounds.second)
        return fmt::format("it lies outside the bounds {}..{}: {}", bounds.first, bounds.second,
                           argument);
    for (const Excluded &e : chains->excluded)
        if (value >= e.values.first && value <= e.values.second)
            return e.reason;
    return "";
}

std::string Model::allowed_text() const
{
    if (exhaustive) {
        if (allowed.size() == 1)
            return fmt::format("={}", allowed[0]);
        std::string text;
        for (const auto &[lo, hi] : ranges_of(allowed))
            text += (text.empty() ? "" : ",") +
                    (lo == hi ? fmt::format("{}", lo) : fmt::format("{}..{}", lo, hi));
        return text;
    }
    if (chains && chains->exact)
        return ranges_text(chains->allowed);
    return bounds_text(*this);
}

std::string model_text(const Model &m)
{
    const Build &b = *m.build;
    std::string text = fmt::format("{} ({}) at {}, ", b.name, b.processor, size_phrase(b, m.size));
    if (m.exhaustive)
        text += fmt::format("exhaustive, {} distinct states\n", m.states);
    else if (m.budget_ran_out)
        text += fmt::format("not exhaustive: the state budget ran out after {} states\n", m.states);
    else
        text += "not searched: far beyond any search\n";
    for (const std::string &line : m.steps_of_worker)
        text += fmt::format("  steps of {}\n", line);
    text += values_text(m);
    if (!m.witnesses.empty()) {
        text += witness_line(m, "lowest", m.witnesses.begin()->first);
        if (m.witnesses.size() > 1)
            text += witness_line(m, "highest", m.witnesses.rbegin()->first);
    }
    return text;
}

std::string models_json(const std::vector<Model> &models)
{
    json all = json::array();
    for (const Model &m : models) {
        json witnesses = json::object();
        for (const auto &[value, schedule] : m.witnesses) {
            json steps = json::array();
            for (const auto &[w, n] : schedule)
                steps.push_back({w, n});
            witnesses[fmt::format("{}", value)] = std::move(steps);
        }
        json entry = {{"build", m.build->name},
                      {"size", size_json(*m.build, m.size)},
                      {"full", m.full},
                      {"exhaustive", m.exhaustive},
                      {"states", m.states},
                      {"bounds", {m.bounds.first, m.bounds.second}},
                      {"bounds_proved", m.bounds_proved},
                      {"argument", m.exhaustive ? json(nullptr) : json(m.argument)},
                      {"set", set_json(m)},
                      {"chains", chains_json(m)},
                      {"witnesses", witnesses}};
        if (m.exhaustive)
            entry["allowed"] = m.allowed;
        all.push_back(std::move(entry));
    }
    return json({{"schema", 2}, {"models", all}}).dump(2) + "\n";
}

} // namespace racelab
