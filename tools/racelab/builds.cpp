// Reading the builds' own descriptions of the programs, and the CPUs.
#include "lab.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace racelab {

namespace {

// std::getline reports no field after a final separator, so the check at the end adds it: a row
// ending in a tab keeps its empty last field. read_manifest compares field counts and relies on
// this. Empty text gives no parts at all.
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

// The whole text must be one decimal number that fits: empty text, a leading space or plus sign,
// trailing characters as in "12x" and overflow are all refused, with the manifest's path in the
// message.
long long to_number(const std::string &text, const std::filesystem::path &file)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw std::runtime_error(file.string() + ": \"" + text + "\" is not a number");
    return value;
}

void read_manifest(const std::filesystem::path &file, std::vector<Build> &builds)
{
    std::ifstream in(file);
    std::string line;
    // A file that cannot be opened and one without a single line both end here, since neither has
    // a header to read.
    if (!std::getline(in, line))
        throw std::runtime_error(file.string() + ": cannot be read");
    std::map<std::string, std::size_t> column;
    const auto header = split(line, '\t');
    // Columns are found by header name, so a manifest may order them freely and carry extra ones.
    for (std::size_t i = 0; i < header.size(); i++)
        column[header[i]] = i;
    // Checked before any row is read, because column[name] in the lambda below would quietly add a
    // missing name with index 0 and so return the first column.
    for (const char *name : {"name", "program", "processor", "launcher", "objdump", "lines",
                             "result_prefix", "result_min", "result_max", "measures", "codegen"})
        if (!column.contains(name))
            throw std::runtime_error(file.string() + ": no column " + name);

    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        const auto fields = split(line, '\t');
        // With equal counts, each index taken from the header lies within the row.
        if (fields.size() != header.size())
            throw std::runtime_error(file.string() + ": a row does not match the header");
        const auto field = [&](const char *name) { return fields[column[name]]; };
        Build build;
        build.name = field("name");
        build.program = field("program");
        build.processor = field("processor");
        if (!field("launcher").empty())
            build.launcher = split(field("launcher"), ';');
        build.objdump = field("objdump");
        build.lines_before = static_cast<std::size_t>(to_number(field("lines"), file));
        build.result_prefix = field("result_prefix");
        build.result_min = to_number(field("result_min"), file);
        build.result_max = to_number(field("result_max"), file);
        build.measures_additions = field("measures") == "additions";
        build.codegen = field("codegen");
        // The path is the manifest's own directory joined with the name field, not with the
        // program field.
        build.file = file.parent_path() / build.name;
        builds.push_back(std::move(build));
    }
}

} // namespace

std::vector<Build> read_builds(const std::filesystem::path &dir)
{
    std::vector<std::filesystem::path> manifests;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("deliverables-") && name.ends_with(".tsv"))
            manifests.push_back(entry.path());
    }
    if (manifests.empty())
        throw std::runtime_error("no programs are described in " + dir.string() +
                                 " (deliverables-*.tsv): `make` builds them");
    std::vector<Build> builds;
    for (const auto &manifest : manifests)
        read_manifest(manifest, builds);
    // Directory iteration has no specified order, so this sort is what makes the result
    // repeatable, whichever manifest a build came from.
    std::sort(builds.begin(), builds.end(),
              [](const Build &a, const Build &b) { return a.name < b.name; });
    return builds;
}

std::vector<int> allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    // If the affinity mask cannot be read, CPU 0 stands in, so that the caller still gets a CPU to
    // use.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return {0};
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

} // namespace racelab
