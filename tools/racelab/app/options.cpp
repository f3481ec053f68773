// The command line's options, its forms and synopsis, and the values its
// options hold, read and checked before anything runs.
#include "app/options.hpp"

#include "app/help.hpp"
#include "base/number.hpp"
#include "report/cells.hpp"
#include "report/outputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace racelab {

namespace {

// Without --runs, each build runs on each CPU count at least this many
// times, and more while its time budget lasts, up to the most.
constexpr unsigned min_runs = 5;
constexpr unsigned most_runs = 1000;

// A number option, read whole: "abc", "2.5" or "" is not a number, and the
// message says so rather than what range it is outside.
template <typename T> T number_option(const char *option, const std::string &text, T low, T high)
{
    // The read has three outcomes: a value, a number too large or small for T, or neither. Only
    // the last is called not a number; the second goes on to the range message below, and never
    // has its value read.
    const NumberRead<T> read = read_number<T>(text);
    if (!read.value && !read.out_of_range)
        throw UsageError(fmt::format("{}: \"{}\" is not a number", option, text));
    // The test is written as "not within" rather than "below or above", so that for a double a
    // NaN, for which both comparisons are false, is refused as well. The value may be dereferenced
    // here because the check above has thrown where it is absent without being out of range.
    if (read.out_of_range || !(*read.value >= low && *read.value <= high))
        throw UsageError(fmt::format("{}: {} is not from {} to {}", option, text, low, high));
    return *read.value;
}

// Splits at commas and trims spaces from both ends of each item: "1, 2,all" gives "1", "2" and
// "all". Empty items are kept, so "1,,2" gives three and "" gives one empty item; refusing them is
// left to the caller, which can name the option.
std::vector<std::string> comma_list(const std::string &text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // On the last item `comma` is npos, and the huge count that results is cut by substr to
        // what is left of the text.
        std::string item = text.substr(start, comma - start);
        // For an item of spaces alone the search gives npos, and the whole item is erased; on the
        // then empty item the next line's npos + 1 wraps to 0, which erases nothing.
        item.erase(0, item.find_first_not_of(' '));
        item.erase(item.find_last_not_of(' ') + 1);
        items.push_back(item);
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

// "1,2,all" -> how many CPUs each round of runs may use, in the order given,
// each count once.
std::vector<unsigned> cpu_counts(const std::string &list, std::size_t allowed)
{
    std::vector<unsigned> counts;
    for (const std::string &item : comma_list(list)) {
        unsigned count = 0;
        if (item == "all") {
            // "all" becomes a plain number here, so that the duplicate check below also catches
            // it: with 4 CPUs allowed, "4,all" gives the single count 4.
            count = static_cast<unsigned>(allowed);
        } else {
            const std::optional<unsigned> number = number_in<unsigned>(item);
            if (!number)
                throw UsageError(fmt::format("--cpus: \"{}\" is not a CPU count or all", item));
            count = *number;
            if (count == 0)
                throw UsageError("--cpus: a program needs at least 1 CPU");
            if (count > allowed)
                throw UsageError(fmt::format("--cpus: {} CPUs asked for, this process may use {}",
                                             count, allowed));
        }
        // A linear search rather than a set, since the order in which the counts were given must
        // be kept.
        if (std::find(counts.begin(), counts.end(), count) == counts.end())
            counts.push_back(count);
    }
    return counts;
}

} // namespace

namespace {

// A file as the system knows it, so that two names of one file are one.
struct FileId {
    // Both halves are needed: an inode number is unique only within its device.
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId &) const = default;
};

// The identity of the file a path leads to, symbolic links followed; none where stat fails, as for
// a file not yet made. Two absent files therefore compare equal as optionals, and a caller must
// check that there is an identity before it compares.
std::optional<FileId> file_id(const std::filesystem::path &path)
{
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

// What the lab reads and runs, by what each is, for the message.
std::vector<std::pair<std::filesystem::path, std::string>>
read_and_run(const Options &o, const std::vector<Build> &builds)
{
    std::vector<std::pair<std::filesystem::path, std::string>> files;
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened yields no entries instead of
    // an exception, and the list simply has no manifests.
    for (const auto &entry : std::filesystem::directory_iterator(o.bin, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("deliverables-") && name.ends_with(".tsv"))
            files.emplace_back(entry.path(), "a manifest the lab reads");
    }
    // All the builds passed in are listed; --only is not consulted, so a program left out of the
    // run cannot be overwritten by an output either.
    for (const Build &build : builds)
        files.emplace_back(build.file, "the program " + build.name);
    if (!o.from.empty())
        files.emplace_back(o.from, "the record --from reads");
    // This is a link to the running executable, which stat follows, so the lab is recognised under
    // whatever path it was started from.
    files.emplace_back("/proc/self/exe", "racelab itself");
    return files;
}

} // namespace

void check_output_names(const CLI::App &app, const Options &o)
{
    // An option left out and one given as "" both leave an empty string in o.outputs; only the
    // option's count tells them apart. The lookup by at() relies on declare_options having made an
    // entry for each kind.
    for (const OutputKind &kind : output_kinds())
        if (app.get_option(kind.option)->count() != 0 && o.outputs.at(kind.option).empty())
            throw UsageError(fmt::format("{}: \"\" is not a file name", kind.option));
}

namespace {

// Resolves the links in the part of the path that exists and tidies the rest by its text, so that
// a file yet to be made under a linked folder has the same name as under the real one.
std::filesystem::path whole_name(const std::filesystem::path &path)
{
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path));
}

} // namespace

// Refuses two outputs that would land in one file, and an output that would replace something the
// lab reads or runs. Identity by device and inode catches hard and symbolic links to existing
// files; names are compared as well because a file not yet made has no identity.
void check_outputs_apart(const Options &o, const std::vector<Build> &builds)
{
    std::vector<std::pair<std::string, std::filesystem::path>> asked; // option, file
    // Each kind of output has an entry, whether asked for or not; an empty path means it was not.
    for (const auto &[option, path] : o.outputs)
        if (!path.empty())
            asked.emplace_back(option, path);
    const auto protected_files = read_and_run(o, builds);
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const auto &[option, path] = asked[i];
        // An output not yet made can only meet another output, by its name,
        // made absolute first: a relative name with no folder that exists is
        // left as it is by weakly_canonical, so "x" and "./x" would differ.
        const auto id = file_id(path);
        const auto canonical = whole_name(path);
        // Looking only at earlier outputs compares each pair once. The test of `id` comes first
        // because two files not yet made both have no identity, and would otherwise count as the
        // same file.
        for (std::size_t j = 0; j < i; ++j)
            if ((id && id == file_id(asked[j].second)) || canonical == whole_name(asked[j].second))
                throw UsageError(fmt::format("{} {}: {} writes that file too", option,
                                             path.string(), asked[j].first));
        if (!id)
            continue;
        for (const auto &[file, what] : protected_files)
            if (id == file_id(file))
                throw UsageError(fmt::format("{} {}: that is {}, which an output must not replace",
                                             option, path.string(), what));
    }
}

namespace {

// The build of that name. A name that is none, most often a typo, is
// answered with the names there are, whichever option gave it.
const Build *named_build(const char *option, const std::vector<Build> &builds,
                         const std::string &name)
{
    // The pointer returned leads into `builds` itself, so the vector must outlive it and must not
    // grow or be reordered while it is in use.
    const auto found =
        std::find_if(builds.begin(), builds.end(), [&](const Build &b) { return b.name == name; });
    if (found != builds.end())
        return &*found;
    std::vector<std::string> names;
    for (const Build &build : builds)
        names.push_back(build.name);
    std::sort(names.begin(), names.end());
    throw UsageError(fmt::format("{}: no program named \"{}\"; the programs are {}", option, name,
                                 fmt::join(names, ", ")));
}

} // namespace

BuildText build_text(const char *option, const std::vector<Build> &builds,
                     const std::string &request, const char *what)
{
    // The first "=" divides the request, so a later one stays in the text: "a=b=c" is the name "a"
    // and the text "b=c". The text may be empty; whether that is acceptable is the caller's to
    // say.
    const auto equals = request.find('=');
    if (equals == std::string::npos)
        throw UsageError(fmt::format("{}: \"{}\" is not NAME={}", option, request, what));
    const Build *build = named_build(option, builds, request.substr(0, equals));
    // The file is looked for before the build's own complaint is read, so that a program not yet
    // built is answered with how to build it.
    if (!std::filesystem::is_regular_file(build->file))
        throw UsageError(fmt::format("{} is missing: `make` builds it", build->file.string()));
    if (!build->unusable.empty())
        throw UsageError(build->unusable);
    if (build->worker_kinds.empty())
        throw UsageError(fmt::format("{}: {} names no workers to model", option, build->name));
    return {build, request.substr(equals + 1)};
}

BuildValue build_value(const char *option, const std::vector<Build> &builds,
                       const std::string &request)
{
    // "VALUE" only fills in the usage message; build_text does the checks on the name and the
    // build, and leaves the right-hand side to be read as a number here.
    const auto [build, number] = build_text(option, builds, request, "VALUE");
    const std::optional<long long> value = number_in<long long>(number);
    if (!value)
        throw UsageError(fmt::format("{}: \"{}\" is not a number", option, number));
    return {build, *value};
}

std::vector<const Build *> chosen_builds(const std::vector<Build> &builds,
                                         const std::optional<std::string> &only)
{
    std::vector<const Build *> chosen;
    // No --only at all means every build; --only with an empty string is a list of one empty name,
    // and goes through the lookup like any other.
    if (!only) {
        for (const Build &build : builds)
            chosen.push_back(&build);
    } else {
        for (const std::string &name : comma_list(*only)) {
            const Build *found = named_build("--only", builds, name);
            if (std::find(chosen.begin(), chosen.end(), found) == chosen.end())
                chosen.push_back(found);
        }
        // The rows follow the experiments, whatever order --only names them in.
        std::sort(chosen.begin(), chosen.end());
    }
    // Only the chosen builds are checked: one that is missing or unusable does not stop a run that
    // leaves it out.
    for (const Build *build : chosen) {
        if (!build->unusable.empty())
            throw UsageError(build->unusable);
        std::error_code error;
        if (!std::filesystem::exists(build->file, error))
            throw UsageError(fmt::format("{} is missing: `make` builds it", build->file.string()));
        // The regular-file test is needed beside access, because a folder usually has its execute
        // permission set too.
        if (!std::filesystem::is_regular_file(build->file, error) ||
            access(build->file.c_str(), X_OK) != 0)
            throw UsageError(
                fmt::format("{} is not a program that can be run", build->file.string()));
    }
    return chosen;
}

// CLI11 keeps references to the fields of `o` and fills them when it parses, so `o` must stay
// where it is until then. The number options are held as text and read later by run_settings,
// which gives their errors in the lab's own words.
void declare_options(CLI::App &app, Options &o)
{
    app.add_option("--runs", o.runs,
                   "Exactly N runs of each program on each CPU count (1 to 100000)")
        ->type_name("N");
    app.add_option("--budget", o.budget,
                   fmt::format("Without --runs: seconds of runs for each program on each CPU "
                               "count, at least {} runs and at most {}",
                               min_runs, most_runs))
        ->type_name("S")
        ->default_val(o.budget);
    app.add_option("--cpus", o.cpus, "CPU counts to confine the programs to, and all")
        ->type_name("LIST")
        ->default_val(o.cpus);
    app.add_option("--only", o.only, "Only these programs (comma-separated)")->type_name("NAMES");
    app.add_option("--bin", o.bin, "Where the programs and their descriptions are")
        ->type_name("DIR")
        ->default_val(o.bin);
    app.add_option("--timeout", o.timeout, "Seconds after which a run is killed (up to a day)")
        ->type_name("S")
        ->default_val(o.timeout);
    // Indexing makes the entry for each kind, empty until its option is given; the checks and
    // modes that look an output up with at() depend on its being there.
    for (const OutputKind &kind : output_kinds())
        app.add_option(kind.option, o.outputs[kind.option], kind.help)->type_name("FILE");
    app.add_flag("--force-ends", o.force_ends,
                 "With --html: make the real programs follow the full-size schedules of "
                 "their lowest and highest totals (checkact its lowest count), and show what "
                 "they printed");
    // --explain and --model fill no field: that they were given is known only from their count,
    // which chosen_form reads.
    app.add_flag("--explain")->description("Run nothing: show the instructions behind each result");
    app.add_flag("--model")->description(
        "Run nothing: show which results each build's machine code allows, with a "
        "schedule for each end; --json writes the models");
    app.add_option(
           "--size", o.size,
           "With --model, --witness or --schedule: a small size, A,B (workers and additions each, "
           "or producers and consumers); without it, or with full, the program as built")
        ->type_name("A,B|full");
    app.add_option("--witness", o.witness, "A schedule of NAME's workers that ends with VALUE")
        ->type_name("NAME=VALUE");
    // Exactly two values are required, so compare_mode can take its first and second file by
    // position.
    app.add_option("--compare", o.compare,
                   "Run nothing: two JSON records the lab wrote (--json), side by side: each "
                   "program and CPU count in both, and what is only in one")
        ->expected(2)
        ->type_name("A.json B.json");
    // The value may be left out because --force has two uses: a form of its own with NAME=VALUE,
    // and a bare addition to --schedule. The minimum of 0 also makes the synopsis show it bare in
    // the second.
    app.add_option("--force", o.force,
                   "Run NAME under a tracer that makes it follow the full-size schedule that ends "
                   "with VALUE; after --schedule, with no value, the schedule given")
        ->type_name("NAME=VALUE")
        ->expected(0, 1);
    app.add_option("--schedule", o.schedule,
                   "The model follows SCHED from the start and prints each step and the line "
                   "the program would print. SCHED: worker numbers as --witness prints them, "
                   "separated by spaces or commas: W one step of worker W, W*N N steps, W* all "
                   "that is left of it; the workers left unfinished then finish in creation "
                   "order")
        ->type_name("NAME=SCHED");
    app.add_option("--from", o.from,
                   "Run nothing: the report of the runs --json saved in FILE, and any output "
                   "from them, as the run that saved them made it")
        ->type_name("FILE");
}

bool Form::accepts(const std::string &option) const
{
    // The form of a plain run has a null lead, which must not be compared with a string.
    if (lead && option == lead)
        return true;
    // Options within one choice are alternatives, but that is not enforced here: --runs and
    // --budget are both accepted, and run_settings refuses them together.
    return std::any_of(items.begin(), items.end(), [&](const auto &choice) {
        return std::find(choice.begin(), choice.end(), option) != choice.end();
    });
}

const std::vector<Form> &forms()
{
    // Built once and kept for the life of the program, so the reference that chosen_form returns
    // stays good.
    static const std::vector<Form> table = [] {
        std::vector<std::vector<std::string>> run = {
            {"--runs", "--budget"}, {"--cpus"}, {"--only"}, {"--bin"}, {"--timeout"}};
        // Runs read back from a record are written as the run wrote them.
        std::vector<std::vector<std::string>> from = {{"--bin"}};
        for (const OutputKind &kind : output_kinds()) {
            run.push_back({kind.option});
            from.push_back({kind.option});
        }
        run.push_back({"--force-ends"});
        // The order matters. The form without a lead comes first, where chosen_form takes its
        // default. --schedule comes before --force, since the first lead given wins: with both on
        // the command line --force is then an item of --schedule, while the other way round
        // --schedule would be refused as no item of --force.
        return std::vector<Form>{
            {nullptr, run},
            {"--explain", {{"--only"}, {"--bin"}}},
            {"--model", {{"--only"}, {"--size"}, {"--bin"}, {"--json"}}},
            {"--witness", {{"--size"}, {"--bin"}}},
            {"--schedule", {{"--size"}, {"--force"}, {"--bin"}}},
            {"--force", {{"--bin"}}},
            {"--from", from},
            {"--compare", {}},
        };
    }();
    return table;
}

// An item whose value may be left out is shown bare, but as a lead it shows its placeholder:
// "--force NAME=VALUE" on its own line, "[--force]" after --schedule. Flags have no type name and
// are shown bare in both places.
bool placeholder_shown(const CLI::Option &option, bool lead)
{
    return !option.get_type_name().empty() && (lead || option.get_expected_min() != 0);
}

// The synopsis, made from the forms and the options as they are declared.
std::string synopsis(const CLI::App &app)
{
    const auto word = [&](const std::string &name, bool lead) {
        const CLI::Option *option = app.get_option(name);
        return placeholder_shown(*option, lead) ? name + " " + option->get_type_name() : name;
    };
    constexpr std::size_t width = 80;
    // The indent of continued lines is as long as "usage: racelab", 14 columns, and the lead of
    // the later forms is padded to the same length, so all the items line up.
    const std::string lead = "usage: racelab", indent(lead.size(), ' ');
    std::string text;
    for (const Form &form : forms()) {
        std::vector<std::string> words;
        if (form.lead)
            words.push_back(word(form.lead, true));
        for (const auto &choice : form.items) {
            std::string item;
            for (const std::string &option : choice)
                item += (item.empty() ? "" : " | ") + word(option, false);
            words.push_back("[" + item + "]");
        }
        std::string line = text.empty() ? lead : std::string("       racelab");
        for (const std::string &item : words) {
            // The 1 is the space before the item, and a line may fill the width exactly: after 70
            // characters an item of 9 still fits, one of 10 starts a new line. An item is never
            // broken within its brackets.
            if (line.size() + 1 + item.size() > width) {
                text += line + "\n";
                line = indent;
            }
            line += " " + item;
        }
        text += line + "\n";
    }
    return text;
}

namespace {

// How many single-character edits turn one word into the other.
std::size_t edit_distance(const std::string &a, const std::string &b)
{
    // One row of the usual table is enough. After round i, row[j] is the number of edits between
    // the first i characters of `a` and the first j of `b`; at the start, with none of `a`, that
    // is j insertions.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); j++)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); i++) {
        // Keeps the old row[0], the diagonal neighbour of the first column, while raising row[0]
        // to i, the cost of deleting i characters.
        std::size_t diagonal = row[0]++;
        for (std::size_t j = 1; j <= b.size(); j++) {
            // The value from the round before must be saved before it is overwritten, as it is the
            // next column's diagonal.
            const std::size_t above = row[j];
            // The cheapest of a deletion, an insertion, and a replacement that costs nothing where
            // the characters match. Two swapped letters count as two edits: "--rusn" is 2 from
            // "--runs".
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

std::string HelpFormatter::make_description(const CLI::App *app) const
{
    return wrapped_text(app->get_description(), help_width);
}

std::string HelpFormatter::make_option_desc(const CLI::Option *option) const
{
    // The text is wrapped to what the option column leaves, but the column is counted as at most
    // half the help's width, so a wide one can neither squeeze the text below half nor make the
    // unsigned subtraction wrap round.
    std::string text = wrapped_text(CLI::Formatter::make_option_desc(option),
                                    help_width - std::min(get_column_width(), help_width / 2));
    if (!text.empty())
        text.pop_back(); // CLI11 ends the line itself
    return text;
}

// What the command line held that is no option, with the nearest option
// when it looks like a slip of the fingers.
UsageError unexpected(const CLI::App &app, const std::string &word)
{
    if (!word.starts_with("-"))
        return UsageError(fmt::format("\"{}\": racelab takes options only", word));
    // Whatever follows "=" is dropped, so that "--runz=5" is compared as "--runz" and its value
    // does not count as edits.
    const std::string name = word.substr(0, word.find('='));
    std::string nearest;
    std::size_t distance = 3; // more edits than this is another word
    for (const CLI::Option *option : app.get_options()) {
        for (const std::string &known : option->get_lnames())
            if (const std::size_t d = edit_distance(name, "--" + known); d < distance)
                distance = d, nearest = "--" + known;
    }
    return UsageError(nearest.empty()
                          ? fmt::format("{}: no such option", name)
                          : fmt::format("{}: no such option; did you mean {}?", name, nearest));
}

// The form the command line chose, every option it gave checked against it.
const Form &chosen_form(const CLI::App &app)
{
    const auto given = [&](const char *name) { return app.get_option(name)->count() != 0; };
    const Form *form = &forms().front();
    // The first lead in the table's order decides, not the order on the command line; any other
    // lead given is then checked below as an ordinary option of that form.
    for (const Form &candidate : forms())
        if (candidate.lead && given(candidate.lead)) {
            form = &candidate;
            break;
        }
    for (const CLI::Option *option : app.get_options()) {
        const std::string name = option->get_name();
        if (option->count() == 0 || form->accepts(name) || name == "--help")
            continue;
        // The forms that would take the option, for the message: for --size these are --model,
        // --witness and --schedule.
        std::vector<std::string> homes;
        for (const Form &other : forms())
            if (other.accepts(name))
                homes.push_back(other.name());
        // The option is its own only home when it is a lead that no other form takes as an item,
        // as when --model is given with --explain; saying that it goes with itself would not help.
        if (homes == std::vector<std::string>{name})
            throw UsageError(fmt::format("{} does not go with {}: each is a form of its own", name,
                                         form->name()));
        throw UsageError(fmt::format("{} does not go with {} (it goes with {})", name, form->name(),
                                     fmt::join(homes, " or ")));
    }
    return *form;
}

// How the runs are chosen, from the options of a run.
Settings run_settings(const CLI::App &app, const Options &o, std::size_t allowed)
{
    Settings settings;
    // The count is asked, not the text, because --budget holds a default even when it is not
    // given. With --runs the budget and its limits on runs are left as Settings starts them.
    if (app.get_option("--runs")->count() != 0) {
        if (app.get_option("--budget")->count() != 0)
            throw UsageError("--runs and --budget: choose one");
        // The type of the bounds decides how the text is read: unsigned here, so "2.5" is refused
        // as no number, and double for the budget and the timeout, where it is accepted.
        settings.runs = number_option("--runs", o.runs, 1u, 100000u);
    } else {
        settings.budget_s = number_option("--budget", o.budget, 0.0, 3600.0);
        settings.min_runs = min_runs;
        settings.most_runs = most_runs;
    }
    // The upper bound is a day: 24 * 60 * 60 = 86400 seconds.
    settings.timeout_s = number_option("--timeout", o.timeout, 0.001, 86400.0);
    if (settings.timeout_s < 0.001)
        throw UsageError("--timeout: the shortest is 0.001 s");
    // Checked against the CPUs this process may use rather than those the machine has, as
    // measure_mode passes the size of its allowed set.
    settings.cpu_counts = cpu_counts(o.cpus, allowed);
    return settings;
}

} // namespace racelab
