// --schedule NAME=SCHED: the model follows a schedule a person wrote, step
// by step, and says what the program would print; with --force the real
// program follows it too.
#include "app/modes.hpp"
#include "app/status.hpp"
#include "force/force.hpp"
#include "lab/run.hpp"
#include "model/notation.hpp"
#include "model/witness.hpp"
#include "report/cells.hpp"

#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>

namespace racelab {

namespace {

// What the schedule left to the workers' creation order, as a line above the
// program's result; none where it was complete.
std::string finished_after_text(const FollowedSchedule &followed)
{
    if (followed.finished_after.empty())
        return "";
    const std::vector<std::size_t> &workers = followed.finished_after;
    std::string names;
    for (std::size_t i = 0; i < workers.size(); i++)
        names += fmt::format("{}{}",
                             i == 0                    ? ""
                             : i + 1 == workers.size() ? " and "
                                                       : ", ",
                             workers[i]);
    // A worker waiting for a lock a later one holds went after that one.
    const bool in_order = std::is_sorted(workers.begin(), workers.end());
    return fmt::format("Not finished when the schedule ended, and so run to their ends in "
                       "creation order{}: worker{} {}. In all: {}\n",
                       in_order ? ""
                                : ", each once it could go on (one waiting for a lock "
                                  "after the worker holding it)",
                       workers.size() == 1 ? "" : "s", names,
                       TypedSchedule::of_complete(followed.complete).text());
}

} // namespace

int schedule_mode(const std::vector<Build> &builds, const std::string &request,
                  const std::string &size_text, bool forced)
{
    const auto [build, text] = build_text("--schedule", builds, request, "SCHED");
    const Size size = size_text.empty() ? full_size(*build) : parse_size(*build, size_text);
    if (forced && !is_full_size(*build, size))
        throw UsageError("--schedule with --force: the real program runs at full size only; "
                         "leave out --size");
    const Image image(*build, run_tool);
    check_description(image);
    check_whole_passes(image, size);
    const Cancellation interrupts(interrupting_signal);
    FollowedSchedule followed;
    TypedSchedule typed;
    try {
        typed = TypedSchedule::parse(text);
        followed = follow(image, size, typed, interrupts);
    } catch (const ScheduleError &error) {
        say("racelab: --schedule: {}\n", error.what());
        return status_bad_input;
    }
    const std::string title = fmt::format("{} at {}: the schedule {}", build->name,
                                          racelab::size_phrase(*build, size), typed.text());
    const std::string result_line = fmt::format("{}{}\n", build->result_prefix, followed.value);
    if (forced) {
        if (const std::string why = cannot_force(*build); !why.empty()) {
            say("racelab: --force: {}\n", why);
            return status_bad_input;
        }
        print_out(fmt::format("{}\n{}The model says it prints: {}\n", title,
                              finished_after_text(followed), result_line));
        return force_and_tell(image, size, followed.complete, followed.value);
    }
    // At a terminal the table fits its width, as under --witness.
    const std::size_t width = terminal_columns(STDOUT_FILENO).value_or(0);
    print_out(
        (width == 0 ? title + "\n" : wrapped_text(title, width)) + "\n" +
        witness_text(image, size, followed.complete, followed.value, nullptr, width, interrupts) +
        "\n" + finished_after_text(followed) + result_line);
    return status_done;
}

} // namespace racelab
