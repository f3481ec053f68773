// racelab: runs the demo programs many times, on chosen numbers of CPUs, and
// shows at a glance what sharing one variable did: how much of their total the
// plain builds lost, that the atomic and locked builds never miss, how the
// locks compare, and how a stale check spreads the final count.
#include "force/force.hpp"
#include "lab/lab.hpp"
#include "lab/plan.hpp"
#include "model/model.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <stdexcept>

namespace racelab {
int force_command(const std::vector<Build> &builds, const std::string &request); // force_mode.cpp
}

namespace {

using namespace racelab;

// Without --runs, each build runs on each CPU count at least this many
// times, and more while its time budget lasts, up to the most.
constexpr unsigned min_runs = 5;
constexpr unsigned most_runs = 1000;

// A number option, read whole: "abc", "2.5" or "" is not a number, and the
// message says so rather than what range it is outside.
template <typename T> T number_option(const char *option, const std::string &text, T low, T high)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size())
        throw UsageError(fmt::format("{}: \"{}\" is not a number", option, text));
    if (error == std::errc::result_out_of_range || !(value >= low && value <= high))
        throw UsageError(fmt::format("{}: {} is not from {} to {}", option, text, low, high));
    return value;
}

std::vector<std::string> comma_list(const std::string &text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma - start);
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
            count = static_cast<unsigned>(allowed);
        } else {
            const auto [end, error] =
                std::from_chars(item.data(), item.data() + item.size(), count);
            if (item.empty() || error != std::errc() || end != item.data() + item.size())
                throw UsageError(fmt::format("--cpus: \"{}\" is not a CPU count or all", item));
            if (count == 0)
                throw UsageError("--cpus: a program needs at least 1 CPU");
            if (count > allowed)
                throw UsageError(fmt::format("--cpus: {} CPUs asked for, this process may use {}",
                                             count, allowed));
        }
        if (std::find(counts.begin(), counts.end(), count) == counts.end())
            counts.push_back(count);
    }
    return counts;
}

std::vector<const Build *> chosen_builds(const std::vector<Build> &builds,
                                         const std::optional<std::string> &only)
{
    std::vector<const Build *> chosen;
    if (!only) {
        for (const Build &build : builds)
            chosen.push_back(&build);
    } else {
        for (const std::string &name : comma_list(*only)) {
            const auto found = std::find_if(builds.begin(), builds.end(),
                                            [&](const Build &b) { return b.name == name; });
            if (found == builds.end()) {
                std::vector<std::string> names;
                for (const Build &build : builds)
                    names.push_back(build.name);
                std::sort(names.begin(), names.end());
                throw UsageError(fmt::format("--only: no program named \"{}\"; the programs are {}",
                                             name, fmt::join(names, ", ")));
            }
            if (std::find(chosen.begin(), chosen.end(), &*found) == chosen.end())
                chosen.push_back(&*found);
        }
        // The rows follow the experiments, whatever order --only names them in.
        std::sort(chosen.begin(), chosen.end());
    }
    for (const Build *build : chosen) {
        std::error_code error;
        if (!std::filesystem::exists(build->file, error))
            throw UsageError(fmt::format("{} is missing: `make` builds it", build->file.string()));
        if (!std::filesystem::is_regular_file(build->file, error) ||
            access(build->file.c_str(), X_OK) != 0)
            throw UsageError(
                fmt::format("{} is not a program that can be run", build->file.string()));
    }
    return chosen;
}

std::filesystem::path own_folder()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(".") : self.parent_path();
}

// The most states a search visits before it stops and says so.
constexpr std::size_t state_budget = 500000;

// Writes to standard output, which must take all of it: a report that could
// not be written is a failure.
void print_out(const std::string &text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw std::runtime_error(
            fmt::format("cannot write to standard output: {}", std::strerror(errno)));
}

// --witness NAME=VALUE: a schedule that ends with VALUE, or exit 1 when the
// model rules VALUE out.
int witness_command(const std::vector<Build> &builds, const std::string &request,
                    const std::string &size_text)
{
    const auto equals = request.find('=');
    if (equals == std::string::npos)
        throw UsageError(fmt::format("--witness: \"{}\" is not NAME=VALUE", request));
    const std::string name = request.substr(0, equals), number = request.substr(equals + 1);
    const auto build =
        std::find_if(builds.begin(), builds.end(), [&](const Build &b) { return b.name == name; });
    if (build == builds.end())
        throw UsageError(fmt::format("--witness: no program named \"{}\"", name));
    if (!std::filesystem::is_regular_file(build->file))
        throw UsageError(fmt::format("{} is missing: `make` builds it", build->file.string()));
    long long value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc() || end != number.data() + number.size())
        throw UsageError(fmt::format("--witness: \"{}\" is not a number", number));
    if (build->worker_kinds.empty())
        throw UsageError(fmt::format("--witness: {} names no workers to model", name));
    const Image image(*build);
    const Size size = size_text.empty() ? small_size(image) : parse_size(*build, size_text);
    const Model model = explore(image, size, state_budget);
    const auto found = model.witnesses.find(value);
    if (found == model.witnesses.end()) {
        if (!model.allows(value))
            fmt::print(stderr, "racelab: {} at {}: {} is not allowed (allowed: {})\n", name,
                       racelab::size_text(*build, size), value, model.allowed_text());
        else
            fmt::print(stderr,
                       "racelab: {} at {}: {} lies within the bounds {}, but no schedule tried "
                       "reaches it, and the exact set at this size is not known\n",
                       name, racelab::size_text(*build, size), value, model.allowed_text());
        return 1;
    }
    print_out(
        fmt::format("{} at {}: a schedule that ends with {}\n\n", name,
                    racelab::size_text(*build, size), value) +
        witness_text(image, size, found->second) +
        (model.full && cannot_force(*build).empty()
             ? fmt::format("\nThe built program follows it: racelab --force {}={}\n", name, value)
             : ""));
    return 0;
}

// The options as the command line gave them, each declared once in
// declare_options with the placeholder its synopsis shows.
struct Options {
    std::string runs, budget = "0.25", timeout = "60", cpus = "1,2,all", only, bin, size, witness,
                      force;
    std::map<std::string, std::string> outputs; // --json -> FILE
};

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
    for (const OutputKind &kind : output_kinds())
        app.add_option(kind.option, o.outputs[kind.option], kind.help)->type_name("FILE");
    app.add_flag("--explain")->description("Run nothing: show the instructions behind each result");
    app.add_flag("--model")->description(
        "Run nothing: show which results each build's machine code allows, with a "
        "schedule for each end; --json writes the models");
    app.add_option("--size", o.size,
                   "With --model or --witness: A,B (workers and additions each, or producers "
                   "and consumers), or full")
        ->type_name("A,B|full");
    app.add_option("--witness", o.witness, "A schedule of NAME's workers that ends with VALUE")
        ->type_name("NAME=VALUE");
    app.add_option("--force", o.force,
                   "Run NAME under a tracer that makes it follow the full-size schedule that ends "
                   "with VALUE")
        ->type_name("NAME=VALUE");
}

// The forms of the command line: the option that chooses each (none for a
// run of the programs) and what else it accepts, each item a choice of
// options. The synopsis is made from this table, and any other option is
// refused, so that nothing given is silently ignored.
struct Form {
    const char *lead; // nullptr: a run of the programs
    std::vector<std::vector<std::string>> items;

    std::string name() const
    {
        return lead ? lead : "a run of the programs";
    }
    bool accepts(const std::string &option) const
    {
        if (lead && option == lead)
            return true;
        return std::any_of(items.begin(), items.end(), [&](const auto &choice) {
            return std::find(choice.begin(), choice.end(), option) != choice.end();
        });
    }
};

const std::vector<Form> &forms()
{
    static const std::vector<Form> table = [] {
        std::vector<std::vector<std::string>> run = {
            {"--runs", "--budget"}, {"--cpus"}, {"--only"}, {"--bin"}, {"--timeout"}};
        for (const OutputKind &kind : output_kinds())
            run.push_back({kind.option});
        return std::vector<Form>{
            {nullptr, run},
            {"--explain", {{"--only"}, {"--bin"}}},
            {"--model", {{"--only"}, {"--size"}, {"--bin"}, {"--json"}}},
            {"--witness", {{"--size"}, {"--bin"}}},
            {"--force", {{"--bin"}}},
        };
    }();
    return table;
}

// The synopsis, made from the forms and the options as they are declared.
std::string synopsis(const CLI::App &app)
{
    const auto word = [&](const std::string &name) {
        const std::string placeholder = app.get_option(name)->get_type_name();
        return placeholder.empty() ? name : name + " " + placeholder;
    };
    constexpr std::size_t width = 80;
    const std::string lead = "usage: racelab", indent(lead.size(), ' ');
    std::string text;
    for (const Form &form : forms()) {
        std::vector<std::string> words;
        if (form.lead)
            words.push_back(word(form.lead));
        for (const auto &choice : form.items) {
            std::string item;
            for (const std::string &option : choice)
                item += (item.empty() ? "" : " | ") + word(option);
            words.push_back("[" + item + "]");
        }
        std::string line = text.empty() ? lead : std::string("       racelab");
        for (const std::string &item : words) {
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

// --help begins with the synopsis instead of CLI11's own usage line.
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App *app, std::string) const override
    {
        return synopsis(*app);
    }
};

// How many single-character edits turn one word into the other.
std::size_t edit_distance(const std::string &a, const std::string &b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); j++)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); i++) {
        std::size_t diagonal = row[0]++;
        for (std::size_t j = 1; j <= b.size(); j++) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// What the command line held that is no option, with the nearest option
// when it looks like a slip of the fingers.
UsageError unexpected(const CLI::App &app, const std::string &word)
{
    if (!word.starts_with("-"))
        return UsageError(fmt::format("\"{}\": racelab takes options only", word));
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
    for (const Form &candidate : forms())
        if (candidate.lead && given(candidate.lead)) {
            form = &candidate;
            break;
        }
    for (const CLI::Option *option : app.get_options()) {
        const std::string name = option->get_name();
        if (option->count() == 0 || form->accepts(name) || name == "--help")
            continue;
        std::vector<std::string> homes;
        for (const Form &other : forms())
            if (other.accepts(name))
                homes.push_back(other.name());
        throw UsageError(fmt::format("{} does not go with {} (it goes with {})", name, form->name(),
                                     fmt::join(homes, " or ")));
    }
    return *form;
}

// --model: what each build's machine code allows, side by side.
int model_command(const Options &o, const std::vector<const Build *> &chosen)
{
    std::optional<OutputFile> json_file;
    if (const std::string &json = o.outputs.at("--json"); !json.empty())
        json_file.emplace(json);
    // The builds are modelled side by side: each search is on its own.
    std::vector<std::future<Model>> pending;
    for (const Build *build : chosen) {
        if (build->worker_kinds.empty())
            throw std::runtime_error(
                fmt::format("{}: its description names no workers to model", build->name));
        std::optional<Size> size;
        if (!o.size.empty())
            size = parse_size(*build, o.size);
        pending.push_back(std::async(std::launch::async, [build, size] {
            const Image image(*build);
            return explore(image, size ? *size : small_size(image), state_budget);
        }));
    }
    std::vector<Model> models;
    std::string text;
    for (auto &model : pending) {
        models.push_back(model.get());
        text += model_text(models.back()) + "\n";
    }
    if (json_file)
        json_file->write(models_json(models));
    print_out(text);
    return 0;
}

// How the runs are chosen, from the options of a run.
Settings run_settings(const CLI::App &app, const Options &o, std::size_t allowed)
{
    Settings settings;
    if (app.get_option("--runs")->count() != 0) {
        if (app.get_option("--budget")->count() != 0)
            throw UsageError("--runs and --budget: choose one");
        settings.runs = number_option("--runs", o.runs, 1u, 100000u);
    } else {
        settings.budget_s = number_option("--budget", o.budget, 0.0, 3600.0);
        settings.min_runs = min_runs;
        settings.most_runs = most_runs;
    }
    settings.timeout_s = number_option("--timeout", o.timeout, 0.001, 86400.0);
    if (settings.timeout_s < 0.001)
        throw UsageError("--timeout: the shortest is 0.001 s");
    settings.cpu_counts = cpu_counts(o.cpus, allowed);
    return settings;
}

// What the model of each build's machine code allows at full size, so that
// a run printing anything else fails. Each build is argued on its own, side
// by side; one whose code the model cannot read is said to be so, and its
// runs are judged without it.
class ModelAllowances {
  public:
    // Starts the arguments, confined to `cpus` (empty: any CPU).
    ModelAllowances(const std::vector<const Build *> &chosen, const std::vector<int> &cpus)
    {
        for (const Build *build : chosen)
            if (!build->worker_kinds.empty())
                arguing_.emplace_back(build, std::async(std::launch::async, [build, cpus] {
                                          // Where it cannot be confined, the
                                          // search runs anywhere.
                                          if (!cpus.empty())
                                              confine_this_thread(cpus);
                                          const Image image(*build);
                                          return argue(image, full_size(*build));
                                      }));
    }
    // What each build is allowed to print: the first call waits for the
    // arguments.
    const std::map<const Build *, Allowed> &collect()
    {
        for (auto &[build, argued] : arguing_) {
            try {
                const Model model = argued.get();
                allows_[build] = {model.bounds.first, model.bounds.second, model.bounds_exact,
                                  model.allowed_text()};
            } catch (const std::runtime_error &error) {
                notes_ += fmt::format("racelab: the outcome model cannot read {}: {}\n",
                                      build->name, error.what());
            }
        }
        arguing_.clear();
        return allows_;
    }

    // The builds it could not read, to be said once the runs are done:
    // while they go on, the progress bar holds the terminal.
    const std::string &notes() const
    {
        return notes_;
    }

  private:
    std::vector<std::pair<const Build *, std::future<Model>>> arguing_;
    std::map<const Build *, Allowed> allows_;
    std::string notes_;
};

// A run fails when it printed what the model of its machine code rules out.
void judge_by_model(Run &run, const std::map<const Build *, Allowed> &allowed)
{
    if (const auto model = allowed.find(run.build); run.failure.empty() && run.value &&
                                                    model != allowed.end() &&
                                                    !model->second.contains(*run.value))
        run.failure = fmt::format("printed {}, which the model of its machine code rules out "
                                  "(allowed {})",
                                  *run.value, model->second.text);
}

// A run as the lab records it: its outcome judged by what the build promises
// and by what the model of its machine code allows, where that is known yet.
Run judged(const Results &results, const Build *build, unsigned cpus, unsigned number,
           Outcome outcome)
{
    Run run{build, cpus, number, std::move(outcome), {}, {}};
    judge(run, results.settings.timeout_s);
    judge_by_model(run, results.allowed);
    return run;
}

// The runs of one build on the first `count` of the allowed CPUs, as many as
// the plan asks for. A build whose runs sleep nearly all the time runs side
// by side on every disjoint set of `count` allowed CPUs, one run on each:
// what each prints is as if it ran alone, and the plan's runs take a
// fraction of the time. Returns false when an interrupt came.
bool run_cell(Results &results, RunPlan &plan, Progress &progress, const Build *build,
              unsigned count, const std::vector<int> &allowed)
{
    const std::size_t lanes = build->side_by_side ? allowed.size() / count : 1;
    const std::string what =
        fmt::format("{} on {} CPU{}", build->name, count, count == 1 ? "" : "s");
    const double timeout_s = results.settings.timeout_s;
    plan.begin_cell(build->budget_factor);
    // Each lane is free or holds its run, numbered in the order they started.
    std::vector<std::optional<std::pair<unsigned, std::future<Outcome>>>> lane(lanes);
    unsigned number = 0;
    bool interrupted = false;
    while (true) {
        for (std::size_t i = 0; i < lanes; i++) {
            if (lane[i] || interrupted || interrupting_signal() != 0 || !plan.another())
                continue;
            const std::vector<int> cpus(allowed.begin() + static_cast<long>(i * count),
                                        allowed.begin() + static_cast<long>((i + 1) * count));
            progress.show(what);
            plan.started();
            lane[i].emplace(++number, std::async(std::launch::async, [build, cpus, timeout_s] {
                return run_once(*build, cpus, timeout_s);
            }));
        }
        // The oldest run is reaped first, so the record keeps their order.
        std::optional<std::pair<unsigned, std::future<Outcome>>> *oldest = nullptr;
        for (auto &slot : lane)
            if (slot && (!oldest || slot->first < (*oldest)->first))
                oldest = &slot;
        if (!oldest)
            return !interrupted && interrupting_signal() == 0;
        const unsigned run_number = (*oldest)->first;
        Outcome outcome = (*oldest)->second.get();
        oldest->reset();
        interrupted = interrupted || outcome.interrupted || interrupting_signal() != 0;
        if (outcome.interrupted)
            continue;
        plan.finished();
        results.runs.push_back(judged(results, build, count, run_number, std::move(outcome)));
        progress.show(what);
    }
}

// Every run the plan asks for, each build on each CPU count in turn, until
// the plan is done or an interrupt comes. What the model allows comes by
// the end of the first round of CPU counts, or before a build that runs side
// by side takes the CPUs the model is argued on, and judges the runs made so
// far.
void run_all(Results &results, RunPlan &plan, const std::vector<int> &allowed,
             ModelAllowances &model)
{
    const auto judge_so_far = [&] {
        results.allowed = model.collect();
        for (Run &run : results.runs)
            judge_by_model(run, results.allowed);
    };
    Progress progress(plan);
    for (unsigned count : results.settings.cpu_counts) {
        for (const Build *build : results.builds) {
            if (build->side_by_side)
                judge_so_far();
            if (!run_cell(results, plan, progress, build, count, allowed)) {
                judge_so_far();
                return;
            }
        }
        if (count == results.settings.cpu_counts.front())
            judge_so_far();
    }
}

// The width the report may use: the terminal's, or COLUMNS, or a layout
// that fits 100 columns; never below 80, which every terminal has.
std::size_t report_width()
{
    constexpr std::size_t narrowest = 80, unknown = 100, widest = 1000;
    winsize size{};
    if (isatty(STDOUT_FILENO) == 1 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 &&
        size.ws_col > 0)
        return std::max<std::size_t>(narrowest, size.ws_col);
    std::size_t columns = unknown;
    if (const char *text = std::getenv("COLUMNS"); text != nullptr) {
        const std::string_view value(text);
        std::size_t parsed = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (error == std::errc() && end == value.data() + value.size())
            columns = std::clamp(parsed, narrowest, widest);
    }
    return columns;
}

// The report, its files, and the runs that failed; the exit status.
int report(const Results &results,
           const std::vector<std::pair<const OutputKind *, OutputFile>> &outputs)
{
    // What was measured is reported even when something cannot be written.
    std::string trouble;
    for (const auto &[kind, file] : outputs) {
        try {
            file.write(kind->make(results));
        } catch (const std::exception &error) {
            trouble += fmt::format("racelab: {}\n", error.what());
        }
    }
    try {
        print_out(report_text(results, report_width()));
        if (trouble.empty())
            for (const auto &[kind, file] : outputs)
                if (kind->announced)
                    print_out(fmt::format("\nThe report: {}\n",
                                          std::filesystem::absolute(file.path()).string()));
    } catch (const std::exception &error) {
        trouble += fmt::format("racelab: {}\n", error.what());
    }

    std::string failures;
    for (const Run &run : results.runs)
        if (!run.failure.empty()) {
            if (failures.empty())
                failures = "\nRuns that did not do what their build promises:\n";
            failures += fmt::format("  {} run {} on {} CPU{}: {}\n", run.build->name, run.number,
                                    run.cpus, run.cpus == 1 ? "" : "s", run.failure);
        }
    std::fputs((failures + trouble).c_str(), stderr);
    if (results.interrupted_by != 0)
        return 128 + results.interrupted_by;
    return failures.empty() && trouble.empty() ? 0 : 1;
}

// A run of the programs: every output checked before the first run, the
// runs, and what they showed.
int run_programs(const CLI::App &app, const Options &o, const std::vector<const Build *> &chosen)
{
    const std::vector<int> allowed = allowed_cpus();
    const Settings settings = run_settings(app, o, allowed.size());
    std::vector<std::pair<const OutputKind *, OutputFile>> outputs;
    for (const OutputKind &kind : output_kinds())
        if (const std::string &path = o.outputs.at(kind.option); !path.empty())
            outputs.emplace_back(&kind, OutputFile(path));

    // From here on an interrupt stops the lab cleanly, with what it has.
    catch_interrupts();
    // The model is argued on the CPUs that the first round of runs leaves
    // free, while it runs, so that it costs the session no time; where the
    // first round takes every CPU, before any run.
    const std::vector<int> spare(allowed.begin() + settings.cpu_counts.front(), allowed.end());
    ModelAllowances model(chosen, spare);
    Results results{settings, chosen, {}, 0, {}};
    if (spare.empty())
        results.allowed = model.collect();
    RunPlan plan(settings, chosen.size() * settings.cpu_counts.size());
    run_all(results, plan, allowed, model);
    std::fputs(model.notes().c_str(), stderr);
    results.interrupted_by = interrupting_signal();
    return report(results, outputs);
}

int lab(CLI::App &app, int argc, char **argv)
{
    // With standard output closed, the first file the lab opens would take
    // its place and receive the report.
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0)
        throw std::runtime_error("cannot write to standard output: it is closed");

    app.formatter(std::make_shared<HelpFormatter>());
    app.allow_extras();
    Options o;
    o.bin = own_folder().string();
    // The default asks for 2 CPUs, which a one-CPU machine does not have:
    // there it means what it can, 1 and all.
    if (allowed_cpus().size() < 2)
        o.cpus = "1,all";
    declare_options(app, o);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        print_out(app.help());
        return 0;
    } catch (const CLI::ParseError &error) {
        throw UsageError(error.what());
    }
    if (const auto extras = app.remaining(); !extras.empty())
        throw unexpected(app, extras.front());
    const Form &form = chosen_form(app);

    if (!std::filesystem::is_directory(o.bin))
        throw UsageError(fmt::format("--bin: {} is not a folder", o.bin));
    const std::vector<Build> builds = read_builds(o.bin);
    const std::string mode = form.name();
    if (mode == "--witness")
        return witness_command(builds, o.witness, o.size);
    if (mode == "--force")
        return force_command(builds, o.force);
    const auto chosen = chosen_builds(
        builds, app.get_option("--only")->count() != 0 ? std::optional(o.only) : std::nullopt);
    if (mode == "--explain") {
        print_out(explain_text(chosen));
        return 0;
    }
    if (mode == "--model")
        return model_command(o, chosen);
    return run_programs(app, o, chosen);
}
} // namespace

int main(int argc, char **argv)
{
    CLI::App app("Runs the shared-variable demos many times, on chosen numbers of CPUs, and "
                 "shows what sharing one variable did to their results.",
                 "racelab");
    try {
        return lab(app, argc, argv);
    } catch (const UsageError &error) {
        // Every mistake in the command line is found after the options are
        // declared, so the synopsis can be made from them.
        fmt::print(stderr, "racelab: {}\n{}racelab --help tells more.\n", error.what(),
                   synopsis(app));
        return 2;
    } catch (const std::exception &error) {
        fmt::print(stderr, "racelab: {}\n", error.what());
        return 1;
    }
}
