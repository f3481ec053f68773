// The JSON record's layout: each part of it a table of fields, each field
// saying once how it is written and how it is read back, so that a field
// added to the record is read as soon as it is written.
#pragma once

#include "base/build.hpp"
#include "base/runs.hpp"
#include "report/machine_info.hpp"
#include "report/readings.hpp"
#include "report/statistics.hpp"

#include <functional>
#include <list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace racelab {

struct Findings;

// Version of the record's layout; a change that a reader must know of
// raises it. The oldest the lab still reads is the one it wrote before it
// saved its builds and the page's readings.
constexpr int json_schema = 3;
constexpr int oldest_json_schema = 2;

// What reading a part needs beyond its own fields: the layout it was
// written in, and the builds the record names, for the runs that name them.
struct ReadContext {
    int schema = json_schema;
    std::map<std::string, const Build *> builds;
};

// Where a field is kept: always, or only where it says something (not
// null, false or empty), its default otherwise.
enum class Kept { always, when_set };

// One field of a part, read from a `Read` and written from a `Written`
// (the same type but for the record as a whole, which is written from what
// a session found and read into a saved record).
template <typename Written, typename Read = Written> struct Field {
    using json = nlohmann::ordered_json;

    Field(const char *name, std::function<json(const Written &)> value,
          std::function<void(const json &, Read &, ReadContext &)> read, int since = 2,
          Kept kept = Kept::always)
        : name(name), value(std::move(value)), read(std::move(read)), since(since), kept(kept)
    {
    }

    const char *name;
    std::function<json(const Written &)> value; // null where it is not known
    std::function<void(const json &, Read &, ReadContext &)> read;
    int since; // the first schema that writes it: one before lacks it, and keeps the default
    Kept kept;
};

// A build as the record keeps it: what its manifest row says that the
// views use, what the model allows it to print, the CPU counts whose runs
// the cap ended, and the page's reading of it where the session made one.
struct BuildPart {
    Build build;
    std::optional<ValueSet> allowed;
    std::vector<unsigned> capped;
    std::optional<Reading> reading;
};

// A record read back: the session as it was found, with the builds its
// runs name, the page's readings where it saved them, and the machine and
// moment of its runs.
struct SavedSession {
    int schema = 0;
    MachineInfo machine;
    std::list<Build> builds; // what results point into: a list, so that they stay put
    Results results;
    Readings readings;
    bool readings_saved = false; // a record made without the page saves none

    SavedSession() = default;
    SavedSession(const SavedSession &) = delete;
    SavedSession(SavedSession &&) = default;
};

const std::vector<Field<Findings, SavedSession>> &record_fields();

// The record in `text`, read from `file` (named in what is wrong): one of
// this layout or an older one the lab wrote; anything else throws
// InputError, in one line.
SavedSession read_record(const std::string &text, const std::string &file);
// The record kept in the file `file`, read by read_record; a file that
// cannot be read, or is no plain file, throws InputError too.
SavedSession read_record_file(const std::string &file);
const std::vector<Field<BuildPart>> &build_fields();
const std::vector<Field<Run>> &run_fields();

// The fields of a summary: written only, for a reader makes the summaries
// again from the runs, as the session did.
template <typename T> struct WrittenField {
    const char *name;
    std::function<nlohmann::ordered_json(const T &)> value;
};
const std::vector<WrittenField<Summary>> &summary_fields();

// A value where it is known, and null where it is not.
template <typename T> nlohmann::ordered_json or_null(const std::optional<T> &value)
{
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// What `field` of `part` holds as the record keeps it: null where a field
// kept only when set says nothing, so that every output of the fields sees
// one absence.
template <typename Written, typename Read>
nlohmann::ordered_json kept_value(const Field<Written, Read> &field, const Written &part)
{
    nlohmann::ordered_json value = field.value(part);
    const bool says_nothing =
        value.is_null() || value == false || value == "" || (value.is_array() && value.empty());
    return field.kept == Kept::when_set && says_nothing ? nlohmann::ordered_json(nullptr) : value;
}

// A part written by its table.
template <typename Written, typename Read>
nlohmann::ordered_json written_part(const Written &part,
                                    const std::vector<Field<Written, Read>> &fields)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto &field : fields)
        if (nlohmann::ordered_json value = kept_value(field, part);
            field.kept == Kept::always || !value.is_null())
            object[field.name] = std::move(value);
    return object;
}

// Why a record cannot be read: where in it (`runs[3].wall_ms`), and what is
// wrong there. The reader of the file says which file.
struct RecordFault {
    std::string where, what;
};

// `inner` (a field's name, or "[3]") within `outer`.
inline std::string within(const std::string &outer, const std::string &inner)
{
    if (inner.empty() || outer.empty())
        return outer + inner;
    return inner.front() == '[' ? outer + inner : outer + "." + inner;
}

// A part read by its table into `part`; a fault names where, within it.
template <typename Written, typename Read>
void read_part(const nlohmann::ordered_json &object, Read &part,
               const std::vector<Field<Written, Read>> &fields, ReadContext &context)
{
    if (!object.is_object())
        throw RecordFault{"", "is not an object"};
    for (const auto &field : fields) {
        const auto found = object.find(field.name);
        if (found == object.end()) {
            if (field.kept == Kept::always && context.schema >= field.since)
                throw RecordFault{field.name, "is missing"};
            continue;
        }
        try {
            field.read(*found, part, context);
        } catch (RecordFault &fault) {
            fault.where = within(field.name, fault.where);
            throw;
        } catch (const nlohmann::ordered_json::exception &error) {
            // "[json.exception.type_error.302] type must be number, but is string"
            const std::string text = error.what();
            const auto bracket = text.find("] ");
            throw RecordFault{field.name,
                              bracket == std::string::npos ? text : text.substr(bracket + 2)};
        }
    }
}

} // namespace racelab
