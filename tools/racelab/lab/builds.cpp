// Reading the builds' own descriptions of the programs, and the CPUs. A
// description is checked field by field before anything runs: it says
// which file the lab executes.
#include "lab/lab.hpp"

#include <sched.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace racelab {

namespace {

constexpr const char *columns[] = {
    "name",          "program",         "processor",     "launcher",    "objdump", "lines",
    "result_prefix", "result_min",      "result_max",    "measures",    "codegen", "workers",
    "iterations",    "result_variable", "budget_factor", "side_by_side"};

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

// Where a bad value is: the file, its line, and the field.
struct Place {
    const std::filesystem::path &file;
    std::size_t line;
    [[noreturn]] void fail(const std::string &field, const std::string &why) const
    {
        throw UsageError(fmt::format("{}, line {}, field {}: {}", file.string(), line, field, why));
    }
};

long long number_in(const Place &at, const std::string &field, const std::string &text)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        at.fail(field, fmt::format("\"{}\" is not a whole number", text));
    return value;
}

// A launcher's program, found once, up front, in PATH.
std::string resolved(const Place &at, const std::string &command)
{
    if (command.find('/') != std::string::npos) {
        if (access(command.c_str(), X_OK) != 0)
            at.fail("launcher", fmt::format("{} is not a program that can be run", command));
        return command;
    }
    const char *path = std::getenv("PATH");
    for (const std::string &folder : split(path ? path : "/usr/bin:/bin", ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / command;
        std::error_code error;
        if (!folder.empty() && std::filesystem::is_regular_file(candidate, error) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    at.fail("launcher", fmt::format("{} is not found in PATH", command));
}

void read_manifest(const std::filesystem::path &file, const std::string &processor,
                   std::vector<Build> &builds)
{
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line))
        throw UsageError(file.string() + ": cannot be read, or is empty");
    std::map<std::string, std::size_t> column;
    const auto header = split(line, '\t');
    for (std::size_t i = 0; i < header.size(); i++)
        if (!column.emplace(header[i], i).second)
            Place{file, 1}.fail(header[i], "the column is named twice");
    for (const char *name : columns)
        if (!column.contains(name))
            Place{file, 1}.fail(name, "no such column");

    std::size_t number = 1, described = 0;
    while (std::getline(in, line)) {
        const Place at{file, ++number};
        if (line.empty())
            continue;
        const auto fields = split(line, '\t');
        if (fields.size() != header.size())
            at.fail("(all)",
                    fmt::format("{} fields, the header has {}", fields.size(), header.size()));
        const auto field = [&](const char *name) { return fields[column[name]]; };
        Build build;

        build.name = field("name");
        if (build.name.empty() || build.name == "." || build.name == ".." ||
            build.name.find('/') != std::string::npos)
            at.fail("name",
                    fmt::format("\"{}\" is not the name of a file in the folder", build.name));
        if (std::any_of(builds.begin(), builds.end(),
                        [&](const Build &other) { return other.name == build.name; }))
            at.fail("name", fmt::format("{} is described twice", build.name));
        build.program = field("program");
        if (build.program.empty())
            at.fail("program", "empty");
        build.processor = field("processor");
        if (build.processor != processor)
            at.fail("processor",
                    fmt::format("\"{}\" in the file of processor {}", build.processor, processor));
        if (!field("launcher").empty()) {
            build.launcher = split(field("launcher"), ';');
            if (build.launcher.front().empty())
                at.fail("launcher", "starts with an empty word");
            build.launcher.front() = resolved(at, build.launcher.front());
        }
        build.objdump = field("objdump");
        const long long lines = number_in(at, "lines", field("lines"));
        if (lines < 0 || lines > 1000)
            at.fail("lines", fmt::format("{} is not from 0 to 1000", lines));
        build.lines_before = static_cast<std::size_t>(lines);
        build.result_prefix = field("result_prefix");
        build.result_min = number_in(at, "result_min", field("result_min"));
        build.result_max = number_in(at, "result_max", field("result_max"));
        if (build.result_min > build.result_max)
            at.fail("result_min",
                    fmt::format("{} is above result_max, {}", build.result_min, build.result_max));
        const std::string measures = field("measures");
        if (measures != "additions" && measures != "items")
            at.fail("measures", fmt::format("\"{}\" is neither additions nor items", measures));
        build.measures_additions = measures == "additions";
        build.codegen = field("codegen");
        // What the outcome model needs; empty for a program it cannot model.
        if (!field("workers").empty())
            for (const std::string &kind : split(field("workers"), ',')) {
                std::istringstream words(kind);
                WorkerKind worker;
                std::string count, argument, extra;
                words >> worker.routine >> count >> argument;
                const bool identifier =
                    !worker.routine.empty() &&
                    std::all_of(worker.routine.begin(), worker.routine.end(), [](char c) {
                        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                    });
                if (!identifier || (argument != "index" && argument != "null") || (words >> extra))
                    at.fail("workers",
                            fmt::format("\"{}\" is not \"routine count index|null\"", kind));
                const long long n = number_in(at, "workers", count);
                if (n < 1 || n > 10000)
                    at.fail("workers", fmt::format("{} workers is not from 1 to 10000", n));
                worker.count = static_cast<unsigned>(n);
                worker.index_argument = argument == "index";
                build.worker_kinds.push_back(worker);
            }
        if (!field("iterations").empty()) {
            const long long n = number_in(at, "iterations", field("iterations"));
            if (n < 1 || n > 1000000000)
                at.fail("iterations", fmt::format("{} is not from 1 to 1000000000", n));
            build.iterations = static_cast<unsigned>(n);
        }
        build.result_variable = field("result_variable");
        if (!build.worker_kinds.empty() && build.result_variable.empty())
            at.fail("result_variable", "empty, where workers are named");
        if (!field("budget_factor").empty()) {
            const long long n = number_in(at, "budget_factor", field("budget_factor"));
            if (n < 1 || n > 1000)
                at.fail("budget_factor", fmt::format("{} is not from 1 to 1000", n));
            build.budget_factor = static_cast<unsigned>(n);
        }
        const std::string side_by_side = field("side_by_side");
        if (side_by_side != "yes" && !side_by_side.empty())
            at.fail("side_by_side", fmt::format("\"{}\" is neither yes nor empty", side_by_side));
        build.side_by_side = side_by_side == "yes";
        build.file = file.parent_path() / build.name;
        builds.push_back(std::move(build));
        described++;
    }
    if (described == 0)
        throw UsageError(file.string() + ": describes no program");
}

} // namespace

std::vector<Build> read_builds(const std::filesystem::path &dir)
{
    std::vector<std::pair<std::filesystem::path, std::string>> manifests;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("deliverables-") && name.ends_with(".tsv"))
            manifests.emplace_back(entry.path(), name.substr(13, name.size() - 13 - 4));
    }
    if (manifests.empty())
        throw UsageError("no programs are described in " + dir.string() +
                         " (deliverables-*.tsv): `make` builds them");
    std::sort(manifests.begin(), manifests.end());
    std::vector<Build> builds;
    for (const auto &[manifest, processor] : manifests)
        read_manifest(manifest, processor, builds);
    std::sort(builds.begin(), builds.end(), [](const Build &a, const Build &b) {
        return std::pair(a.experiment(), a.name) < std::pair(b.experiment(), b.name);
    });
    return builds;
}

bool confine_this_thread(const std::vector<int> &cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

std::vector<int> allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return {0};
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

} // namespace racelab
