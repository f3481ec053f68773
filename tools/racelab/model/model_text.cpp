// The model as a person reads it (racelab --model) and as the JSON keeps it.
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

// What the model says of the final values: all of them, or its bounds.
std::string values_text(const Model &m)
{
    if (m.exhaustive)
        return fmt::format("  allowed: {}\n", m.allowed_text());
    std::string text = fmt::format("  bounds: {} ({}{})\n", m.allowed_text(),
                                   m.bounds_exact ? "exact: " : "sound: ", m.argument);
    std::string reached;
    for (const auto &[value, schedule] : m.witnesses)
        reached += (reached.empty() ? "" : ", ") + fmt::format("{}", value);
    text +=
        fmt::format("  reached by the schedules tried: {}\n", reached.empty() ? "none" : reached);
    if (!m.bounds_exact)
        text += "  which other values in the bounds can occur is not known at this size\n";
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

} // namespace

bool Model::allows(long long value) const
{
    if (exhaustive)
        return std::binary_search(allowed.begin(), allowed.end(), value);
    return value >= bounds.first && value <= bounds.second;
}

std::string Model::allowed_text() const
{
    if (exhaustive) {
        if (allowed.size() == 1)
            return fmt::format("={}", allowed[0]);
        // Runs of consecutive values as ranges.
        std::string text;
        for (std::size_t i = 0; i < allowed.size();) {
            std::size_t j = i;
            while (j + 1 < allowed.size() && allowed[j + 1] == allowed[j] + 1)
                j++;
            text += (text.empty() ? "" : ",") +
                    (j == i ? fmt::format("{}", allowed[i])
                            : fmt::format("{}..{}", allowed[i], allowed[j]));
            i = j + 1;
        }
        return text;
    }
    if (bounds.first == bounds.second)
        return fmt::format("={}", bounds.first);
    return fmt::format("{}..{}", bounds.first, bounds.second);
}

std::string model_text(const Model &m)
{
    const Build &b = *m.build;
    std::string text = fmt::format("{} ({}): {}{}, ", b.name, b.processor, size_text(b, m.size),
                                   m.full ? " (full size)" : "");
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
    using json = nlohmann::ordered_json;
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
                      {"argument", m.exhaustive ? json(nullptr) : json(m.argument)},
                      {"witnesses", witnesses}};
        if (m.exhaustive)
            entry["allowed"] = m.allowed;
        all.push_back(std::move(entry));
    }
    return json({{"schema", 1}, {"models", all}}).dump(2) + "\n";
}

} // namespace racelab
