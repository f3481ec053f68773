// racelab --force NAME=VALUE: the built program made to follow the outcome
// model's full-size witness for VALUE, so that a class watches the real
// file print it; and the forcing itself, which --schedule --force shares.
#include "app/modes.hpp"
#include "app/status.hpp"
#include "base/build.hpp"
#include "base/errors.hpp"
#include "force/force.hpp"
#include "lab/run.hpp"
#include "model/model.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace racelab {

namespace {

// Ten times what a switch between workers costs the tracer here.
constexpr double force_seconds_per_run = 0.001;

// What the forced run showed, as the line under the program's output.
std::string verdict(const Build &build, long long value, const ForceResult &result)
{
    const std::string how = fmt::format("{} runs of steps, {} breakpoint stops, {:.2f} s",
                                        result.runs, result.stops, result.wall_s);
    if (result.signal)
        return fmt::format("{} was ended by signal {} ({}), not printing {} ({})", build.name,
                           *result.signal, strsignal(*result.signal), value, how);
    if (!result.value)
        return fmt::format("{} printed no result line that can be read, not {} ({})", build.name,
                           value, how);
    if (*result.value != value)
        return fmt::format("{} printed {}, not {} ({})", build.name, *result.value, value, how);
    if (result.exit_status != 0)
        return fmt::format("{} printed {}, then ended with exit status {}, a failure ({})",
                           build.name, value, result.exit_status.value_or(-1), how);
    return fmt::format("{} printed {}, as the schedule forced it to ({})", build.name, value, how);
}

} // namespace

int force_and_tell(const Image &image, const Size &size, const Schedule &schedule, long long value)
{
    const Build &build = image.build();
    const std::string &name = build.name;
    ForceResult result;
    try {
        const ForcedSchedule forced = forced_schedule(image, size, schedule);
        catch_interrupts();
        // However many runs the schedule has, each switch between workers
        // costs the tracer a stop; a run that stalls is ended by the
        // watchdog sooner.
        ForceSettings settings;
        settings.cancel = Cancellation(interrupting_signal);
        settings.timeout_s = 60 + force_seconds_per_run * static_cast<double>(forced.runs.size());
        result = force(image, forced, settings);
    } catch (const CannotForce &why) {
        say("racelab: --force: {}: {}\n", name, why.what());
        return status_bad_input;
    }
    // An interrupt is the answer, whatever became of the output shown
    // before it.
    try {
        print_out(result.out);
    } catch (const WriteError &) {
        if (result.interrupted_by == 0)
            throw;
    }
    if (!result.err.empty())
        say("{}", result.err);
    if (result.interrupted_by != 0) {
        say("racelab: interrupted: {} and all its threads were killed\n", name);
        return status_interrupted(result.interrupted_by);
    }
    if (!result.failure.empty()) {
        say("racelab: {} did not follow the schedule: {}\n", name, result.failure);
        return status_failed;
    }
    print_out(verdict(build, value, result) + "\n");
    return result.value == value && result.exit_status == 0 ? status_done : status_failed;
}

// What the model says of VALUE is the answer first, as under --witness, and
// so is its status (app/status.hpp): a value ruled out is a failure also of
// a build that cannot be forced, which is bad input only for a value it
// allows.
int force_mode(const std::vector<Build> &builds, const std::string &request)
{
    const auto [build, value] = build_value("--force", builds, request);
    const std::string &name = build->name;
    // A build that the model refuses is refused here as by --model and
    // --witness, before anything is traced.
    const Image image(*build, run_tool);
    check_description(image);
    const Size size = full_size(*build);
    // The schedule --witness shows for VALUE, found the same way.
    const FoundSchedule found =
        find_schedule(image, size, value, true, Cancellation(interrupting_signal));
    const std::optional<Schedule> &witness = found.schedule;
    if (!witness) {
        if (!found.set.contains(value)) {
            say("racelab: --force: {} at full size cannot end with {}: {}\n", name, value,
                found.set.why_ruled_out(value));
            return status_failed;
        }
        say("racelab: --force: the model has no schedule of {} at full size that ends with {}: "
            "whether a run can is not known\n",
            name, value);
        return status_unknown;
    }
    if (const std::string why = cannot_force(*build); !why.empty()) {
        say("racelab: --force: {}\n", why);
        return status_bad_input;
    }
    return force_and_tell(image, size, *witness, value);
}

} // namespace racelab
