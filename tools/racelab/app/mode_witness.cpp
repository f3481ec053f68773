// --witness NAME=VALUE: a schedule of NAME's workers that ends with VALUE.
#include "app/modes.hpp"
#include "app/status.hpp"
#include "base/number.hpp"
#include "force/force.hpp"
#include "lab/run.hpp"
#include "model/model.hpp"
#include "model/notation.hpp"
#include "model/witness.hpp"
#include "report/cells.hpp"

#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <optional>

namespace racelab {

namespace {

// The command that replays a schedule, on lines of at most `width` columns
// where it is not 0, broken only within its quoted schedule: there a shell
// keeps the line's end, which --schedule reads as the space between two
// items, so that the lines pasted are still the one command.
std::string command_lines(const std::string &command, std::size_t width)
{
    const std::size_t open = command.find('"'), close = command.rfind('"');
    std::string text, line;
    std::size_t start = 0;
    while (start <= command.size()) {
        const std::size_t space = std::min(command.find(' ', start), command.size());
        const std::string word = command.substr(start, space - start);
        const bool may_break = start > open && start <= close;
        if (!line.empty() && width != 0 && line.size() + 1 + word.size() > width && may_break) {
            text += line + "\n";
            line = word;
        } else {
            line += (line.empty() ? "" : " ") + word;
        }
        start = space + 1;
    }
    return text + line + "\n";
}

// Whether the real program can be made to follow the schedule, said under
// it: where the tracer cannot (a run that ends inside one instruction), why.
std::string force_line(const Image &image, const Size &size, const Schedule &schedule,
                       long long value)
{
    const Build &build = image.build();
    if (!cannot_force(build).empty())
        return "";
    try {
        forced_schedule(image, size, schedule);
    } catch (const CannotForce &why) {
        return fmt::format("The built program cannot be made to follow it: {}\n", why.what());
    }
    return fmt::format("The built program follows it: racelab --force {}={}\n", build.name, value);
}

int witness_of_value(const Build *build, long long value, const Image &image, const Size &size)
{
    const std::string &name = build->name;
    const bool at_full_size = is_full_size(*build, size);
    // At full size the schedule is built at once where it can be; the
    // whole model is worked out only where it cannot, for a schedule it
    // tried or to say why there is none: as --force finds its own.
    const Cancellation interrupts(interrupting_signal);
    const FoundSchedule found = find_schedule(image, size, value, false, interrupts);
    const std::optional<Schedule> &schedule = found.schedule;
    const std::vector<long long> &results = found.results;
    const Model &model = found.model;
    const ValueSet &set = found.set;
    if (!schedule && !set.contains(value)) {
        // Where the set is not known, only its bounds are the model's word.
        say("racelab: {} at {}: {} is not allowed ({}: {}){}\n", name,
            racelab::size_phrase(*build, size), value, set.exact ? "allowed" : "bounds", set.text(),
            set.why_ruled_out(value).empty() ? "" : ": " + set.why_ruled_out(value));
        return status_failed;
    }
    if (!schedule) {
        const OwnSet *chains = model.own_set("chains");
        say("racelab: {} at {}: {} lies within the bounds {}, but the model cannot tell "
            "whether a run can end with it: no schedule tried reaches it, and the exact set at "
            "this size is not known{}\n",
            name, racelab::size_phrase(*build, size), value, set.bounds_text(),
            !chains || chains->why_not.empty() ? "" : " (" + chains->why_not + ")");
        return status_unknown;
    }
    // At a terminal the schedule fits its width, so that a run's value is
    // not wrapped away from its row; in a file or a pipe each row stays one
    // line.
    const std::size_t width = terminal_columns(STDOUT_FILENO).value_or(0);
    const std::string title = fmt::format("{} at {}: a schedule that ends with {}", name,
                                          racelab::size_phrase(*build, size), value);
    const std::optional<std::string> replay = replay_command(*build, size, *schedule);
    print_out(
        (width == 0 ? title + "\n" : wrapped_text(title, width)) + "\n" +
        witness_text(image, size, *schedule, value, results.empty() ? nullptr : &results, width,
                     interrupts) +
        (replay ? (width == 0
                       ? fmt::format("\nStep by step, as a schedule to edit: {}\n", *replay)
                       : "\nStep by step, as a schedule to edit:\n" + command_lines(*replay, width))
                : "\n" + wrapped_text(fmt::format("As a schedule for --schedule it is more "
                                                  "than {} characters, too long to paste.",
                                                  limits.pasted_schedule),
                                      width == 0 ? std::string::npos : width)) +
        (at_full_size ? force_line(image, size, *schedule, value) : ""));
    return status_done;
}

} // namespace

int witness_mode(const std::vector<Build> &builds, const std::string &request,
                 const std::string &size_text)
{
    const auto [build, value] = build_value("--witness", builds, request);
    const std::optional<Size> asked =
        size_text.empty() ? std::nullopt : std::optional(parse_size(*build, size_text));
    const Image image(*build, run_tool);
    check_description(image);
    return witness_of_value(build, value, image, asked ? *asked : full_size(*build));
}

} // namespace racelab
