// racelab: runs the demo programs many times, on chosen numbers of CPUs, and
// shows at a glance what sharing one variable did: how much of their total the
// plain builds lost, that the atomic and locked builds never miss, how the
// locks compare, and how a stale check spreads the final count.
#include "app/help.hpp"
#include "app/modes.hpp"
#include "app/options.hpp"
#include "app/status.hpp"
#include "base/build.hpp"
#include "base/cpus.hpp"
#include "base/errors.hpp"
#include "lab/builds.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace racelab {

void print_out(const std::string &text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw WriteError(fmt::format("cannot write to standard output: {}", std::strerror(errno)));
}

std::optional<std::size_t> terminal_columns(int fd)
{
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return std::nullopt;
    return size.ws_col;
}

} // namespace racelab

namespace {

using namespace racelab;

// Under a limit of the address space (ulimit -v), what the lab's threads
// side by side reserve counts, not what they use: each arena of the
// allocator reserves 64 MB, and each thread's stack 8 MB. There the threads
// share a few arenas, and each stack is cut to what the limit allows, a
// megabyte at least, which is far more than any of them takes.
void fit_the_address_space()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    constexpr rlim_t limit_per_arena = rlim_t{256} << 20, limit_per_stack_byte = 1024;
    mallopt(M_ARENA_MAX,
            static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / limit_per_arena, 1, 8)));
    pthread_attr_t attributes;
    std::size_t stack = 0;
    if (pthread_getattr_default_np(&attributes) != 0)
        return;
    if (pthread_attr_getstacksize(&attributes, &stack) == 0) {
        const std::size_t fits = std::max<std::size_t>(
            std::size_t{1} << 20, static_cast<std::size_t>(limit.rlim_cur / limit_per_stack_byte));
        if (fits < stack && pthread_attr_setstacksize(&attributes, fits) == 0)
            pthread_setattr_default_np(&attributes);
    }
    pthread_attr_destroy(&attributes);
}

std::filesystem::path own_folder()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path(".") : self.parent_path();
}

bool holds_a_manifest(const std::filesystem::path &folder)
{
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.starts_with("deliverables-") && name.ends_with(".tsv"))
            return true;
    }
    return false;
}

// Where the programs are without --bin: beside racelab, as the build puts
// them, or where the install puts them, found from racelab's own folder so
// that an installed tree can be moved whole.
std::filesystem::path default_bin()
{
    const std::filesystem::path own = own_folder();
    if (holds_a_manifest(own))
        return own;
    const std::filesystem::path installed = (own / RACELAB_INSTALLED_PROGRAMS).lexically_normal();
    std::error_code error;
    return std::filesystem::is_directory(installed, error) ? installed : own;
}

// The examples that end --help, on the programs in `bin`; none where
// their manifests cannot be read, which --help need not stop at.
std::string examples_of(const std::string &bin)
{
    try {
        return help_examples(read_builds(bin));
    } catch (const std::exception &) {
        return "";
    }
}

int lab(CLI::App &app, int argc, char **argv)
{
    // With standard output closed, the first file the lab opens would take
    // its place and receive the report.
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0)
        throw WriteError("cannot write to standard output: it is closed");

    app.formatter(std::make_shared<HelpFormatter>());
    app.allow_extras();
    Options o;
    o.bin = default_bin().string();
    // The default asks for 2 CPUs, which a one-CPU machine does not have:
    // there it means what it can, 1 and all.
    if (allowed_cpus().size() < 2)
        o.cpus = "1,all";
    declare_options(app, o);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::string help = app.help();
        help.erase(help.find_last_not_of('\n') + 1);
        print_out(help + "\n\n" + examples_of(o.bin));
        return status_done;
    } catch (const CLI::ArgumentMismatch &error) {
        // CLI11 tells an option given twice by how many it wanted; --compare
        // is the one option that wants more than one value.
        const std::string text = error.what();
        const std::string option = text.substr(0, text.find(':'));
        if (option == "--compare")
            throw UsageError("--compare: it takes two records, A.json B.json");
        if (text.find("At Most 1") != std::string::npos)
            throw UsageError(option + ": given more than once");
        throw UsageError(text);
    } catch (const CLI::ParseError &error) {
        throw UsageError(error.what());
    }
    if (const auto extras = app.remaining(); !extras.empty())
        throw unexpected(app, extras.front());
    const Form &form = chosen_form(app);
    check_output_names(app, o);
    // Saved records are compared without the programs: --bin is not read.
    if (form.name() == "--compare")
        return compare_mode(o.compare);

    std::error_code unreachable;
    if (!std::filesystem::is_directory(o.bin, unreachable))
        throw UsageError(
            unreachable && unreachable != std::errc::no_such_file_or_directory
                ? fmt::format("--bin: {} cannot be listed: {}", o.bin, unreachable.message())
                : fmt::format("--bin: {} is not a folder", o.bin));
    const std::string mode = form.name();
    // Runs read back need no program, nor a manifest to describe one.
    if (mode == "--from") {
        check_outputs_apart(o, {});
        return from_mode(o);
    }
    const std::vector<Build> builds = read_builds(o.bin);
    check_outputs_apart(o, builds);
    if (mode == "--witness")
        return witness_mode(builds, o.witness, o.size);
    if (mode == "--force")
        return force_mode(builds, o.force);
    if (mode == "--schedule") {
        const bool forced = app.get_option("--force")->count() != 0;
        if (forced && !o.force.empty())
            throw UsageError("--force after --schedule takes no value: it forces the schedule");
        return schedule_mode(builds, o.schedule, o.size, forced);
    }
    const auto chosen = chosen_builds(
        builds, app.get_option("--only")->count() != 0 ? std::optional(o.only) : std::nullopt);
    if (mode == "--explain")
        return explain_mode(chosen);
    if (mode == "--model")
        return model_mode(o, chosen);
    return measure_mode(app, o, chosen);
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app(lab_summary, "racelab");
    // A reader of the report that goes away makes the next write fail, and
    // the lab says so (exit 1) rather than end without a word. A handler, not
    // SIG_IGN, so that the programs the lab runs get the default back at exec.
    struct sigaction quiet = {};
    quiet.sa_handler = [](int) {};
    quiet.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &quiet, nullptr);
    fit_the_address_space();
    try {
        return lab(app, argc, argv);
    } catch (const InputError &error) {
        // The command line was right: what it named is not what it must be.
        say("racelab: {}\n", error.what());
        return status_bad_input;
    } catch (const UsageError &error) {
        // Every mistake in the command line is found after the options are
        // declared, so the synopsis can be made from them.
        say("racelab: {}\n{}racelab --help tells more.\n", error.what(), synopsis(app));
        return status_bad_input;
    } catch (const WriteError &error) {
        say("racelab: {}\n", error.what());
        return status_failed;
    } catch (const std::bad_alloc &) {
        say("racelab: out of memory\n");
        return status_lab_failed;
    } catch (const std::exception &error) {
        // Whatever else stopped the lab is its own failure, never the
        // status of a run that failed or of a value ruled out.
        say("racelab: {}\n", error.what());
        return status_lab_failed;
    }
}
