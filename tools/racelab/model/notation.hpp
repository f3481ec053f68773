// A schedule as a person writes it, and as the lab prints every schedule so
// that it can be pasted back: items separated by spaces or commas, `W` one
// step of worker W, `W*N` N steps of it, `W*` all that is left of it. The
// workers are numbered from 0 in creation order, as the step tables number
// them.
#pragma once

#include "model/model.hpp"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace racelab {

// An item that cannot be read or taken: its place in the schedule,
// counted from 1, the item, and why; at place 0, the whole schedule.
struct ScheduleError : std::runtime_error {
    ScheduleError(std::size_t position, std::string_view item, const std::string &why);
    std::size_t position;
};

struct ScheduleItem {
    std::size_t worker = 0;
    std::optional<std::size_t> steps; // none: all that is left of the worker
    // As it was typed (`00*1` for 0), quoted where it is refused; empty
    // where the item was not typed. Two items that take the same steps are
    // equal however they were written.
    std::string written;
    bool operator==(const ScheduleItem &other) const
    {
        return worker == other.worker && steps == other.steps;
    }
    std::string text() const;
};

// A schedule in the notation: what was typed, before it meets a program.
struct TypedSchedule {
    std::vector<ScheduleItem> items;

    // Throws ScheduleError for an item that is none of the three forms, a
    // count of 0, a count beyond limits.most_steps (no run of the workers
    // takes more), or no item at all.
    static TypedSchedule parse(std::string_view text);
    // A complete schedule, as the model's witnesses are: each worker's last
    // run, the one it finishes with, is written `W*`.
    static TypedSchedule of_complete(const Schedule &schedule);
    // The items, separated by spaces.
    std::string text() const;
};

// The command that replays a complete schedule of the build at `size`:
// `racelab --schedule NAME="SCHED"`, with `--size A,B` at a small size.
// None where its notation is longer than limits.pasted_schedule.
std::optional<std::string> replay_command(const Build &build, const Size &size,
                                          const Schedule &complete);

// A typed schedule followed from the start.
struct FollowedSchedule {
    Schedule typed;    // the steps its items took
    Schedule complete; // those, then the workers left unfinished to their ends
    // The workers it left unfinished, in the order they then finished.
    std::vector<std::size_t> finished_after;
    long long value = 0; // the result, as the program prints it
};

// Follows `typed` on the build's workers at `size`; the workers it leaves
// unfinished then finish in creation order, each run alone to its end (one
// that waits for a lock a later worker holds goes after that worker).
// Throws ScheduleError for the first item that cannot be taken: a worker
// there is not, one that has finished, one that waits for a lock another
// holds, one that would wait for ever, or more steps than a run takes.
// Throws ModelInterrupted where `cancel` asks to stop.
FollowedSchedule follow(const Image &image, const Size &size, const TypedSchedule &typed,
                        const Cancellation &cancel = {});

} // namespace racelab
