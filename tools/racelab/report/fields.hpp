// The fields of the JSON record's runs and summaries.
#pragma once

#include "base/runs.hpp"
#include "report/statistics.hpp"
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace racelab {

// Version of the JSON record's layout; a change that a reader must know of
// raises it.
inline constexpr int json_schema = 2;

// The fields of a run and of a summary, each defined once: its name, and its
// value (null where it is not known), for every output that lists them.
template <typename T> struct Field {
    const char *name;
    std::function<nlohmann::ordered_json(const T &)> value;
};
const std::vector<Field<Run>> &run_fields();
// What a run records only where it applies (a signal, the time limit, why it
// failed): null where it does not, and left out of the JSON record there.
const std::vector<Field<Run>> &run_details();
const std::vector<Field<Summary>> &summary_fields();

// A value where it is known, and null where it is not.
template <typename T> nlohmann::ordered_json or_null(const std::optional<T> &value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

} // namespace racelab
