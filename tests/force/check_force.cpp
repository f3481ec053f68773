// Forces schedules of the outcome model on the real builds and checks what
// they printed and where a run that cannot follow its schedule stops.
//
//   check_force BIN_DIR ends NAME         NAME's lowest and highest full-size
//                                         witnesses forced: each prints its value
//   check_force BIN_DIR middle            a schedule built here, for a value
//                                         inside addup-plain's range
//   check_force BIN_DIR swapped FILE      addup-plain's witness of 0 run on FILE
//                                         (another build): stops at a named step
//   check_force BIN_DIR finished          a schedule that asks a finished worker
//                                         for a step: refused, naming both
//   check_force BIN_DIR split             lock-atomic's `add` to the total, one
//                                         instruction and two steps, split by a
//                                         switch: refused, naming the step
//   check_force DIR bounded NAME          NAME, which prints a line of 256 MiB,
//                                         forced: the tracer keeps no more of it
//                                         than a run's head and tail
//   check_force DIR off-cpu NAME          NAME, which sleeps before its workers
//                                         start, forced with a stall of a small
//                                         part of that sleep: followed all the same
//   check_force DIR spins NAME            NAME, which spins before its workers
//                                         start: ended as no progress
#include "base/build.hpp"
#include "checks.hpp"
#include "force/force.hpp"
#include "lab/builds.hpp"
#include "lab/run.hpp"
#include "model/drive.hpp"

#include <sys/resource.h>

#include <fmt/core.h>

#include <algorithm>
#include <regex>

namespace {

using namespace racelab;
using checks::check;

const Build &build_named(const std::vector<Build> &builds, const std::string &name)
{
    const auto found =
        std::find_if(builds.begin(), builds.end(), [&](const Build &b) { return b.name == name; });
    if (found == builds.end())
        throw std::runtime_error("no build " + name);
    return *found;
}

// The value each forced schedule ends with, as the program printed it.
void forced_prints(const Image &image, const Size &size, const Schedule &schedule, long long value,
                   const std::string &what)
{
    const ForceResult result = force(image, size, schedule);
    check(result.failure.empty(),
          fmt::format("{}: followed the schedule ({})", what, result.failure));
    check(result.value == value,
          fmt::format("{}: printed {} (\"{}\"), the schedule's {}", what,
                      result.value ? std::to_string(*result.value) : "nothing", result.out, value));
}

void ends(const Build &build)
{
    const Image image(build, run_tool);
    const Size size = full_size(build);
    const Model model = explore(image, size, limits.state_budget);
    check(!model.witnesses.empty(), build.name + ": the model has witnesses");
    if (model.witnesses.empty())
        return;
    for (const auto &end : {*model.witnesses.begin(), *model.witnesses.rbegin()})
        forced_prints(image, size, end.second, end.first,
                      fmt::format("{} forced to {}", build.name, end.first));
}

// Worker 1 makes half its additions and loads; worker 2 adds everything;
// worker 1 stores over it and goes on; the rest in turn. Runs of many steps
// that are not a worker's last, in the middle of the range.
void middle(const Build &build)
{
    const Image image(build, run_tool);
    const Size size = full_size(build);
    const std::size_t steps = 2 * *size.iterations, half = steps / 2;
    Schedule schedule{{1, half + 1}, {2, steps}, {1, steps - half - 1}};
    for (std::size_t w = 3; w < size.counts.front(); w++)
        schedule.push_back({w, steps});
    schedule.push_back({0, steps});
    const auto value = replay(image, size, schedule);
    check(value && *value > 0 && *value < build.result_max,
          fmt::format("the schedule built here ends inside the range ({})", value.value_or(-1)));
    if (value)
        forced_prints(image, size, schedule, *value,
                      fmt::format("{} forced to {}", build.name, *value));
}

void swapped(const Build &build, const std::string &file)
{
    const Image image(build, run_tool);
    const Size size = full_size(build);
    const Model model = explore(image, size, limits.state_budget);
    const ForceResult result =
        force(image, forced_schedule(image, size, model.witnesses.at(0)), {file, 20, 2, {}});
    check(std::regex_search(result.failure, std::regex("step [0-9]+")),
          fmt::format("{} as {}: stopped at a named step ({})", file, build.name, result.failure));
    check(result.value != 0, "the other file did not print 0");
}

void finished(const Build &build)
{
    const Image image(build, run_tool);
    const Size size = full_size(build);
    const std::size_t steps = 2 * *size.iterations;
    const Schedule schedule{{0, steps}, {0, 1}};
    std::string why;
    try {
        forced_schedule(image, size, schedule);
    } catch (const CannotForce &error) {
        why = error.what();
    }
    check(why.find(fmt::format("step {}", steps + 1)) != std::string::npos &&
              why.find("worker 0") != std::string::npos &&
              why.find("finished") != std::string::npos,
          fmt::format("a step of a finished worker is refused, naming it and the step ({})", why));
}

// Worker 0 takes the lock and loads the total with its `add`; worker 1's
// attempt at the lock fails; worker 0 stores.
void split(const Build &build)
{
    const Image image(build, run_tool);
    const Size size = full_size(build);
    const std::size_t steps = 4 * *size.iterations;
    Schedule schedule{{0, 2}, {1, 1}, {0, steps - 2}};
    for (std::size_t w = 1; w < size.counts.front(); w++)
        schedule.push_back({w, steps});
    check(replay(image, size, schedule).has_value(), "the model takes the schedule");
    std::string why;
    try {
        forced_schedule(image, size, schedule);
    } catch (const CannotForce &error) {
        why = error.what();
    }
    check(why.starts_with("step 4: worker 0's `add") &&
              why.find("cannot stop inside an instruction") != std::string::npos,
          fmt::format("a switch inside one instruction is refused ({})", why));
}

// The model's first witness of `build`, forced with `settings`.
ForceResult forced_witness(const Build &build, const ForceSettings &settings, long long &value)
{
    const Image image(build, run_tool);
    const Size size = full_size(build);
    const Model model = explore(image, size, limits.state_budget);
    const auto &[end, schedule] = *model.witnesses.begin();
    value = end;
    return force(image, forced_schedule(image, size, schedule), settings);
}

void bounded(const Build &build)
{
    constexpr std::size_t printed = std::size_t{256} << 20;
    long long value = 0;
    const ForceResult result = forced_witness(build, {}, value);
    check(result.failure.empty() && result.value == value,
          fmt::format("{} followed its schedule and printed {} ({})", build.name, value,
                      result.failure));
    check(
        result.out.size() < printed / 1024 &&
            result.out.find("bytes not kept") != std::string::npos,
        fmt::format("what is kept of the output says what was cut ({} bytes)", result.out.size()));
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    const auto peak = static_cast<std::size_t>(used.ru_maxrss) * 1024;
    check(peak < printed / 4, fmt::format("the tracer held {} MB at its peak, for {} MB printed",
                                          peak >> 20, printed >> 20));
}

void off_cpu(const Build &build)
{
    long long value = 0;
    const ForceResult result = forced_witness(build, {std::nullopt, 60, 0.2, {}}, value);
    check(result.failure.empty() && result.value == value,
          fmt::format("{}, asleep longer than the stall, followed its schedule ({})", build.name,
                      result.failure));
}

void spins(const Build &build)
{
    long long value = 0;
    const ForceResult result = forced_witness(build, {std::nullopt, 60, 0.3, {}}, value);
    check(result.failure.starts_with("no progress in 0.3 s of the program's CPU time"),
          fmt::format("{}, spinning, is ended as no progress ({})", build.name, result.failure));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: check_force BIN_DIR ends NAME|middle|swapped FILE|finished|split|"
                     "bounded NAME|off-cpu NAME|spins NAME\n");
        return 2;
    }
    try {
        const auto builds = read_builds(argv[1]);
        const std::string what = argv[2];
        if (what == "ends" && argc == 4)
            ends(build_named(builds, argv[3]));
        else if (what == "middle")
            middle(build_named(builds, "addup-plain"));
        else if (what == "swapped" && argc == 4)
            swapped(build_named(builds, "addup-plain"), argv[3]);
        else if (what == "finished")
            finished(build_named(builds, "addup-plain"));
        else if (what == "split")
            split(build_named(builds, "lock-atomic"));
        else if (what == "bounded" && argc == 4)
            bounded(build_named(builds, argv[3]));
        else if (what == "off-cpu" && argc == 4)
            off_cpu(build_named(builds, argv[3]));
        else if (what == "spins" && argc == 4)
            spins(build_named(builds, argv[3]));
        else
            throw std::runtime_error("unknown check " + what);
    } catch (const std::exception &error) {
        check(false, error.what());
    }
    return checks::verdict();
}
