// racelab: runs the demo programs many times, on chosen numbers of CPUs, and
// shows at a glance what sharing one variable did: how many additions the
// plain builds lost, that the atomic and locked builds never miss, how the
// locks compare, and how a stale check spreads the final count.
#include "lab.hpp"
#include "model.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>

namespace {

using namespace racelab;

// The synopsis, made from the options as they are declared: each option's
// placeholder is given once, where it is added, and every output of
// output_kinds() appears by its row alone.
std::string synopsis(const CLI::App &app)
{
    // An option without a placeholder, such as the flag --model, comes out as its bare name; one
    // declared with type_name("N") comes out as "--runs N". get_option throws for a name that was
    // not declared, so this works only once lab() has added the options.
    const auto word = [&](const std::string &name) {
        const std::string placeholder = app.get_option(name)->get_type_name();
        return placeholder.empty() ? name : name + " " + placeholder;
    };
    // The two share one pair of brackets because lab() refuses them together.
    std::vector<std::string> run = {"[" + word("--runs") + " | " + word("--budget") + "]"};
    // These names are listed by hand, so a new option that is not an output has to be added here
    // to show up in the usage text.
    for (const char *name : {"--cpus", "--only", "--bin", "--timeout", "--explain"})
        run.push_back("[" + word(name) + "]");
    for (const OutputKind &kind : output_kinds())
        run.push_back("[" + word(kind.option) + "]");
    // One entry for each way of calling the program: running the builds, modelling them, and
    // asking for a single schedule. Options that a form does not mention are left out of its line.
    const std::vector<std::vector<std::string>> forms = {
        run,
        {word("--model"), "[" + word("--only") + "]", "[" + word("--size") + "]",
         "[" + word("--json") + "]"},
        {word("--witness"), "[" + word("--size") + "]"},
    };
    constexpr std::size_t width = 88;
    // The lead and the "       racelab" that opens the later forms are both 14 characters long, so
    // the items of all forms, and of wrapped lines indented by 14 spaces, start in the same
    // column.
    const std::string lead = "usage: racelab", indent(lead.size(), ' ');
    std::string text;
    for (const std::vector<std::string> &form : forms) {
        std::string line = text.empty() ? lead : std::string("       racelab");
        for (const std::string &item : form) {
            // The 1 is the space put before the item. A line of 80 characters still takes an item
            // of 7, making exactly 88, while an item of 8 moves to the next line. Items are not
            // split, so an option stays beside its placeholder.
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
    // The name CLI11 passes goes unused, since the synopsis writes the program's name itself.
    std::string make_usage(const CLI::App *app, std::string) const override
    {
        return synopsis(*app);
    }
};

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
    // The end pointer is compared as well as the error, because from_chars stops quietly at the
    // first character it cannot use: "2.5" read as an unsigned gives 2 with no error, but leaves
    // ".5" behind.
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size())
        throw UsageError(fmt::format("{}: \"{}\" is not a number", option, text));
    // Digits too large for T reach this line and get the range message, not the one above. The
    // test is written as a negated "inside the range" so that a NaN, which from_chars accepts for
    // a double and which fails every comparison, is refused too.
    if (error == std::errc::result_out_of_range || !(value >= low && value <= high))
        throw UsageError(fmt::format("{}: {} is not from {} to {}", option, text, low, high));
    return value;
}

// Splits at commas and trims spaces from both ends of each item. Empty items are kept, so "1,,2"
// gives "1", "" and "2", and an empty text gives one empty item; the result therefore has at least
// one entry, and refusing an empty one is left to the caller.
std::vector<std::string> comma_list(const std::string &text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // For the last item comma is npos, and npos - start is still at least as long as the rest
        // of the text, so substr takes everything up to the end.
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
    // With 8 CPUs allowed, "1,2,all" gives 1, 2, 8; with 2 allowed, "all" repeats the 2 and the
    // result is 1, 2.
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
            // lab() takes the first count entries of the allowed CPUs without checking again, so a
            // larger count must not get past this point.
            if (count > allowed)
                throw UsageError(fmt::format("--cpus: {} CPUs asked for, this process may use {}",
                                             count, allowed));
        }
        if (std::find(counts.begin(), counts.end(), count) == counts.end())
            counts.push_back(count);
    }
    return counts;
}

// The pointers returned point into builds, so that vector must outlive them and must not grow or
// be reordered meanwhile. Without --only the order is that of builds; with it, the order in which
// the names were given.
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
                std::string valid;
                for (const Build &build : builds)
                    valid += (valid.empty() ? "" : ", ") + build.name;
                throw UsageError(fmt::format("--only: no program named \"{}\"; the programs are {}",
                                             name, valid));
            }
            // Comparing addresses is enough to drop a repeated name, since find_if returns the
            // same element for the same name.
            if (std::find(chosen.begin(), chosen.end(), &*found) == chosen.end())
                chosen.push_back(&*found);
        }
    }
    for (const Build *build : chosen) {
        // Passing an error_code makes the filesystem calls return false on failure instead of
        // throwing, so the user gets one of the messages below.
        std::error_code error;
        if (!std::filesystem::exists(build->file, error))
            throw UsageError(fmt::format("{} is missing: `make` builds it", build->file.string()));
        // Both tests are needed: a folder usually has its execute bit set, so access alone would
        // let one through.
        if (!std::filesystem::is_regular_file(build->file, error) ||
            access(build->file.c_str(), X_OK) != 0)
            throw UsageError(
                fmt::format("{} is not a program that can be run", build->file.string()));
    }
    return chosen;
}

// A progress bar on standard error, drawn only when that is a terminal.
class Progress {
  public:
    explicit Progress(std::size_t total) : total_(total), shown_(isatty(STDERR_FILENO) == 1) {}
    void step(std::size_t done, const Build &build, unsigned cpus)
    {
        if (!shown_)
            return;
        constexpr std::size_t width = 30;
        const std::size_t filled = done * width / total_;
        fmt::print(stderr, "\r[{}{}] {}/{} {} on {} CPU{}\033[K", std::string(filled, '#'),
                   std::string(width - filled, '.'), std::min(done, total_), total_, build.name,
                   cpus, cpus == 1 ? "" : "s");
        std::fflush(stderr);
    }
    // Wipes the bar's line so that whatever is printed next starts on an empty one. Clearing
    // shown_ makes a second call do nothing, which the destructor relies on after lab() has
    // already called this.
    void finish()
    {
        if (shown_)
            fmt::print(stderr, "\r\033[K");
        shown_ = false;
    }
    // Covers the way out by an exception: the bar is gone before main() prints the error on the
    // same terminal.
    ~Progress()
    {
        finish();
    }

  private:
    std::size_t total_;
    bool shown_;
};

// The folder of the running executable, found through Linux's /proc, so that the default for --bin
// does not depend on where the lab is started from. If the link cannot be read, the current folder
// stands in.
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
    // fwrite may do no more than fill the buffer, so a full disk can first show up in the flush;
    // both have to succeed.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw std::runtime_error(
            fmt::format("cannot write to standard output: {}", std::strerror(errno)));
}

void print_out(const std::string &text);

// --witness NAME=VALUE: a schedule that ends with VALUE, or exit 1 when the
// model rules VALUE out.
int witness_command(const std::vector<Build> &builds, const std::string &request,
                    const std::string &size_text)
{
    // The split is at the first equals sign, so "a=b=3" gives the name "a" and the text "b=3",
    // which is then refused as a number.
    const auto equals = request.find('=');
    if (equals == std::string::npos)
        throw UsageError(fmt::format("--witness: \"{}\" is not NAME=VALUE", request));
    const std::string name = request.substr(0, equals), number = request.substr(equals + 1);
    const auto build =
        std::find_if(builds.begin(), builds.end(), [&](const Build &b) { return b.name == name; });
    if (build == builds.end())
        throw UsageError(fmt::format("--witness: no program named \"{}\"", name));
    // Just the named build is checked here, so a witness can be asked for while other programs are
    // not built.
    if (!std::filesystem::is_regular_file(build->file))
        throw UsageError(fmt::format("{} is missing: `make` builds it", build->file.string()));
    long long value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc() || end != number.data() + number.size())
        throw UsageError(fmt::format("--witness: \"{}\" is not a number", number));
    if (build->worker_kinds.empty())
        throw UsageError(fmt::format("--witness: {} names no workers to model", name));
    const Image image(*build);
    // The parameter size_text hides the function of the same name, which is why the calls below
    // spell out racelab::size_text.
    const Size size = size_text.empty() ? small_size(image) : parse_size(*build, size_text);
    const Model model = explore(image, size, state_budget);
    // A value without a recorded schedule falls into one of two cases: the model excludes it, or
    // the bounds admit it but the search found no way to reach it. They get different messages, as
    // the second proves nothing, but both exit with 1.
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
    print_out(fmt::format("{} at {}: a schedule that ends with {}\n\n", name,
                          racelab::size_text(*build, size), value) +
              witness_text(image, size, found->second));
    return 0;
}

// Carries out one command and returns the exit status. Mistakes in the command line leave as
// UsageError and other failures as other exceptions, both turned into messages by main(). The
// modes that run nothing, --witness, --explain and --model, return before interrupts are caught
// and before any program starts.
int lab(CLI::App &app, int argc, char **argv)
{
    // With standard output closed, the first file the lab opens would take
    // its place and receive the report.
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0)
        throw std::runtime_error("cannot write to standard output: it is closed");

    // A UsageError must not be thrown before the options below are declared, because main()
    // answers one with the synopsis, which looks them up by name. The check of standard output
    // above throws a runtime_error for that reason.
    app.formatter(std::make_shared<HelpFormatter>());
    // Numbers are taken as text so that number_option() can read them and word the errors.
    // add_option keeps references to these variables and app.parse() fills them, so they must live
    // until parsing is done; app itself outlives them, but the synopsis reads just names and
    // placeholders.
    std::string runs_text, budget_text = "0.3", timeout_text = "60";
    std::string cpus = "1,2,all";
    std::string only;
    std::string bin = own_folder().string();
    bool explaining = false;
    std::map<std::string, std::string> output_paths; // option -> FILE
    const CLI::Option *runs_option =
        app.add_option("--runs", runs_text,
                       "Exactly N runs of each program on each CPU count (1 to 100000)")
            ->type_name("N");
    const CLI::Option *budget_option =
        app.add_option("--budget", budget_text,
                       fmt::format("Without --runs: seconds of runs for each program on each CPU "
                                   "count, at least {} runs and at most {}",
                                   min_runs, most_runs))
            ->type_name("S")
            ->default_val(budget_text);
    const CLI::Option *cpus_option =
        app.add_option("--cpus", cpus, "CPU counts to confine the programs to, and all")
            ->type_name("LIST")
            ->default_val(cpus);
    const CLI::Option *only_option =
        app.add_option("--only", only, "Run only these programs (comma-separated)")
            ->type_name("NAMES");
    app.add_option("--bin", bin, "Where the programs and their descriptions are")
        ->type_name("DIR")
        ->default_val(bin);
    app.add_option("--timeout", timeout_text, "Seconds after which a run is killed (up to a day)")
        ->type_name("S")
        ->default_val(timeout_text);
    app.add_flag("--explain", explaining, "Show the instructions behind each result; run nothing");
    // Each option is bound to a string inside the map. Adding further keys to a std::map does not
    // move the values already there, so the earlier references stay good.
    for (const OutputKind &kind : output_kinds())
        app.add_option(kind.option, output_paths[kind.option], kind.help)->type_name("FILE");
    const std::string &json = output_paths["--json"];
    bool modelling = false;
    std::string size_text_option, witness;
    app.add_flag("--model", modelling,
                 "Run nothing: show which results each build's machine code allows, with a "
                 "schedule for each end");
    const CLI::Option *size_option =
        app.add_option("--size", size_text_option,
                       "With --model or --witness: A,B (workers and additions each, or "
                       "producers and consumers), or full")
            ->type_name("A,B|full");
    const CLI::Option *witness_option =
        app.add_option("--witness", witness, "A schedule of NAME's workers that ends with VALUE")
            ->type_name("NAME=VALUE");
    try {
        // CallForHelp derives from ParseError, so its handler has to come first, or --help would
        // be reported as a usage mistake.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        print_out(app.help());
        return 0;
    } catch (const CLI::ParseError &error) {
        throw UsageError(error.what());
    }

    Settings settings;
    // count() tells whether the option was given on the command line. The variable's content
    // cannot, because budget_text holds "0.3" either way.
    if (runs_option->count() != 0) {
        if (budget_option->count() != 0)
            throw UsageError("--runs and --budget: choose one");
        settings.runs = number_option("--runs", runs_text, 1u, 100000u);
    } else {
        // A budget of 0 is accepted and means exactly min_runs runs of each build on each CPU
        // count.
        settings.budget_s = number_option("--budget", budget_text, 0.0, 3600.0);
        settings.min_runs = min_runs;
    }
    settings.timeout_s = number_option("--timeout", timeout_text, 0.001, 86400.0);
    if (settings.timeout_s < 0.001)
        throw UsageError("--timeout: the shortest is 0.001 s");

    if (!std::filesystem::is_directory(bin))
        throw UsageError(fmt::format("--bin: {} is not a folder", bin));
    const std::vector<Build> builds = read_builds(bin);
    // Answered before chosen_builds() and the CPU counts, neither of which a witness needs.
    if (witness_option->count() != 0) {
        if (modelling || explaining || only_option->count() != 0)
            throw UsageError("--witness names its own program: it goes with --size and --bin only");
        return witness_command(builds, witness, size_option->count() ? size_text_option : "");
    }
    const auto chosen =
        chosen_builds(builds, only_option->count() != 0 ? std::optional(only) : std::nullopt);

    const std::vector<int> allowed = allowed_cpus();
    // The default asks for 2 CPUs, which a one-CPU machine does not have:
    // there it means what it can, 1 and all.
    if (cpus_option->count() == 0 && allowed.size() < 2)
        cpus = "1,all";
    settings.cpu_counts = cpu_counts(cpus, allowed.size());
    if (explaining) {
        print_out(explain_text(chosen));
        return 0;
    }
    if (size_option->count() != 0 && !modelling && witness_option->count() == 0)
        throw UsageError("--size goes with --model or --witness");
    if (modelling) {
        // Constructed before the searches start, so that an exception from it ends the command
        // before their time is spent.
        std::optional<OutputFile> json_file;
        if (!json.empty())
            json_file.emplace(json);
        // The builds are modelled side by side: each search is on its own.
        std::vector<std::future<Model>> pending;
        for (const Build *build : chosen) {
            if (build->worker_kinds.empty())
                throw std::runtime_error(
                    fmt::format("{}: its description names no workers to model", build->name));
            std::optional<Size> size;
            if (size_option->count())
                size = parse_size(*build, size_text_option);
            // The task may still be running when this turn of the loop is over, so build and size
            // are captured by value. The pointer stays good because builds lives until lab()
            // returns, and the futures, whose destructors wait for their tasks, are destroyed
            // before it.
            pending.push_back(std::async(std::launch::async, [build, size] {
                const Image image(*build);
                return explore(image, size ? *size : small_size(image), state_budget);
            }));
        }
        std::vector<Model> models;
        std::string text;
        // Results are collected in the order of chosen, whichever search ends first, so the output
        // order is stable. get() also rethrows what a search threw, and then nothing is printed.
        for (auto &model : pending) {
            models.push_back(model.get());
            text += model_text(models.back()) + "\n";
        }
        if (json_file)
            json_file->write(models_json(models));
        print_out(text);
        return 0;
    }
    // Every output is checked before the first run.
    std::vector<std::pair<const OutputKind *, OutputFile>> outputs;
    for (const OutputKind &kind : output_kinds())
        if (const std::string &path = output_paths[kind.option]; !path.empty())
            outputs.emplace_back(&kind, OutputFile(path));

    // From here on an interrupt stops the lab cleanly, with what it has.
    catch_interrupts();

    // What the model of each build's machine code allows at full size, so
    // that a run printing anything else fails.
    // Each build is argued on its own, side by side, before any run starts.
    std::map<const Build *, Allowed> model_allows;
    // All the tasks are started before the first get() below; waiting inside the starting loop
    // would run them one after another.
    std::vector<std::pair<const Build *, std::future<Model>>> arguing;
    for (const Build *build : chosen)
        if (!build->worker_kinds.empty())
            arguing.emplace_back(build, std::async(std::launch::async, [build] {
                                     const Image image(*build);
                                     return argue(image, full_size(*build));
                                 }));
    for (auto &[build, argued] : arguing) {
        // A build whose code the model cannot read is said to be so, and
        // its runs are judged without it.
        try {
            // get() rethrows here what the task threw. A runtime_error costs this build its entry
            // in model_allows and nothing more; an exception of another kind leaves lab() and ends
            // the program with status 1.
            const Model model = argued.get();
            model_allows[build] = {model.bounds.first, model.bounds.second, model.bounds_exact,
                                   model.allowed_text()};
        } catch (const std::runtime_error &error) {
            fmt::print(stderr, "racelab: the outcome model cannot read {}: {}\n", build->name,
                       error.what());
        }
    }

    Results results{settings, chosen, {}, 0, model_allows};
    // With --runs the limit is N itself, otherwise most_runs, so one test in the loop ends both
    // kinds of series.
    const unsigned most = settings.runs.value_or(most_runs);
    results.runs.reserve(chosen.size() * settings.cpu_counts.size() *
                         settings.runs.value_or(min_runs));
    Progress progress(chosen.size() * settings.cpu_counts.size() *
                      settings.runs.value_or(min_runs));
    using clock = std::chrono::steady_clock;
    for (unsigned count : settings.cpu_counts) {
        // cpu_counts() has made sure that count is not above allowed.size(); otherwise this range
        // would run past the end.
        const std::vector<int> confined(allowed.begin(), allowed.begin() + count);
        for (const Build *build : chosen) {
            // The clock starts anew for each build on each CPU count, so a slow build does not use
            // up the budget of the next.
            const auto start = clock::now();
            const auto more = [&](unsigned number) {
                if (number > most)
                    return false;
                // With a budget of 0.3 s, runs of 0.1 s each still number 5, as the minimum comes
                // before the clock, while runs of 0.01 s number about 30. The time is looked at
                // between runs, so the last one may end after the budget.
                if (settings.runs || number <= settings.min_runs)
                    return true;
                return std::chrono::duration<double>(clock::now() - start).count() <
                       settings.budget_s;
            };
            for (unsigned number = 1; more(number) && interrupting_signal() == 0; number++) {
                progress.step(results.runs.size(), *build, count);
                Run run{build, count, number, run_once(*build, confined, settings.timeout_s),
                        {},    {}};
                // A run cut short by the interrupt says nothing about the build, so it is dropped
                // before it is judged or recorded.
                if (run.outcome.interrupted)
                    break;
                judge(run, settings.timeout_s);
                // The model is consulted only if judge() found no failure, so an earlier reason is
                // not overwritten, and only if a value was read. A build without an entry in
                // model_allows skips the check.
                if (const auto model = model_allows.find(build);
                    run.failure.empty() && run.value && model != model_allows.end() &&
                    !model->second.contains(*run.value))
                    run.failure = fmt::format("printed {}, which the model of its machine code "
                                              "rules out (allowed {})",
                                              *run.value, model->second.text);
                results.runs.push_back(std::move(run));
            }
        }
    }
    progress.finish();
    results.interrupted_by = interrupting_signal();

    // What was measured is reported even when something cannot be written.
    std::string trouble;
    // Exceptions are caught file by file, so one output that fails does not keep the others, or
    // the report on standard output, from being written. The messages gather in trouble and make
    // the exit status 1.
    const auto write = [&](const OutputFile &file, auto make) {
        try {
            file.write(make(results));
        } catch (const std::exception &error) {
            trouble += fmt::format("racelab: {}\n", error.what());
        }
    };
    for (const auto &[kind, file] : outputs)
        write(file, kind->make);
    try {
        print_out(report_text(results));
        // The path is shown only when no output failed, so the user is not sent to a report that
        // was not written.
        for (const auto &[kind, file] : outputs)
            if (std::string(kind->option) == "--html" && trouble.empty())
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
    // Written after the report, so that failures and trouble stand last on a terminal showing both
    // streams.
    std::fputs((failures + trouble).c_str(), stderr);
    // The shell's convention for a program ended by a signal: SIGINT, number 2, gives 130. It
    // takes precedence over failed runs and output trouble.
    if (results.interrupted_by != 0)
        return 128 + results.interrupted_by;
    return failures.empty() && trouble.empty() ? 0 : 1;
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
        // Status 2 sets a wrong command line apart from 1, which stands for failed runs, output
        // that could not be written, a witness not found and other errors.
        return 2;
    } catch (const std::exception &error) {
        fmt::print(stderr, "racelab: {}\n", error.what());
        return 1;
    }
}
