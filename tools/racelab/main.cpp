// racelab: runs the demo programs many times, on chosen numbers of CPUs, and
// shows at a glance what sharing one variable did: how many additions the
// plain builds lost, that the atomic and locked builds never miss, how the
// locks compare, and how a stale check spreads the final count.
#include "lab.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <stdexcept>

namespace {

using namespace racelab;

constexpr const char *usage_text =
    "usage: racelab [--runs N] [--cpus LIST] [--only NAMES] [--bin DIR] [--timeout S]\n"
    "               [--explain] [--svg FILE] [--json FILE]\n"
    "racelab --help tells more.\n";

// A mistake in the command line: said with the short usage, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

std::vector<const Build *> chosen_builds(const std::vector<Build> &builds, const std::string &only)
{
    std::vector<const Build *> chosen;
    if (only.empty()) {
        for (const Build &build : builds)
            chosen.push_back(&build);
    } else {
        for (const std::string &name : comma_list(only)) {
            const auto found = std::find_if(builds.begin(), builds.end(),
                                            [&](const Build &b) { return b.name == name; });
            if (found == builds.end()) {
                std::string valid;
                for (const Build &build : builds)
                    valid += (valid.empty() ? "" : ", ") + build.name;
                throw UsageError(fmt::format("--only: no program named \"{}\"; the programs are {}",
                                             name, valid));
            }
            if (std::find(chosen.begin(), chosen.end(), &*found) == chosen.end())
                chosen.push_back(&*found);
        }
    }
    for (const Build *build : chosen)
        if (access(build->file.c_str(), X_OK) != 0)
            throw UsageError(fmt::format("{} is missing: `make` builds it", build->file.string()));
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
                   std::string(width - filled, '.'), done, total_, build.name, cpus,
                   cpus == 1 ? "" : "s");
        std::fflush(stderr);
    }
    void finish()
    {
        if (shown_)
            fmt::print(stderr, "\r\033[K");
        shown_ = false;
    }
    ~Progress()
    {
        finish();
    }

  private:
    std::size_t total_;
    bool shown_;
};

std::filesystem::path own_folder()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(".") : self.parent_path();
}

int lab(int argc, char **argv)
{
    CLI::App app("Runs the shared-variable demos many times, on chosen numbers of CPUs, and "
                 "shows what sharing one variable did to their results.",
                 "racelab");
    unsigned runs = 20;
    std::string cpus = "1,2,all";
    std::string only;
    std::string bin = own_folder().string();
    double timeout_s = 60;
    bool explaining = false;
    std::string svg, json;
    app.add_option("--runs", runs, "Runs of each program on each CPU count (1 to 100000)")
        ->check(CLI::Range(1u, 100000u))
        ->default_val(runs);
    const CLI::Option *cpus_option =
        app.add_option("--cpus", cpus, "CPU counts to confine the programs to, and all")
            ->default_val(cpus);
    app.add_option("--only", only, "Run only these programs (comma-separated)");
    app.add_option("--bin", bin, "Where the programs and their descriptions are")->default_val(bin);
    app.add_option("--timeout", timeout_s, "Seconds after which a run is killed (up to a day)")
        ->check(CLI::Range(0.001, 86400.0))
        ->default_val(timeout_s);
    app.add_flag("--explain", explaining, "Show the instructions behind each result; run nothing");
    app.add_option("--svg", svg, "Write a chart of the results to FILE");
    app.add_option("--json", json, "Write every run to FILE as JSON");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError &error) {
        throw UsageError(error.what());
    }

    if (!std::filesystem::is_directory(bin))
        throw UsageError(fmt::format("--bin: {} is not a folder", bin));
    std::vector<Build> builds;
    try {
        builds = read_builds(bin);
    } catch (const std::runtime_error &error) {
        throw UsageError(error.what());
    }
    const auto chosen = chosen_builds(builds, only);

    const std::vector<int> allowed = allowed_cpus();
    // The default asks for 2 CPUs, which a one-CPU machine does not have:
    // there it means what it can, 1 and all.
    if (cpus_option->count() == 0 && allowed.size() < 2)
        cpus = "1,all";
    const auto counts = cpu_counts(cpus, allowed.size());
    if (explaining) {
        explain(chosen);
        return 0;
    }
    std::vector<Run> done;
    done.reserve(chosen.size() * counts.size() * runs);
    Progress progress(chosen.size() * counts.size() * runs);
    for (unsigned count : counts) {
        const std::vector<int> confined(allowed.begin(), allowed.begin() + count);
        for (const Build *build : chosen) {
            for (unsigned number = 1; number <= runs; number++) {
                progress.step(done.size(), *build, count);
                Run run{build, count, number, run_once(*build, confined, timeout_s), {}, {}};
                judge(run, timeout_s);
                done.push_back(std::move(run));
            }
        }
    }
    progress.finish();

    print_report(done, chosen, counts);
    if (!json.empty())
        write_json(json, done, counts, runs, timeout_s);
    if (!svg.empty())
        write_svg(svg, done, chosen, counts);

    std::size_t failed = 0;
    for (const Run &run : done)
        if (!run.failure.empty()) {
            if (failed++ == 0)
                fmt::print(stderr, "\nRuns that did not do what their build promises:\n");
            fmt::print(stderr, "  {} run {} on {} CPU{}: {}\n", run.build->name, run.number,
                       run.cpus, run.cpus == 1 ? "" : "s", run.failure);
        }
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return lab(argc, argv);
    } catch (const UsageError &error) {
        fmt::print(stderr, "racelab: {}\n{}", error.what(), usage_text);
        return 2;
    } catch (const std::exception &error) {
        fmt::print(stderr, "racelab: {}\n", error.what());
        return 1;
    }
}
