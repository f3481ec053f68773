// The JSON record's parts, each a table of its fields: written by json_text,
// read back by read_record, so that both follow one layout.
#include "report/fields.hpp"
#include "base/errors.hpp"
#include "report/views.hpp"

#include <fmt/core.h>

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <type_traits>
#include <utility>

namespace racelab {

namespace {

using json = nlohmann::ordered_json;

// The parts within parts, each written and read by its own table.
json encode(const MachineInfo &part);
// These plain overloads win over the templates below for their own types, because C++ prefers a
// non-template function when both match equally well. A new part type needs a line here and one in
// the decode list. Without the latter, reading it lands in the generic decode and stops at its
// static_assert.
json encode(const Settings &part);
json encode(const ValueSet &part);
json encode(const Excluded &part);
json encode(const WorkerKind &part);
json encode(const SmallModel &part);
json encode(const SmallModel::Witness &part);
json encode(const ShownStep &part);
json encode(const ForcedEnd &part);
json encode(const Reading &part);
json encode(const BuildPart &part);
json encode(const Run &part);
// Each decode either fills its target or throws a RecordFault whose place is empty or relative to
// the value being read. The callers put their own list index in front as the fault passes up.
void decode(const json &j, MachineInfo &part, ReadContext &context);
void decode(const json &j, Settings &part, ReadContext &context);
void decode(const json &j, ValueSet &part, ReadContext &context);
void decode(const json &j, Excluded &part, ReadContext &context);
void decode(const json &j, WorkerKind &part, ReadContext &context);
void decode(const json &j, SmallModel &part, ReadContext &context);
void decode(const json &j, SmallModel::Witness &part, ReadContext &context);
void decode(const json &j, ShownStep &part, ReadContext &context);
void decode(const json &j, ForcedEnd &part, ReadContext &context);
void decode(const json &j, Reading &part, ReadContext &context);
void decode(const json &j, BuildPart &part, ReadContext &context);
void decode(const json &j, Run &part, ReadContext &context);

// Values, lists of them, pairs, and values that may be unknown, each
// declared before any is defined, so that each finds the others.
template <typename V> json encode(const V &value);
// An optional, a vector or a pair also matches the generic template, and the more specialised one
// is chosen. Declaring them all first matters for nested types: argument-dependent lookup does not
// search an unnamed namespace, so a template declared after its use would not be found.
template <typename V> json encode(const std::optional<V> &value);
template <typename V> json encode(const std::vector<V> &values);
template <typename A, typename B> json encode(const std::pair<A, B> &pair);
template <typename V> void decode(const json &j, V &value, ReadContext &context);
template <typename V> void decode(const json &j, std::optional<V> &value, ReadContext &context);
template <typename V> void decode(const json &j, std::vector<V> &values, ReadContext &context);
template <typename A, typename B>
void decode(const json &j, std::pair<A, B> &pair, ReadContext &context);

template <typename V> json encode(const V &value)
{
    return json(value);
}
template <typename V> json encode(const std::optional<V> &value)
{
    // Only an absent value becomes null. A known 0, false or empty list keeps its own form, so
    // reading the record back can tell unknown from zero.
    return value ? encode(*value) : json(nullptr);
}
template <typename V> json encode(const std::vector<V> &values)
{
    // Starting from an explicit array makes an empty vector come out as []. A default json is
    // null, which would stay null with nothing pushed into it, and the decode of a vector refuses
    // null.
    json array = json::array();
    for (const V &value : values)
        array.push_back(encode(value));
    return array;
}
template <typename A, typename B> json encode(const std::pair<A, B> &pair)
{
    // json::array forces a list. With plain braces, two inner pairs that each begin with a string,
    // such as ["a",1] and ["b",2], would be taken by the JSON library as the object {"a":1,"b":2},
    // which the decode of a pair refuses.
    return json::array({encode(pair.first), encode(pair.second)});
}

// A value of the record, checked to be of the type it is read into, and a
// number within its range: a record edited by hand or made by another
// tool is refused, never read as something else.
template <typename V> void decode(const json &j, V &value, ReadContext &)
{
    // bool has to be tested before the whole numbers, since is_integral is true for bool as well.
    // In the other order a JSON true would be refused and a 1 accepted in its place.
    if constexpr (std::is_same_v<V, bool>) {
        if (!j.is_boolean())
            throw RecordFault{"", "is not true or false"};
        value = j.get<bool>();
    } else if constexpr (std::is_integral_v<V>) {
        if (!j.is_number_integer())
            throw RecordFault{"", "is not a whole number"};
        // The parser keeps non-negative whole numbers as unsigned and negative ones as signed, so
        // each is compared in the form it is held in. For a 32-bit unsigned V, 4294967296 and -1
        // both fail here. Taken as long long, 18446744073709551615 would have turned into -1
        // before the test. A number written 3.0 is already refused above, as it is held as
        // floating point.
        const bool fits = j.is_number_unsigned() ? std::in_range<V>(j.get<unsigned long long>())
                                                 : std::in_range<V>(j.get<long long>());
        if (!fits)
            throw RecordFault{"", j.dump() + " is out of range"};
        value = j.get<V>();
    } else if constexpr (std::is_floating_point_v<V>) {
        // Any JSON number will do here, so a time written as 5 reads into a double just as 5.0
        // does.
        if (!j.is_number())
            throw RecordFault{"", "is not a number"};
        value = j.get<V>();
    } else {
        // The condition depends on V, so it fails the build only when decode is really
        // instantiated for a type that is neither a plain value nor given an overload of its own.
        static_assert(std::is_same_v<V, std::string>, "a part without a table");
        if (!j.is_string())
            throw RecordFault{"", "is not a string"};
        value = j.get<std::string>();
    }
}
template <typename V> void decode(const json &j, std::optional<V> &value, ReadContext &context)
{
    if (j.is_null()) {
        // Null empties the optional even if it held something before, which undoes what encode
        // wrote for an absent value.
        value.reset();
        return;
    }
    // The value is read into a local first, so that a fault in the middle leaves the caller's
    // optional as it was.
    V read{};
    decode(j, read, context);
    value = std::move(read);
}
template <typename V> void decode(const json &j, std::vector<V> &values, ReadContext &context)
{
    if (!j.is_array())
        throw RecordFault{"", "is not a list"};
    // The list read replaces whatever the vector held, so reading twice into one vector does not
    // add up.
    values.clear();
    for (std::size_t i = 0; i < j.size(); i++)
        try {
            // The element is appended first and then read in place. After a fault the vector keeps
            // the elements read so far and the one that failed, so a caller that catches the fault
            // must not use the list.
            decode(j[i], values.emplace_back(), context);
        } catch (RecordFault &fault) {
            // The place is built from the inside out: the fault is caught by reference, its index
            // is put in front, and the bare throw sends on the same object. A fault in the fourth
            // element gets [3] here, and an enclosing list adds its own index before that.
            fault.where = within("[" + std::to_string(i) + "]", fault.where);
            throw;
        }
}
template <typename A, typename B>
void decode(const json &j, std::pair<A, B> &pair, ReadContext &context)
{
    // The size must be exactly two. A longer list is refused rather than cut short, as its extra
    // values would otherwise vanish without a word.
    if (!j.is_array() || j.size() != 2)
        throw RecordFault{"", "is not a pair"};
    decode(j[0], pair.first, context);
    decode(j[1], pair.second, context);
}

// A field that is a member of its part, reached by `at`: a lambda that
// takes the part, const or not, and returns that member.
template <typename T, typename At>
Field<T> member(const char *name, At at, int since = 2, Kept kept = Kept::always)
{
    // Both lambdas keep a copy of `at`, so the accessor may be a temporary. It must return a
    // reference, since decode writes through it into the part. The schema number defaults to 2,
    // and fields that the older layout lacks are given 3.
    return Field<T>(
        name, [at](const T &part) { return encode(at(part)); },
        [at](const json &j, T &part, ReadContext &context) { decode(j, at(part), context); }, since,
        kept);
}
// The member a pointer names, of a part or of the part's member `outer`
// (a build's, a run's outcome's): what `member` reaches a field by, for a
// part written and one read into alike.
template <typename Pointer> struct MemberAt {
    Pointer pointer;
    // Part is deduced with its constness, so this one operator returns a const reference when a
    // part is written and a writable one when it is read into.
    template <typename Part> auto &operator()(Part &part) const
    {
        return part.*pointer;
    }
};
// This takes two steps to the member: with &BuildPart::build as outer and &Build::name as pointer
// it reaches part.build.name. The JSON can therefore show the inner struct's members side by side
// with the part's own.
template <typename Outer, typename Pointer> struct MemberOfMemberAt {
    Outer outer;
    Pointer pointer;
    template <typename Part> auto &operator()(Part &part) const
    {
        return (part.*outer).*pointer;
    }
};

template <typename T, typename V>
Field<T> member(const char *name, V T::*pointer, int since = 2, Kept kept = Kept::always)
{
    // Here the part type and the member type both follow from the pointer, so the tables need not
    // spell them out. The accessor object is no pointer to member, so this call goes to the
    // overload above and not back to itself. A caller that passes an accessor has to name the part
    // type, as nothing else tells it.
    return member<T>(name, MemberAt<V T::*>{pointer}, since, kept);
}

constexpr auto when_set = Kept::when_set;

const std::vector<Field<MachineInfo>> &machine_fields()
{
    // The table is built on the first call and then lives until the program ends, so the reference
    // returned stays valid. The other tables do the same, which also spares them any dependence on
    // the order in which global objects are set up.
    static const std::vector<Field<MachineInfo>> fields = {
        member("cpu_model", &MachineInfo::cpu_model),
        member("cpus_allowed", &MachineInfo::cpus_allowed),
        member("cpus_online", &MachineInfo::cpus_online),
        member("kernel", &MachineInfo::kernel),
        member("architecture", &MachineInfo::architecture),
        member("date", &MachineInfo::date),
    };
    return fields;
}

// What only a budget of runs uses: null where --runs chose them.
template <typename V> Field<Settings> of_budget(const char *name, V Settings::*pointer, int since)
{
    // The written value depends on the whole Settings and not on one member alone: once `runs` is
    // set, the budget members are written as null whatever they hold, so a reader is not shown
    // limits that played no part.
    return Field<Settings>(
        name, [pointer](const Settings &s) { return s.runs ? json(nullptr) : encode(s.*pointer); },
        [pointer](const json &j, Settings &s, ReadContext &context) {
            // A null leaves the member as it stands, which is its default, since a Settings is
            // read into a fresh object. Passing the null on would fail for a member that is a
            // plain number.
            if (!j.is_null())
                decode(j, s.*pointer, context);
        },
        since);
}

const std::vector<Field<Settings>> &settings_fields()
{
    // The JSON names are the record's own and may differ from the members', as "cpus" does from
    // cpu_counts. Renaming a member is free, but changing a string here changes the layout.
    static const std::vector<Field<Settings>> fields = {
        member("runs", &Settings::runs),
        of_budget("budget_s", &Settings::budget_s, 2),
        of_budget("min_runs", &Settings::min_runs, 2),
        of_budget("most_runs", &Settings::most_runs, 3),
        member("cpus", &Settings::cpu_counts),
        member("timeout_s", &Settings::timeout_s),
    };
    return fields;
}

const std::vector<Field<Excluded>> &excluded_fields()
{
    static const std::vector<Field<Excluded>> fields = {
        member("values", &Excluded::values),
        member("reason", &Excluded::reason),
    };
    return fields;
}

const std::vector<Field<ValueSet>> &value_set_fields()
{
    static const std::vector<Field<ValueSet>> fields = {
        member("bounds", &ValueSet::bounds),
        member("bounds_proved", &ValueSet::bounds_proved),
        member("bounds_why", &ValueSet::bounds_why),
        member("exact", &ValueSet::exact),
        Field<ValueSet>(
            "by",
            [](const ValueSet &set) {
                // The name is tested before it goes into the JSON because set_by_name can return a
                // null pointer, and a JSON string cannot be made from one.
                const char *name = set_by_name(set.by);
                return name ? json(name) : json(nullptr);
            },
            [](const json &j, ValueSet &set, ReadContext &) {
                // Null stands for SetBy::none, and it is the only way to get it, since the loop
                // below does not try none.
                set.by = SetBy::none;
                if (j.is_null())
                    return;
                // The names come from set_by_name in both directions, so writer and reader cannot
                // drift apart in spelling. A new engine must be added to this list, or a record
                // that names it is written and then refused on reading. A JSON value that is no
                // string equals none of the names and ends in the fault too.
                for (SetBy by : {SetBy::search, SetBy::argument, SetBy::chains})
                    if (j == set_by_name(by)) {
                        set.by = by;
                        return;
                    }
                throw RecordFault{"", j.dump() + " is no engine of the model"};
            }),
        member("allowed", &ValueSet::allowed),
        member("excluded", &ValueSet::excluded),
        member("unknown", &ValueSet::unknown),
    };
    return fields;
}

const std::vector<Field<WorkerKind>> &worker_kind_fields()
{
    static const std::vector<Field<WorkerKind>> fields = {
        member("routine", &WorkerKind::routine),
        member("count", &WorkerKind::count),
        member("index_argument", &WorkerKind::index_argument),
    };
    return fields;
}

const std::vector<Field<ShownStep>> &shown_step_fields()
{
    static const std::vector<Field<ShownStep>> fields = {
        member("what", &ShownStep::what),
        member("instruction", &ShownStep::instruction),
        member("holds", &ShownStep::holds),
        member("source", &ShownStep::source),
    };
    return fields;
}

const std::vector<Field<SmallModel::Witness>> &witness_fields()
{
    static const std::vector<Field<SmallModel::Witness>> fields = {
        member("value", &SmallModel::Witness::value),
        member("schedule", &SmallModel::Witness::schedule),
        member("replay", &SmallModel::Witness::replay, 3, when_set),
        member("steps", &SmallModel::Witness::steps, 3, when_set),
        member("start", &SmallModel::Witness::start, 3, when_set),
    };
    return fields;
}

// The explorer's states as the page carries them, one string of compact
// JSON: a list of numbers laid out a line each would be most of the record.
Field<SmallModel> explorer_field()
{
    // This field is written by hand and not through `member` because the graph goes through its
    // own text form, made by encoded() and undone by decoded().
    return Field<SmallModel>(
        "explorer",
        [](const SmallModel &part) {
            return part.explorer ? json(part.explorer->encoded()) : json(nullptr);
        },
        [](const json &j, SmallModel &part, ReadContext &context) {
            // Reading through an optional string lets null mean that there is no graph and refuses
            // a number or a list before the decoder sees it.
            std::optional<std::string> text;
            decode(j, text, context);
            try {
                part.explorer = text ? std::optional(ExplorerGraph::decoded(*text)) : std::nullopt;
            } catch (const std::runtime_error &error) {
                // The decoder's runtime_error is turned into a RecordFault because read_record
                // catches only that kind while reading the fields. In this form the message also
                // collects its place in the record on the way up.
                throw RecordFault{"", error.what()};
            }
        },
        3, when_set);
}

const std::vector<Field<SmallModel>> &small_model_fields()
{
    static const std::vector<Field<SmallModel>> fields = {
        member("size", &SmallModel::size),
        member("size_argument", &SmallModel::size_argument),
        member("exhaustive", &SmallModel::exhaustive),
        member("states", &SmallModel::states),
        member("allowed", &SmallModel::allowed),
        member("lowest", &SmallModel::lowest),
        explorer_field(),
        member("explorer_left_out", &SmallModel::explorer_left_out, 3, when_set),
    };
    return fields;
}

const std::vector<Field<ForcedEnd>> &forced_end_fields()
{
    static const std::vector<Field<ForcedEnd>> fields = {
        member("value", &ForcedEnd::value),
        member("printed", &ForcedEnd::printed),
        member("followed", &ForcedEnd::followed),
        member("failure", &ForcedEnd::failure),
        member("stops", &ForcedEnd::stops),
        member("seconds", &ForcedEnd::seconds),
        member("replay", &ForcedEnd::replay, 3, when_set),
    };
    return fields;
}

const std::vector<Field<Reading>> &reading_fields()
{
    static const std::vector<Field<Reading>> fields = {
        member("model", &Reading::model),
        member("model_failure", &Reading::model_failure),
        member("explanation", &Reading::explanation),
        member("explanation_failure", &Reading::explanation_failure),
        member("compiler", &Reading::compiler),
        member("emulator", &Reading::emulator),
        member("forced", &Reading::forced),
        member("not_forced", &Reading::not_forced),
    };
    return fields;
}

const std::vector<Field<Results>> &load_fields()
{
    // These are two members of Results shown under one JSON object, not a struct of their own.
    // They are therefore read straight into the Results at hand; going through part_read would
    // give back a fresh Results and lose everything else already read.
    static const std::vector<Field<Results>> fields = {
        member("start", &Results::load_at_start),
        member("end", &Results::load_at_end),
    };
    return fields;
}

// A part read by its table, as a value of the part above it.
template <typename T>
T part_read(const json &j, const std::vector<Field<T>> &fields, ReadContext &context)
{
    // Every part starts from its default value, so a member that the reading leaves alone has a
    // known content and nothing of an earlier part shows through. As the caller assigns the result
    // only after the whole part is read, a fault leaves its target unchanged.
    T part{};
    read_part(j, part, fields, context);
    return part;
}

// From here on each function only ties a type to its table. The tables' lambdas call encode again
// for each member, so a nested part is written by descending through these pairs until plain
// values are reached.
json encode(const MachineInfo &part)
{
    return written_part(part, machine_fields());
}
json encode(const Settings &part)
{
    return written_part(part, settings_fields());
}
json encode(const ValueSet &part)
{
    return written_part(part, value_set_fields());
}
json encode(const Excluded &part)
{
    return written_part(part, excluded_fields());
}
json encode(const WorkerKind &part)
{
    return written_part(part, worker_kind_fields());
}
json encode(const SmallModel &part)
{
    return written_part(part, small_model_fields());
}
json encode(const SmallModel::Witness &part)
{
    return written_part(part, witness_fields());
}
json encode(const ShownStep &part)
{
    return written_part(part, shown_step_fields());
}
json encode(const ForcedEnd &part)
{
    return written_part(part, forced_end_fields());
}
json encode(const Reading &part)
{
    return written_part(part, reading_fields());
}
json encode(const BuildPart &part)
{
    return written_part(part, build_fields());
}
json encode(const Run &part)
{
    return written_part(part, run_fields());
}
// The reading side mirrors this: the table is walked into a new part, which then replaces the old
// one as a whole.
void decode(const json &j, MachineInfo &part, ReadContext &context)
{
    part = part_read(j, machine_fields(), context);
}
void decode(const json &j, Settings &part, ReadContext &context)
{
    part = part_read(j, settings_fields(), context);
}
void decode(const json &j, ValueSet &part, ReadContext &context)
{
    part = part_read(j, value_set_fields(), context);
}
void decode(const json &j, Excluded &part, ReadContext &context)
{
    part = part_read(j, excluded_fields(), context);
}
void decode(const json &j, WorkerKind &part, ReadContext &context)
{
    part = part_read(j, worker_kind_fields(), context);
}
void decode(const json &j, SmallModel &part, ReadContext &context)
{
    part = part_read(j, small_model_fields(), context);
}
void decode(const json &j, SmallModel::Witness &part, ReadContext &context)
{
    part = part_read(j, witness_fields(), context);
}
void decode(const json &j, ShownStep &part, ReadContext &context)
{
    part = part_read(j, shown_step_fields(), context);
}
void decode(const json &j, ForcedEnd &part, ReadContext &context)
{
    part = part_read(j, forced_end_fields(), context);
}
void decode(const json &j, Reading &part, ReadContext &context)
{
    part = part_read(j, reading_fields(), context);
}
void decode(const json &j, BuildPart &part, ReadContext &context)
{
    part = part_read(j, build_fields(), context);
}
void decode(const json &j, Run &part, ReadContext &context)
{
    part = part_read(j, run_fields(), context);
}

// Each build of the session as the record keeps it.
std::vector<BuildPart> build_parts(const Findings &findings)
{
    const Results &results = findings.results;
    std::vector<BuildPart> parts;
    for (const Build *build : results.builds) {
        // The part holds its own copy of the Build and begins with nothing else known. What is
        // found below is filled in, and the rest is written as null or as an empty list.
        BuildPart part{*build, std::nullopt, {}, std::nullopt};
        // The findings are keyed by the address of the Build and not by its name, so the lookup
        // needs the same pointer that the session used.
        if (const auto allowed = results.allowed.find(build); allowed != results.allowed.end())
            part.allowed = allowed->second;
        // The session keeps one flat list of pairs, which is regrouped by build here. From (a,4),
        // (b,2), (a,8) build a gets 4 and 8, and b gets 2. Read back, the flat list is ordered by
        // build: (a,4), (a,8), (b,2).
        for (const auto &[capped, cpus] : results.capped)
            if (capped == build)
                part.capped.push_back(cpus);
        // Two cases both end in a null reading: the findings have no readings at all, or they have
        // none for this build.
        if (findings.readings)
            if (const auto reading = findings.readings->find(build);
                reading != findings.readings->end())
                part.reading = reading->second;
        parts.push_back(std::move(part));
    }
    return parts;
}

// The builds read into the record that their runs point to.
void keep_builds(std::vector<BuildPart> parts, SavedSession &record, ReadContext &context)
{
    for (BuildPart &part : parts) {
        // Runs refer to their build by name alone, so two builds of one name would leave it open
        // which of them a run belongs to.
        if (context.builds.contains(part.build.name))
            throw RecordFault{"", part.build.name + " is there twice"};
        // This address is kept in the results, the readings, the context and later in each run.
        // The container of builds must therefore leave its elements in place while it grows and
        // when the session is handed to the caller. As the Build is moved out of the part here,
        // the lines below use build->name and no longer part.build.
        const Build *build = &record.builds.emplace_back(std::move(part.build));
        context.builds[build->name] = build;
        record.results.builds.push_back(build);
        // An absent set adds no entry to the map, which is the state that build_parts turned into
        // null, so the absence survives the round trip.
        if (part.allowed)
            record.results.allowed.emplace(build, std::move(*part.allowed));
        for (unsigned cpus : part.capped)
            record.results.capped.emplace_back(build, cpus);
        if (part.reading) {
            // The flag is raised by the first build that has a reading. A record whose builds all
            // have null there leaves it untouched.
            record.readings.emplace(build, std::move(*part.reading));
            record.readings_saved = true;
        }
    }
}

// The layout of schema 2 keeps no builds: each is made again from what its
// runs and summaries say of it, its name and processor, and for a total of
// additions the total without loss, exact where a summary counts its exact
// runs without the interval of their share, which only a build that may
// lose additions has. What they do not say (how it is run, its workers, the
// range of a count) the views do without.
std::vector<BuildPart> builds_of_schema_2(const json &record, ReadContext &context)
{
    std::vector<BuildPart> parts;
    // This finds the build by name or adds it at its first mention. The reference points into a
    // vector that a later call may reallocate, so it holds only until the next call; the loop
    // below asks once per entry and is done with it before the next.
    const auto part_of = [&](const json &entry) -> BuildPart & {
        std::string name;
        decode(entry.at("program"), name, context);
        for (BuildPart &part : parts)
            if (part.build.name == name)
                return part;
        BuildPart &part = parts.emplace_back();
        // A name without a dash is its own program: find then gives npos, and substr takes the
        // whole name.
        part.build.name = name;
        // The lab's builds are named after their programs: lock-spin is lock's.
        part.build.program = name.substr(0, name.find('-'));
        // The processor is taken from the entry that first names the build. A run that says
        // otherwise is refused later, when the table of runs compares the two.
        decode(entry.at("processor"), part.build.processor, context);
        return part;
    };
    // The summaries come first, so the builds stand in the order of the summaries. The runs then
    // add only builds that no summary mentions.
    for (const char *list : {"summaries", "runs"}) {
        if (!record.contains(list) || !record.at(list).is_array())
            throw RecordFault{list, "is missing, or no list"};
        for (std::size_t i = 0; i < record.at(list).size(); i++)
            try {
                const json &entry = record.at(list)[i];
                Build &build = part_of(entry).build;
                // A run gives no more than the name and the processor, and part_of has already
                // taken those. A summary with a null total belongs to a build that does not
                // measure additions, so it keeps the default range.
                if (list == std::string("runs") || entry.at("total_without_loss").is_null())
                    continue;
                build.measures_additions = true;
                decode(entry.at("total_without_loss"), build.result_max, context);
                // Only the upper end is known for certain from the total. With a total of 200000,
                // some exact_runs and a null exact_interval, both ends become 200000. With an
                // interval present, result_min keeps its default, because such a build may end
                // lower.
                if (!entry.at("exact_runs").is_null() && entry.at("exact_interval").is_null())
                    build.result_min = build.result_max;
            } catch (RecordFault &fault) {
                fault.where = within(fmt::format("{}[{}]", list, i), fault.where);
                throw;
            } catch (const json::exception &) {
                throw RecordFault{fmt::format("{}[{}]", list, i),
                                  fmt::format("is not one of racelab's {}", list)};
            }
    }
    return parts;
}

} // namespace

// The text passes through stages, each relying on the one before: it is parsed, told apart from a
// record of models, checked for a schema in range, and only then read by the tables. Parse errors,
// wrong schemas and RecordFaults all leave as an InputError that begins with the file's name.
SavedSession read_record(const std::string &text, const std::string &file)
{
    json record;
    try {
        record = json::parse(text);
    } catch (const json::exception &error) {
        const std::string what = error.what();
        // The JSON library begins its messages with a tag such as [json.exception.parse_error.101]
        // and a space. Cutting after the first "] " leaves only the part that tells a user
        // something.
        throw InputError(fmt::format("{}: not JSON: {}", file, what.substr(what.find("] ") + 2)));
    }
    // --model --json writes a record of its own, with a schema number too.
    if (record.is_object() && record.contains("models") && !record.contains("runs"))
        throw InputError(
            fmt::format("{}: the models racelab --model saved, not a record of runs", file));
    const auto schema = record.is_object() ? record.find("schema") : record.end();
    // The order of the tests matters, as the iterator may be looked through only once it is known
    // to point at an entry.
    if (!record.is_object() || schema == record.end() || !schema->is_number_integer())
        throw InputError(fmt::format("{}: not a record of racelab's runs: it has no schema", file));
    // The number is read as long long and checked before it is narrowed to int below. Narrowed
    // first, 4294967299 would typically become 3 and pass for a known schema.
    const long long number = schema->get<long long>();
    if (number < oldest_json_schema || number > json_schema)
        throw InputError(fmt::format("{}: schema {} is not one this racelab reads ({} to {})", file,
                                     number, oldest_json_schema, json_schema));
    ReadContext context{static_cast<int>(number), {}};
    SavedSession saved;
    try {
        // The older layout has no "builds" field that could fill context.builds, so its builds are
        // made before the table is read. Otherwise the first run would name a build that nobody
        // knows.
        if (context.schema < 3)
            keep_builds(builds_of_schema_2(record, context), saved, context);
        read_part(record, saved, record_fields(), context);
    } catch (const RecordFault &fault) {
        throw InputError(fmt::format("{}: not a record of racelab's runs: {} {}", file, fault.where,
                                     fault.what));
    }
    return saved;
}

SavedSession read_record_file(const std::string &file)
{
    // A FIFO or a device would be waited on, or read without end.
    std::error_code error;
    // A missing file is let through here, so that opening it fails below and gives the system's
    // reason. status follows symbolic links, so a link to a plain file is accepted and a link to a
    // device is not.
    if (const auto status = std::filesystem::status(file, error);
        std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw InputError(fmt::format("{}: is not a plain file", file));
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // errno is used directly after the failed opening, before another call can change it.
    if (!in)
        throw InputError(fmt::format("{}: cannot be read: {}", file, std::strerror(errno)));
    // An empty file puts nothing into `text`, which the stream counts as a
    // failure of its own: it is no read error, and the reader says what
    // the empty text is not.
    if (in.peek() != std::ifstream::traits_type::eof() && (!(text << in.rdbuf()) || in.bad()))
        throw InputError(fmt::format("{}: cannot be read: {}", file, std::strerror(errno)));
    return read_record(text.str(), file);
}

const std::vector<Field<Findings, SavedSession>> &record_fields()
{
    using RecordField = Field<Findings, SavedSession>;
    // These fields are written from Findings but read into a SavedSession, so most spell out both
    // directions instead of using `member`. The order is part of the layout: "builds" must stay
    // before "runs", since a run is resolved through the names that reading the builds puts into
    // the context.
    static const std::vector<RecordField> fields = {
        RecordField(
            "schema", [](const Findings &) { return json(json_schema); },
            [](const json &, SavedSession &record, ReadContext &context) {
                // read_record has already checked the number, so it is taken from the context and
                // not read a second time.
                record.schema = context.schema;
            }),
        // The older layout says only that the runs were interrupted, not by
        // which signal: they are told as stopped by an interrupt.
        RecordField(
            "partial", [](const Findings &f) { return json(f.results.interrupted_by != 0); },
            [](const json &j, SavedSession &record, ReadContext &context) {
                // In a newer record "interrupted_by" follows and replaces this guess with the true
                // signal. A session stopped by SIGTERM is first set to SIGINT here and then put
                // right, so that field must stay after this one.
                bool partial = false;
                decode(j, partial, context);
                record.results.interrupted_by = partial ? SIGINT : 0;
            }),
        RecordField(
            "machine", [](const Findings &f) { return encode(f.machine); },
            [](const json &j, SavedSession &record, ReadContext &context) {
                decode(j, record.machine, context);
            }),
        RecordField(
            "load_average",
            [](const Findings &f) { return written_part(f.results, load_fields()); },
            [](const json &j, SavedSession &record, ReadContext &context) {
                read_part(j, record.results, load_fields(), context);
            }),
        RecordField(
            "settings", [](const Findings &f) { return encode(f.results.settings); },
            [](const json &j, SavedSession &record, ReadContext &context) {
                decode(j, record.results.settings, context);
            }),
        RecordField(
            "interrupted_by", [](const Findings &f) { return json(f.results.interrupted_by); },
            [](const json &j, SavedSession &record, ReadContext &context) {
                decode(j, record.results.interrupted_by, context);
            },
            3),
        RecordField(
            "builds", [](const Findings &f) { return encode(build_parts(f)); },
            [](const json &j, SavedSession &record, ReadContext &context) {
                std::vector<BuildPart> parts;
                decode(j, parts, context);
                // Going through keep_builds gives both layouts the same check for double names and
                // the same pointers between builds, results and readings.
                keep_builds(std::move(parts), record, context);
            },
            3),
        RecordField(
            "runs", [](const Findings &f) { return encode(f.results.runs); },
            [](const json &j, SavedSession &record, ReadContext &context) {
                decode(j, record.results.runs, context);
            }),
        // Made again from the runs by whoever reads them, as the session made
        // them: read, they could only disagree.
        RecordField(
            "summaries",
            [](const Findings &f) {
                json all = json::array();
                for (const Summary &s : f.summaries) {
                    json entry;
                    // The summary's table has no reading side, so its names and values are copied
                    // by hand. The ordered JSON type keeps keys in the order they are first set,
                    // which makes the table's order the order in the file.
                    for (const auto &field : summary_fields())
                        entry[field.name] = field.value(s);
                    all.push_back(std::move(entry));
                }
                return all;
            },
            [](const json &j, SavedSession &, ReadContext &) {
                // Only the outer shape is checked. The entries matter to builds_of_schema_2 alone,
                // which has looked at them before this point.
                if (!j.is_array())
                    throw RecordFault{"", "is not a list"};
            }),
    };
    return fields;
}

const std::vector<Field<BuildPart>> &build_fields()
{
    // This makes the accessor for a member of the Build inside the part. Its fields thus appear in
    // the same JSON object as the part's own, "allowed", "capped_cpus" and "reading", and a name
    // may be used only once among them all.
    const auto of_build = [](auto pointer) {
        return MemberOfMemberAt<decltype(&BuildPart::build), decltype(pointer)>{&BuildPart::build,
                                                                                pointer};
    };
    static const std::vector<Field<BuildPart>> fields = {
        member<BuildPart>("name", of_build(&Build::name)),
        member<BuildPart>("program", of_build(&Build::program)),
        member<BuildPart>("processor", of_build(&Build::processor)),
        member<BuildPart>("launcher", of_build(&Build::launcher)),
        member<BuildPart>("lines_before", of_build(&Build::lines_before)),
        member<BuildPart>("result_prefix", of_build(&Build::result_prefix)),
        member<BuildPart>("result_min", of_build(&Build::result_min)),
        member<BuildPart>("result_max", of_build(&Build::result_max)),
        member<BuildPart>("measures_additions", of_build(&Build::measures_additions)),
        member<BuildPart>("codegen", of_build(&Build::codegen)),
        member<BuildPart>("worker_kinds", of_build(&Build::worker_kinds)),
        member<BuildPart>("iterations", of_build(&Build::iterations)),
        member<BuildPart>("result_variable", of_build(&Build::result_variable)),
        member<BuildPart>("budget_factor", of_build(&Build::budget_factor)),
        member<BuildPart>("side_by_side", of_build(&Build::side_by_side)),
        member("allowed", &BuildPart::allowed),
        member("capped_cpus", &BuildPart::capped),
        member("reading", &BuildPart::reading),
    };
    return fields;
}

const std::vector<Field<Run>> &run_fields()
{
    // The outcome's members are likewise lifted into the run's own JSON object, so there is no
    // nested "outcome" in the record.
    const auto of_outcome = [](auto pointer) {
        return MemberOfMemberAt<decltype(&Run::outcome), decltype(pointer)>{&Run::outcome, pointer};
    };
    static const std::vector<Field<Run>> fields = {
        Field<Run>(
            "program", [](const Run &r) { return json(r.build->name); },
            [](const json &j, Run &r, ReadContext &context) {
                // The run holds a pointer, and the record a name. The name is looked up among the
                // builds already read, and an unknown one is refused, so the pointer is set before
                // any later field uses it.
                std::string name;
                decode(j, name, context);
                const auto build = context.builds.find(name);
                if (build == context.builds.end())
                    throw RecordFault{"", "\"" + name + "\" is no build of the record"};
                r.build = build->second;
            }),
        Field<Run>(
            "processor", [](const Run &r) { return json(r.build->processor); },
            [](const json &j, Run &r, ReadContext &context) {
                // The processor belongs to the build, so it is not stored but only compared. This
                // reads r.build, which is why "program" has to come before it in the table.
                std::string processor;
                decode(j, processor, context);
                if (processor != r.build->processor)
                    throw RecordFault{"", "\"" + processor + "\" is not the processor of " +
                                              r.build->name};
            }),
        member("cpus", &Run::cpus),
        member("run", &Run::number),
        member("value", &Run::value),
        member<Run>("exit_status", of_outcome(&Outcome::exit_status)),
        member<Run>("wall_ms", of_outcome(&Outcome::wall_ms)),
        member<Run>("signal", of_outcome(&Outcome::signal), 2, when_set),
        member<Run>("timed_out", of_outcome(&Outcome::timed_out), 2, when_set),
        member<Run>("interrupted", of_outcome(&Outcome::interrupted), 3, when_set),
        member<Run>("not_run", of_outcome(&Outcome::not_run), 3, when_set),
        member("failure", &Run::failure, 2, when_set),
    };
    return fields;
}

const std::vector<WrittenField<Summary>> &summary_fields()
{
    using json = nlohmann::ordered_json;
    // The tables' lambdas take this helper by copy. The table is static and outlives this call, so
    // a captured reference would dangle from the second use on.
    const auto interval = [](const std::optional<Interval> &i) {
        return i ? json::array({i->first, i->second}) : json(nullptr);
    };
    static const std::vector<WrittenField<Summary>> fields = {
        {"program", [](const Summary &s) { return json(s.build->name); }},
        {"processor", [](const Summary &s) { return json(s.build->processor); }},
        {"cpus", [](const Summary &s) { return json(s.cpus); }},
        {"runs", [](const Summary &s) { return json(s.runs); }},
        {"failed", [](const Summary &s) { return json(s.failed); }},
        {"min",
         [](const Summary &s) {
             // The lowest value is simply the first and the highest the last, so the values must
             // be in ascending order: 3, 7, 9 gives a min of 3 and a max of 9. Without values both
             // are null, as front and back of an empty list are undefined.
             return s.values.empty() ? json(nullptr) : json(s.values.front());
         }},
        {"median", [](const Summary &s) { return or_null(s.median); }},
        {"max",
         [](const Summary &s) { return s.values.empty() ? json(nullptr) : json(s.values.back()); }},
        {"total_without_loss",
         [](const Summary &s) {
             // The older layout is rebuilt from this: builds_of_schema_2 takes a total that is not
             // null as the sign of a build that measures additions, and its number as result_max.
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
