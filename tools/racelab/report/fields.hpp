// The fields of the JSON record's runs and summaries.
#pragma once

#include "base/runs.hpp"
#include "report/statistics.hpp"
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace racelab {

// The fields of a run and of a summary, each defined once: its name, and its
// value (null where it is not known), for every output that lists them.
template <typename T> struct Field {
    const char *name;
    std::function<nlohmann::ordered_json(const T &)> value;
};
const std::vector<Field<Run>> &run_fields();
const std::vector<Field<Summary>> &summary_fields();

// A value where it is known, and null where it is not.
template <typename T> nlohmann::ordered_json or_null(const std::optional<T> &value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace racelab
