// What the two forms of a witness share: the steps of a schedule read once
// with what each load is for, and each run of one worker taken and told.
#pragma once

#include "machine/source_lines.hpp"
#include "model/drive.hpp"
#include "model/model.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace racelab {

// The witness of `value`. While it is small, a classroom interleaving table:
// one column per worker that moves, one row per step, a long run of one
// worker summed up in a row. Otherwise one row per run, rounds of runs that
// repeat summed up in one, and never more than a few hundred rows.
// Where `ends_at` is given, throws std::runtime_error when the schedule ends
// elsewhere: the workers do not do what the model read. `results`, where
// given, is the result the model expects after each entry (the workers' runs
// are then replayed side by side, and in order only where one does not
// leave what it expects). A list of runs fits `width` columns where it is
// not 0. The replays stop where `cancel` asks.
std::string witness_text(const Image &image, const Size &size, const Schedule &schedule,
                         std::optional<long long> ends_at = std::nullopt,
                         const std::vector<long long> *results = nullptr, std::size_t width = 0,
                         const Cancellation &cancel = {});

} // namespace racelab

namespace racelab::witness {

// What a load is for, read from what the same worker does next with the
// bytes it loaded: a load it never writes from, because its next access to
// them is another load or it finishes, is a check (a test of the value, as
// a consumer's of the count); the load after a check that its write does
// start from is fresh.
enum class LoadRole : std::uint8_t { none, check, fresh };

// A step without its values: what makes two passes of a loop, or two runs
// of a worker, the same.
struct StepShape {
    std::uint64_t address = 0;
    StepKind kind = StepKind::load;
    bool succeeded = true;
    LoadRole role = LoadRole::none;
    std::string_view variable;
    unsigned offset = 0;
    bool operator==(const StepShape &) const = default;
};

StepShape shape_of(const Step &s, LoadRole role);
// A step with its value, as the program prints it ("load sum: 2",
// "store sum 4", "compare-and-swap glock 0->1"), and what its load is for.
std::string step_text(const Step &s, LoadRole role, const ResultType &type);
std::string shape_text(const StepShape &s);

// How often each kind of step came, in the order they first came.
using Tally = std::vector<std::pair<StepShape, std::size_t>>;
void count(Tally &tally, const StepShape &shape, std::size_t times = 1);
std::string tally_text(const Tally &tally);

// "0-5", "9, 7, 3-4": worker numbers as ascending ranges.
std::string ranges_text(const std::vector<std::size_t> &numbers);
// "7", "2-200001": the steps a row covers.
std::string step_range(std::size_t first, std::size_t last);
// `words` in lines of at most `width` columns, one too long for that on a
// line of its own; one line where `width` is 0.
std::vector<std::string> filled(const std::vector<std::string> &words, std::size_t width);

// One run of one worker, as it is told.
struct RunView {
    bool listed = false;
    std::vector<std::string> lines; // each step with its value, when listed
    std::vector<long long> values;  // the result after each listed step
    std::vector<StepShape> shapes;  // each step, when listed
    std::string outline;            // otherwise
    Tally tally;
    long long value = 0; // the result after the run
};

// What a schedule's workers do, read once from the start before it is shown.
struct ScheduleReplay {
    // Of each worker's steps, in its own order.
    std::vector<std::vector<LoadRole>> roles;
    // Each worker's first step, where its loop starts again each pass.
    std::vector<std::optional<std::pair<std::uint64_t, StepKind>>> first_step;
    std::set<std::size_t> moving;
    std::vector<std::size_t> kind; // of each worker
    bool roles_shown = false;
    long long ends_at = 0; // the result after the schedule
    // The shared part after each entry, where each worker's runs replay
    // alone (witness_replay.cpp); empty where the schedule replays in order.
    std::vector<Machine::SharedPart> parts;
    // Each entry's run, where they were told as they were read.
    std::vector<RunView> views;
    Cancellation cancel; // stops the replays
};
// `results`, where given, is the result the model expects after each entry
// of the schedule: then each worker's runs are replayed side by side, and
// told as they are read while no more than `most_untold` steps wait for
// what a load before them is for. The replays stop where `cancel` asks.
ScheduleReplay replay_schedule(const Image &image, const Size &size, const Schedule &schedule,
                               const std::vector<long long> *results = nullptr,
                               std::size_t most_untold = limits.untold_steps,
                               const Cancellation &cancel = {});

// One run of one worker told as its steps come, each with what its load is
// for.
class RunTeller {
  public:
    RunTeller(const Image &image, const ScheduleReplay &replayed, std::size_t worker,
              std::size_t steps);
    RunTeller(RunTeller &&) noexcept;
    ~RunTeller();
    void add(const Step &s, LoadRole role, long long value_after);
    RunView finish(long long value_after_run);

  private:
    struct Outline;
    const Build &build_;
    ResultType type_;
    const ScheduleReplay &replayed_;
    std::size_t worker_;
    RunView view_;
    std::unique_ptr<Outline> outline_;
};

// Replays `steps` steps of `worker` on `machine`, each step seen; throws
// std::logic_error where the worker cannot take them, and ModelInterrupted
// where `cancel` asks to stop.
void replay_run(Machine &machine, std::size_t worker, std::size_t steps, const StepSeen &seen,
                const Cancellation &cancel);

// Takes `steps` steps of `worker` on `machine`; `taken` counts the worker's
// steps taken so far.
RunView take_run(Machine &machine, const Image &image, const ScheduleReplay &replayed,
                 std::size_t worker, std::size_t steps, std::size_t &taken);

// Takes every run of the schedule as `replayed`, and tells each, with
// its entry's number, in the schedule's order.
void take_runs(const Image &image, const Size &size, const Schedule &schedule,
               const ScheduleReplay &replayed,
               const std::function<void(std::size_t, RunView &&)> &told);

// The routine the worker runs.
const std::string &worker_routine(const Image &image, const ScheduleReplay &replayed,
                                  std::size_t worker);

// The source lines that rows of steps come from: each row's cell, and the
// key under the table, the lines with their text, and what is said once of
// them (source_lines.hpp). A cell names the lines of the workers' own file,
// the one most of their instructions come from, by number alone ("50-51"),
// as the key names that file; a line of another file by its place.
class LineKey {
  public:
    explicit LineKey(const SourceLines &lines);
    bool shown() const; // the file names lines: the rows have a column of them
    // The lines of the steps at `addresses`, as a row's cell; each kept for the key.
    std::string cell(const std::vector<std::uint64_t> &addresses);
    // The key, each line's text wrapped to `width` columns where it is not 0.
    std::string text(std::size_t width) const;

  private:
    const SourceLines *lines_;
    std::string own_file_;
    std::set<std::pair<std::string, unsigned>> used_;
    std::map<std::pair<std::string, unsigned>, const SourceLine *> known_;
};

// The addresses of the steps a tally counts, and of a run's steps: the
// cells of a row's source lines.
std::vector<std::uint64_t> tally_addresses(const Tally &tally);
std::vector<std::uint64_t> step_addresses(const RunView &view);

// The schedule as a list of its runs, for one too large for the table, in
// `width` columns where it is not 0, with the source line of each row.
std::string witness_runs(const Image &image, const Size &size, const Schedule &schedule,
                         const ScheduleReplay &replayed, std::size_t width, LineKey &key);

} // namespace racelab::witness
