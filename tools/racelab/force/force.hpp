// Forcing a schedule on the real program: the built file runs under ptrace,
// every worker held but the one the schedule names, which takes exactly its
// next steps of the outcome model and is held again, the shared variable
// checked against the model after each run of steps. So a schedule the
// model found is shown happening on the machine, not only argued.
#pragma once

#include "base/cancel.hpp"
#include "model/model.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace racelab {

// A schedule or a build that the tracer cannot follow, said before anything
// runs: an emulated build, a schedule that does not fit the model, one that
// switches inside a single instruction.
struct CannotForce : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One execution of a step's instruction: one step, or two where a single
// unlocked read-modify-write instruction is both a load and a store.
struct Execution {
    std::uint64_t address = 0; // in the file, before any relocation
    unsigned steps = 1;
};

// A run of the schedule: one worker's next executions, from `first` up to
// `end` (not included), and what the shared variable holds after them.
struct ForcedRun {
    std::size_t worker = 0;
    std::size_t first = 0, end = 0; // indices into the worker's executions
    std::size_t last_step = 0;      // the schedule's step number (from 1) of its last step
    std::string last_text;          // that step, as the model says it: "load sum"
    bool finishes = false;          // the worker's last run: on to its end with no stops
    long long expected = 0;         // the result variable after it, by the model
};

// The schedule replayed on the model: each worker's executions and the runs.
struct ForcedSchedule {
    std::vector<std::vector<Execution>> executions; // of each worker
    std::vector<std::size_t> kinds;                 // of each worker
    std::vector<ForcedRun> runs;
    long long final_value = 0;
};

// Replays `schedule` on the model; throws CannotForce naming the worker and
// the step where it does not fit (a finished worker or one that cannot
// move asked for a step, a run that ends inside one instruction, a worker
// left unfinished), or where the breakpoints that hold the workers would not
// fit the debug registers.
ForcedSchedule forced_schedule(const Image &image, const Size &size, const Schedule &schedule);

// Why `build` cannot be forced here; empty when it can.
std::string cannot_force(const Build &build);

struct ForceSettings {
    std::optional<std::filesystem::path> program; // the file run; default the image's
    // The whole run: a schedule of many switches takes its time (some 70 us
    // each here), and a run that makes no progress is ended much sooner.
    double timeout_s = 60;
    // A wait for the program's next stop that has taken this much of its CPU
    // time, all threads together, is no progress: measured in the time it
    // ran, not by the clock, so that a busy machine slowing it is no stall.
    double stall_s = 10;
    // Asked before every wait: once it asks to stop, the program is killed
    // and the result says which signal asked.
    Cancellation cancel;
};

// How a forced run ended.
struct ForceResult {
    std::string out;                // the head and tail of its standard output (base/capture.hpp)
    std::string err;                // and of its standard error
    std::optional<long long> value; // the number on its result line, when it could be read
    std::optional<int> exit_status; // when it exited
    std::optional<int> signal;      // when a signal of its own ended it
    std::string failure;            // why it did not follow the schedule; empty when it did
    int interrupted_by = 0;         // the cancellation asked, with this signal: killed
    std::size_t stops = 0;          // breakpoint stops of the workers
    std::size_t runs = 0;           // runs of steps made
    double wall_s = 0;              // from the fork to the last thread reaped
};

// Runs the build under ptrace and makes it follow `forced`. Native x86 only
// (throws CannotForce otherwise); whatever happens, the program, all its
// threads and every process it forked are killed and reaped before it
// returns. It ends early where the settings'
// cancellation asks. SIGCHLD is blocked in the calling
// thread while it runs, and it reaps any child: the caller has no others.
ForceResult force(const Image &image, const ForcedSchedule &forced,
                  const ForceSettings &settings = {});
// The same, with the schedule replayed on the model first.
ForceResult force(const Image &image, const Size &size, const Schedule &schedule,
                  const ForceSettings &settings = {});

} // namespace racelab
