// What the runs showed: the table, the histograms and the JSON record.
#include "lab.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <stdexcept>

namespace racelab {

// Reduces recorded runs to statistics for a build on a CPU count, and puts results out as a
// printed table, text histograms and a JSON file. print_report calls summarize for each pair of
// build and CPU count, then print_histogram for the builds that do not measure additions.
// write_json bypasses the summaries and records the runs one by one. Runs are matched to builds by
// pointer, so both lists must refer to the same Build objects.
Summary summarize(const std::vector<Run> &runs, const Build *build, unsigned cpus)
{
    Summary summary;
    for (const Run &run : runs) {
        if (run.build != build || run.cpus != cpus)
            continue;
        summary.runs++;
        summary.wall_ms.push_back(run.outcome.wall_ms);
        // A run without a value still counts in runs and wall_ms, so values may be shorter than
        // either.
        if (!run.value)
            continue;
        summary.values.push_back(*run.value);
        if (build->exact() && *run.value == build->result_min)
            summary.exact++;
        // With result_max 4500000 and a value of 1233000, the share lost is 3267000 / 4500000 =
        // 0.726. The test on result_max also keeps the division from a zero divisor.
        if (build->measures_additions && build->result_max > 0)
            summary.lost.push_back(static_cast<double>(build->result_max - *run.value) /
                                   static_cast<double>(build->result_max));
    }
    // print_report takes front() and back() as minimum and maximum, so values and wall_ms must
    // leave here in ascending order.
    std::sort(summary.values.begin(), summary.values.end());
    std::sort(summary.lost.begin(), summary.lost.end());
    std::sort(summary.wall_ms.begin(), summary.wall_ms.end());
    return summary;
}

namespace {

void print_histogram(const std::vector<Run> &runs, const Build *build,
                     const std::vector<unsigned> &cpu_counts)
{
    constexpr std::size_t widest_bar = 40;
    fmt::print("\n{}: final count, how many runs ended with it\n", build->name);
    for (unsigned cpus : cpu_counts) {
        std::map<long long, std::size_t> counts;
        for (const Run &run : runs)
            if (run.build == build && run.cpus == cpus && run.value)
                counts[*run.value]++;
        if (counts.empty())
            continue;
        std::size_t most = 0;
        for (const auto &[value, count] : counts)
            most = std::max(most, count);
        fmt::print("  on {} CPU{}:\n", cpus, cpus == 1 ? "" : "s");
        for (const auto &[value, count] : counts) {
            // The commonest value gets 40 marks: if most is 200, a count of 50 gets 10. Integer
            // division would take a count of 3 to 0, so max keeps one mark for it. The skip of
            // empty counts above keeps most from being zero.
            const std::size_t bar = std::max<std::size_t>(1, count * widest_bar / most);
            fmt::print("    {:>5} | {} {}\n", value, std::string(bar, '#'), count);
        }
    }
}

} // namespace

void print_report(const std::vector<Run> &runs, const std::vector<const Build *> &builds,
                  const std::vector<unsigned> &cpu_counts)
{
    const auto row = [](auto &&...cells) {
        fmt::print("{:<18} {:<9} {:>4} {:>5} {:>7} {:>9} {:>9} {:>9} {:>7} {:>9} {:>9}\n",
                   cells...);
    };
    row("program", "processor", "CPUs", "runs", "exact", "min", "median", "max", "lost",
        "median ms", "max ms");
    for (const Build *build : builds) {
        for (unsigned cpus : cpu_counts) {
            const Summary s = summarize(runs, build, cpus);
            // Past this point wall_ms holds at least one time, since summarize adds one for each
            // run it counts; median and back() below rely on that.
            if (s.runs == 0)
                continue;
            const auto value = [&](auto pick) {
                return s.values.empty() ? std::string("-") : fmt::format("{}", pick(s.values));
            };
            row(build->name, build->processor, cpus, s.runs,
                build->exact() ? fmt::format("{}/{}", s.exact, s.runs) : "-",
                value([](const auto &v) { return v.front(); }),
                value([](const auto &v) { return median(v); }),
                value([](const auto &v) { return v.back(); }),
                s.lost.empty() ? std::string("-") : fmt::format("{:.1f}%", 100 * median(s.lost)),
                fmt::format("{:.1f}", median(s.wall_ms)), fmt::format("{:.1f}", s.wall_ms.back()));
        }
    }
    for (const Build *build : builds)
        if (!build->measures_additions)
            print_histogram(runs, build, cpu_counts);
}

namespace {

// Takes the text after the colon of the first "model name" line, past any spaces; the result is
// empty when the file has no such line or cannot be opened.
std::string cpu_model()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.starts_with("model name")) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line
                                              : line.substr(line.find_first_not_of(' ', colon + 1));
        }
    return "";
}

} // namespace

void write_json(const std::filesystem::path &file, const std::vector<Run> &runs,
                const std::vector<unsigned> &cpu_counts, unsigned runs_per_build, double timeout_s)
{
    using json = nlohmann::ordered_json;
    utsname system{};
    uname(&system);
    char date[32] = "";
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));

    json record;
    record["machine"] = {{"cpu_model", cpu_model()},
                         {"cpus_allowed", allowed_cpus().size()},
                         {"cpus_online", sysconf(_SC_NPROCESSORS_ONLN)},
                         {"kernel", std::string(system.sysname) + " " + system.release},
                         {"architecture", system.machine},
                         {"date", date}};
    record["settings"] = {{"runs", runs_per_build}, {"cpus", cpu_counts}, {"timeout_s", timeout_s}};
    // ordered_json keeps its members in a vector, so adding another key to record could move this
    // array and leave the reference dangling; the other sections are therefore set first.
    json &all = record["runs"] = json::array();
    for (const Run &run : runs) {
        // value and exit_status stay null when the run has none, while signal, timed_out and
        // failure appear as keys only when they apply.
        json entry = {{"program", run.build->name},
                      {"processor", run.build->processor},
                      {"cpus", run.cpus},
                      {"run", run.number},
                      {"value", nullptr},
                      {"exit_status", nullptr},
                      {"wall_ms", run.outcome.wall_ms}};
        if (run.value)
            entry["value"] = *run.value;
        if (run.outcome.exit_status)
            entry["exit_status"] = *run.outcome.exit_status;
        if (run.outcome.signal)
            entry["signal"] = *run.outcome.signal;
        if (run.outcome.timed_out)
            entry["timed_out"] = true;
        if (!run.failure.empty())
            entry["failure"] = run.failure;
        all.push_back(std::move(entry));
    }
    std::ofstream out(file);
    out << record.dump(2) << '\n';
    // A failed open or write leaves the stream in a failed state, so this one check after the
    // flush covers both.
    if (!out.flush())
        throw std::runtime_error("cannot write " + file.string());
}

} // namespace racelab
