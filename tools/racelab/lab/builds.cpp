// Reading the builds' own descriptions of the programs, and the CPUs. A
// description is checked field by field before anything runs: it says
// which file the lab executes.
#include "lab/builds.hpp"
#include "base/build.hpp"
#include "base/errors.hpp"
#include "base/number.hpp"
#include "machine/abi.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <system_error>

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
    std::string told(const std::string &field, const std::string &why) const
    {
        return fmt::format("{}, line {}, field {}: {}", file.string(), line, field, why);
    }
    [[noreturn]] void fail(const std::string &field, const std::string &why) const
    {
        throw InputError(told(field, why));
    }
};

long long number_in(const Place &at, const std::string &field, const std::string &text)
{
    const std::optional<long long> value = racelab::number_in<long long>(text);
    if (!value)
        at.fail(field, fmt::format("\"{}\" is not a whole number", text));
    return *value;
}

// A launcher's or a disassembler's program, found once, up front, in PATH
// where it is a bare name. The command as a path to a program, or why there is none: a tool this
// machine lacks makes the build unusable here, not the manifest wrong.
std::optional<std::string> resolved(const Place &at, const char *field, const std::string &command,
                                    std::string &missing)
{
    const auto runnable = [](const std::filesystem::path &file) {
        std::error_code error;
        return std::filesystem::is_regular_file(file, error) && access(file.c_str(), X_OK) == 0;
    };
    if (command.find('/') != std::string::npos) {
        if (!runnable(command)) {
            missing = at.told(field, fmt::format("{} is not a program that can be run", command));
            return std::nullopt;
        }
        return command;
    }
    const char *path = std::getenv("PATH");
    for (const std::string &folder : split(path ? path : "/usr/bin:/bin", ':')) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / command;
        if (!folder.empty() && runnable(candidate))
            return candidate.string();
    }
    missing = at.told(field, fmt::format("{} is not found in PATH", command));
    return std::nullopt;
}

// The kinds of machine code the lab knows how to explain and check: the
// lessons of report/explain.cpp and the checks of tests/check_codegen.cpp
// (the tests' configuration stops where a deliverable's kind is not here).
constexpr std::array codegen_kinds = {"locked-add",          "plain-load-store", "cmpxchg8b-loop",
                                      "plain-load-store-64", "kernel-helper",    "cas-lock",
                                      "spin-lock-calls",     "check-then-act"};

// The processor an ELF header's class (1 for 32-bit, 2 for 64-bit) and
// machine say, as the builds name it.
std::string elf_kind_name(unsigned char elf_class, unsigned machine)
{
    for (const Abi &entry : abis())
        if (entry.elf_class == elf_class && entry.elf_machine == machine)
            return std::string(entry.name);
    return fmt::format("ELF class {}, machine {}", elf_class, machine);
}

// Opens what `file` names only where it is a plain file, so that a FIFO or
// a device never blocks the lab; -1 with errno set otherwise (ENODEV where
// it is something else).
int open_plain_file(const std::filesystem::path &file)
{
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat status;
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        close(fd);
        errno = ENODEV;
        return -1;
    }
    return fd;
}

// The program a row names, where it is there (a missing one is said when it
// is chosen): a plain file directly in the folder, not empty, and, where it
// is an ELF file, one for the row's processor.
void check_program(const Place &at, const Build &build)
{
    struct stat link;
    if (lstat(build.file.c_str(), &link) != 0)
        return;
    if (S_ISLNK(link.st_mode))
        at.fail("name", fmt::format("{} is a symbolic link: a program must be a file directly in "
                                    "the folder",
                                    build.file.string()));
    const int fd = open_plain_file(build.file);
    if (fd < 0)
        at.fail("name", fmt::format("{} is not a plain file", build.file.string()));
    unsigned char header[20] = {};
    const ssize_t got = read(fd, header, sizeof header);
    close(fd);
    if (got == 0)
        at.fail("name", fmt::format("{} is empty", build.file.string()));
    constexpr unsigned char elf_magic[] = {0x7f, 'E', 'L', 'F'};
    if (got < static_cast<ssize_t>(sizeof header) || std::memcmp(header, elf_magic, 4) != 0)
        return; // a script, or no program at all: exec says which
    const bool big_endian = header[5] == 2;
    const unsigned machine =
        big_endian ? header[18] << 8 | header[19] : header[19] << 8 | header[18];
    const Abi *own = abi_named(build.processor);
    if (own && (own->elf_class != header[4] || own->elf_machine != machine))
        at.fail("name", fmt::format("{} is a program for {}, not {}", build.file.string(),
                                    elf_kind_name(header[4], machine), build.processor));
}

// The whole of a manifest, read only where it is a plain file.
std::string manifest_text(const std::filesystem::path &file)
{
    const int fd = open_plain_file(file);
    if (fd < 0)
        throw InputError(file.string() + (errno == ENODEV ? ": is not a plain file"
                                                          : ": cannot be read, or is empty"));
    std::string text;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    // An editor's byte-order mark, and the line ends of another system.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

// The workers field: "routine count index|null", a kind of worker each,
// separated by commas.
std::vector<WorkerKind> worker_kinds_in(const Place &at, const std::string &text)
{
    std::vector<WorkerKind> kinds;
    for (const std::string &kind : split(text, ',')) {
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
            at.fail("workers", fmt::format("\"{}\" is not \"routine count index|null\"", kind));
        const long long n = number_in(at, "workers", count);
        if (n < 1 || n > 10000)
            at.fail("workers", fmt::format("{} workers is not from 1 to 10000", n));
        worker.count = static_cast<unsigned>(n);
        worker.index_argument = argument == "index";
        kinds.push_back(worker);
    }
    return kinds;
}

// Where each column is, from the header; every one the lab reads is there.
std::map<std::string, std::size_t> columns_of(const Place &at,
                                              const std::vector<std::string> &header)
{
    std::map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < header.size(); i++)
        if (!column.emplace(header[i], i).second)
            at.fail(header[i], "the column is named twice");
    for (const char *name : columns)
        if (!column.contains(name))
            at.fail(name, "no such column");
    return column;
}

// A row's field by its column's name.
using FieldOf = std::function<const std::string &(const char *)>;

// What runs the program: its processor, launcher and disassembler.
void read_how_it_runs(const Place &at, const FieldOf &field, const std::string &processor,
                      Build &build)
{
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
        build.launcher.front() =
            resolved(at, "launcher", build.launcher.front(), build.unusable).value_or("");
    }
    if (!field("objdump").empty())
        build.objdump = resolved(at, "objdump", field("objdump"), build.unusable).value_or("");
}

// What a correct run prints, and the kind of its worker's code.
void read_what_it_prints(const Place &at, const FieldOf &field, Build &build)
{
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
    if (!build.codegen.empty() &&
        std::find(codegen_kinds.begin(), codegen_kinds.end(), build.codegen) == codegen_kinds.end())
        at.fail("codegen", fmt::format("\"{}\" is not a kind the lab knows", build.codegen));
}

// What the outcome model and the run plan need.
void read_what_the_lab_needs(const Place &at, const FieldOf &field, Build &build)
{
    // What the outcome model needs; empty for a program it cannot model.
    if (!field("workers").empty())
        build.worker_kinds = worker_kinds_in(at, field("workers"));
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
}

void read_manifest(const std::filesystem::path &file, const std::string &processor,
                   std::vector<Build> &builds)
{
    std::istringstream in(manifest_text(file));
    std::string line;
    if (!std::getline(in, line))
        throw InputError(file.string() + ": cannot be read, or is empty");
    const auto header = split(line, '\t');
    std::map<std::string, std::size_t> column = columns_of(Place{file, 1}, header);

    std::size_t number = 1, described = 0;
    while (std::getline(in, line)) {
        const Place at{file, ++number};
        if (line.empty())
            continue;
        const auto fields = split(line, '\t');
        if (fields.size() != header.size())
            at.fail("(all)",
                    fmt::format("{} fields, the header has {}", fields.size(), header.size()));
        const FieldOf field = [&](const char *name) -> const std::string & {
            return fields[column[name]];
        };
        for (const char *name : columns)
            if (field(name).find('\0') != std::string::npos)
                at.fail(name, "holds a NUL byte");
        Build build;

        build.name = field("name");
        if (build.name.empty() || build.name == "." || build.name == ".." ||
            build.name.find('/') != std::string::npos)
            at.fail("name",
                    fmt::format("\"{}\" is not the name of a file in the folder", build.name));
        if (std::any_of(builds.begin(), builds.end(),
                        [&](const Build &other) { return other.name == build.name; }))
            at.fail("name", fmt::format("{} is described twice", build.name));
        read_how_it_runs(at, field, processor, build);
        read_what_it_prints(at, field, build);
        read_what_the_lab_needs(at, field, build);
        build.file = file.parent_path() / build.name;
        check_program(at, build);
        builds.push_back(std::move(build));
        described++;
    }
    if (described == 0)
        throw InputError(file.string() + ": describes no program");
}

} // namespace

std::vector<Build> read_builds(const std::filesystem::path &dir)
{
    std::vector<std::pair<std::filesystem::path, std::string>> manifests;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(dir, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.starts_with("deliverables-") && name.ends_with(".tsv"))
            manifests.emplace_back(entry->path(), name.substr(13, name.size() - 13 - 4));
    }
    if (error)
        throw UsageError(
            fmt::format("--bin: {} cannot be listed: {}", dir.string(), error.message()));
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

} // namespace racelab
