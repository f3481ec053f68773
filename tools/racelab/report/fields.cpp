#include "report/fields.hpp"

namespace racelab {

const std::vector<Field<Run>> &run_fields()
{
    using json = nlohmann::ordered_json;
    static const std::vector<Field<Run>> fields = {
        {"program", [](const Run &r) { return json(r.build->name); }},
        {"processor", [](const Run &r) { return json(r.build->processor); }},
        {"cpus", [](const Run &r) { return json(r.cpus); }},
        {"run", [](const Run &r) { return json(r.number); }},
        {"value", [](const Run &r) { return or_null(r.value); }},
        {"exit_status", [](const Run &r) { return or_null(r.outcome.exit_status); }},
        {"wall_ms", [](const Run &r) { return json(r.outcome.wall_ms); }},
    };
    return fields;
}

const std::vector<Field<Run>> &run_details()
{
    using json = nlohmann::ordered_json;
    static const std::vector<Field<Run>> fields = {
        {"signal", [](const Run &r) { return or_null(r.outcome.signal); }},
        {"timed_out",
         [](const Run &r) { return r.outcome.timed_out ? json(true) : json(nullptr); }},
        {"failure",
         [](const Run &r) { return r.failure.empty() ? json(nullptr) : json(r.failure); }},
    };
    return fields;
}

const std::vector<Field<Summary>> &summary_fields()
{
    using json = nlohmann::ordered_json;
    const auto interval = [](const std::optional<Interval> &i) {
        return i ? json::array({i->first, i->second}) : json(nullptr);
    };
    static const std::vector<Field<Summary>> fields = {
        {"program", [](const Summary &s) { return json(s.build->name); }},
        {"processor", [](const Summary &s) { return json(s.build->processor); }},
        {"cpus", [](const Summary &s) { return json(s.cpus); }},
        {"runs", [](const Summary &s) { return json(s.runs); }},
        {"failed", [](const Summary &s) { return json(s.failed); }},
        {"min",
         [](const Summary &s) {
             return s.values.empty() ? json(nullptr) : json(s.values.front());
         }},
        {"median", [](const Summary &s) { return or_null(s.median); }},
        {"max",
         [](const Summary &s) { return s.values.empty() ? json(nullptr) : json(s.values.back()); }},
        {"total_without_loss",
         [](const Summary &s) {
             return s.build->measures_additions ? json(s.build->result_max) : json(nullptr);
         }},
        {"lost_median", [](const Summary &s) { return or_null(s.lost_median); }},
        {"lost_interval", [=](const Summary &s) { return interval(s.lost_interval); }},
        {"exact_runs", [](const Summary &s) { return or_null(s.exact_runs); }},
        {"exact_interval", [=](const Summary &s) { return interval(s.exact_interval); }},
        {"failure_rate_bound", [](const Summary &s) { return or_null(s.failure_rate_bound); }},
        {"allowed_seen", [](const Summary &s) { return or_null(s.allowed_seen); }},
        {"wall_ms_median", [](const Summary &s) { return json(median(s.wall_ms)); }},
        {"wall_ms_max", [](const Summary &s) { return json(s.wall_ms.back()); }},
    };
    return fields;
}

} // namespace racelab
