// Reading back the part of a JSON record that --compare shows: its schema,
// its machine and its summaries, as json_text writes them.
#include "report/compare.hpp"
#include "report/fields.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <type_traits>

namespace racelab {

namespace {

using json = nlohmann::json;

// Callers count on this not returning: RecordObject::get, for one, dereferences an iterator right
// after its check for a missing field, with no else in between.
[[noreturn]] void not_a_record(const std::filesystem::path &file, const std::string &what)
{
    throw RecordError(
        fmt::format("{} is not a record of runs the lab wrote: {}", file.string(), what));
}

// An object of the record, whose fields it must have, each of its kind:
// `where` names the object in the message ("summaries[2]").
class RecordObject {
  public:
    // Messages use where_, not `where`, which has been moved from by the time the body runs. A
    // null value is refused here too, which is how a record without a machine is reported.
    RecordObject(const std::filesystem::path &file, const json &object, std::string where)
        : file_(file), object_(object), where_(std::move(where))
    {
        if (!object_.is_object())
            fail(where_ + " is not an object");
    }

    // Finds the field, checks its kind, and only then converts: the JSON library's own conversion
    // would quietly turn 2.7 into 2 for an integer T.
    template <typename T> T get(const char *name) const
    {
        const auto found = object_.find(name);
        if (found == object_.end())
            fail(fmt::format("{} has no {}", where_, name));
        if (!of_kind<T>(*found))
            fail(fmt::format("{}.{} is not {}", where_, name, kind<T>()));
        return found->get<T>();
    }

    // Null is accepted as "no value", but a field that is absent is still an error: it falls
    // through to get, which reports it.
    template <typename T> std::optional<T> maybe(const char *name) const
    {
        const auto found = object_.find(name);
        if (found != object_.end() && found->is_null())
            return std::nullopt;
        return get<T>(name);
    }

    // Null gives no interval; a list must hold exactly two numbers, checked before they are
    // indexed, so [1.5, 3] becomes {1.5, 3} and [1.5] is refused.
    std::optional<Interval> interval(const char *name) const
    {
        const auto pair = maybe<std::vector<double>>(name);
        if (pair && pair->size() != 2)
            fail(fmt::format("{}.{} is not an interval", where_, name));
        return pair ? std::optional(Interval{(*pair)[0], (*pair)[1]}) : std::nullopt;
    }

  private:
    // Whether `value` is what the writer writes for a T: a count is never
    // negative nor a fraction, which a plain conversion would let through.
    template <typename T> static bool of_kind(const json &value)
    {
        // The parser stores an integer without a minus sign as unsigned, so 12 passes as a count
        // while -1 and 12.0 do not. A floating-point T takes 12 as well as 12.5, and an empty list
        // passes as a list of numbers.
        if constexpr (std::is_same_v<T, std::string>)
            return value.is_string();
        else if constexpr (std::is_same_v<T, std::vector<double>>)
            return value.is_array() && std::all_of(value.begin(), value.end(),
                                                   [](const json &v) { return v.is_number(); });
        else if constexpr (std::is_floating_point_v<T>)
            return value.is_number();
        else if constexpr (std::is_unsigned_v<T>)
            return value.is_number_unsigned();
        else
            return value.is_number_integer();
    }

    // The branches mirror those of of_kind, so that the message names the very kind that was
    // tested; a type added to one needs its branch in the other.
    template <typename T> static const char *kind()
    {
        if constexpr (std::is_same_v<T, std::string>)
            return "text";
        else if constexpr (std::is_same_v<T, std::vector<double>>)
            return "a list of numbers";
        else if constexpr (std::is_floating_point_v<T>)
            return "a number";
        else if constexpr (std::is_unsigned_v<T>)
            return "a count";
        else
            return "a whole number";
    }

    [[noreturn]] void fail(const std::string &what) const
    {
        not_a_record(file_, what);
    }

    // Both references must outlive this object, so pass named variables, not temporaries. The name
    // is held by value, since callers build it on the spot.
    const std::filesystem::path &file_;
    const json &object_;
    std::string where_;
};

json parsed(const std::filesystem::path &file)
{
    // Binary mode keeps the bytes as they are on disk, so the position in a parse error matches
    // the file.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw RecordError(fmt::format("cannot read {}: {}", file.string(), std::strerror(errno)));
    std::ostringstream text;
    text << in.rdbuf();
    try {
        // An empty file arrives here as an empty string, which the parser rejects, so it is
        // reported as not JSON.
        return json::parse(text.str());
    } catch (const json::parse_error &error) {
        throw RecordError(fmt::format("{} is not JSON: it breaks off or goes wrong at byte {}",
                                      file.string(), error.byte));
    }
}

} // namespace

// Checks run from the general to the particular: the schema is settled before any other field is
// read, so a record of an unknown schema is refused for that and not for some field it lacks.
SavedRecord read_saved_record(const std::filesystem::path &file)
{
    const json record = parsed(file);
    if (!record.is_object() || !record.contains("schema"))
        not_a_record(file, "it has no schema");
    if (!record.at("schema").is_number_integer())
        not_a_record(file, "its schema is not a whole number");
    const long long schema = record.at("schema").get<long long>();
    if (schema < oldest_json_schema || schema > json_schema)
        throw RecordError(
            fmt::format("{} is of schema {}, which this racelab does not know (it reads {} to {})",
                        file.string(), schema, oldest_json_schema, json_schema));
    // Tested before the machine and the summaries are read, so that such a file gets this message
    // and not one about a missing part.
    if (record.contains("models") && !record.contains("summaries"))
        throw RecordError(
            fmt::format("{} holds racelab --model's models, not runs", file.string()));
    SavedRecord saved{file, {}, {}};
    // Kept in a variable of its own because RecordObject holds only a reference to it. A missing
    // machine becomes null here.
    const json machine_object = record.value("machine", json());
    const RecordObject machine(file, machine_object, "machine");
    // The values fill the members by position, so their order matters: two texts exchanged would
    // still compile. They are read left to right, and the first bad field is the one reported.
    saved.machine = {
        machine.get<std::string>("cpu_model"),    machine.get<std::size_t>("cpus_allowed"),
        machine.get<long>("cpus_online"),         machine.get<std::string>("kernel"),
        machine.get<std::string>("architecture"), machine.get<std::string>("date")};
    // A missing list becomes null and fails the array check, while an empty list is accepted and
    // leaves no summaries.
    const json summaries = record.value("summaries", json());
    if (!summaries.is_array())
        not_a_record(file, "it has no list of summaries");
    for (std::size_t i = 0; i < summaries.size(); i++) {
        const RecordObject s(file, summaries[i], fmt::format("summaries[{}]", i));
        // By position again. The program, cpus and runs must have values; the other fields must be
        // present but may be null.
        saved.summaries.push_back({s.get<std::string>("program"), s.get<unsigned>("cpus"),
                                   s.get<std::size_t>("runs"), s.maybe<long long>("median"),
                                   s.maybe<double>("lost_median"), s.interval("lost_interval"),
                                   s.maybe<std::size_t>("exact_runs"),
                                   s.interval("exact_interval")});
    }
    return saved;
}

} // namespace racelab
