// What the page shows of each build beyond its runs, read from its file by
// the lab's reader of machine code and its outcome model.
#include "lab/readings.hpp"

#include "base/beside.hpp"
#include "base/build.hpp"
#include "base/cpus.hpp"
#include "base/runs.hpp"
#include "force/force.hpp"
#include "lab/run.hpp"
#include "model/drive.hpp"
#include "model/explorer.hpp"
#include "model/limits.hpp"
#include "model/model.hpp"
#include "model/notation.hpp"
#include "model/witness.hpp"
#include "report/explain.hpp"
#include "report/page.hpp"

#include <fmt/core.h>

#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <utility>

namespace racelab {

namespace {

// The build's file as the session read it; none where it did not.
std::shared_ptr<const Image> known_image(const Images &read, const Build *build)
{
    const auto image = read.find(build);
    return image == read.end() ? nullptr : image->second;
}

std::string first_line_of(std::vector<std::string> command)
{
    std::error_code error;
    if (command.empty() || !std::filesystem::exists(command[0], error))
        return "";
    const Outcome outcome = run_command(std::move(command), allowed_cpus(), 20);
    return outcome.out.substr(0, outcome.out.find('\n'));
}

// The compiler that made the file, from its .comment section.
std::string compiler_of(const Build &build)
{
    if (build.objdump.empty())
        return "";
    const Outcome outcome = run_command(
        {build.objdump, "-s", "-j", ".comment", build.file.string()}, allowed_cpus(), 20);
    std::string text;
    std::istringstream in(outcome.out);
    for (std::string line; std::getline(in, line);) {
        // " 0000 4743433a 20284465 ...  GCC: (De" -> the hex words
        if (line.size() < 6 || line[0] != ' ')
            continue;
        std::istringstream words(line.substr(0, std::min<std::size_t>(line.size(), 42)));
        std::string word;
        words >> word; // the offset
        while (words >> word)
            for (std::size_t i = 0; i + 1 < word.size(); i += 2)
                text += static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16));
    }
    std::string first = text.substr(0, text.find('\0'));
    return first;
}

// The emulator's command and its version: "/usr/bin/qemu-arm (qemu-arm
// version 7.2.0)".
std::string emulator_of(const Build &build)
{
    std::string words;
    for (const auto &w : build.launcher)
        words += (words.empty() ? "" : " ") + w;
    return fmt::format("{} ({})", words, first_line_of({build.launcher.front(), "--version"}));
}

// Each step of a schedule, as the page's player shows it, and the result
// before the first.
std::pair<std::vector<ShownStep>, long long> shown_steps(const Image &image, const Size &size,
                                                         const Schedule &schedule,
                                                         const Cancellation &cancel)
{
    Machine machine(image, size);
    const long long start = machine.result();
    ReplayOrder order(schedule);
    std::vector<ShownStep> steps;
    drive(
        machine, order,
        [&](std::size_t, const Step &step, const Machine &) {
            steps.push_back(shown_step(image, step));
        },
        limits.most_steps, cancel);
    return {std::move(steps), start};
}

// The explorer's states where the page can carry them; otherwise why it
// does not.
void add_explorer(SmallModel &small, const Image &image, const Size &size,
                  const Cancellation &cancel)
{
    const auto left_out = [&](const std::string &why) { small.explorer_left_out = why; };
    if (!small.exhaustive)
        return left_out("the model did not reach every state");
    auto graph = explorer_graph(image, size, limits.explorer_states, cancel);
    if (!graph)
        return left_out(fmt::format("its workers, each told apart, reach more than {} states, "
                                    "more than the page's {} KB for them",
                                    limits.explorer_states, limits.explorer_bytes / 1024));
    if (const std::size_t bytes = explorer_bytes(*graph); bytes > limits.explorer_bytes)
        return left_out(fmt::format("its {} states would take {} bytes, more than the page's {} "
                                    "KB for them",
                                    graph->states.size(), bytes, limits.explorer_bytes / 1024));
    small.explorer = std::move(graph);
}

// The small exhaustive model, the schedule behind its lowest value and the
// explorer's states.
SmallModel small_model(const Image &image, const SearchBudget &state_budget)
{
    const Size size = small_size(image);
    const Model model = explore(image, size, state_budget);
    SmallModel small{size_phrase(image.build(), size),
                     size_argument(image.build(), size),
                     model.exhaustive(),
                     model.states,
                     model.values,
                     std::nullopt,
                     std::nullopt,
                     ""};
    if (!model.witnesses.empty()) {
        const auto &[value, schedule] = *model.witnesses.begin();
        auto [steps, start] = shown_steps(image, size, schedule, state_budget.cancel);
        small.lowest = SmallModel::Witness{
            value,
            witness_text(image, size, schedule, std::nullopt, nullptr, 0, state_budget.cancel),
            replay_command(image.build(), size, schedule).value_or(""), std::move(steps), start};
    }
    add_explorer(small, image, size, state_budget.cancel);
    return small;
}

Reading reading_of(const Build &build, std::shared_ptr<const Image> image,
                   const SearchBudget &state_budget)
{
    Reading reading;
    // What cannot be told of the compiler or the emulator is left unknown:
    // the page says so, and the rest of the reading stands.
    try {
        reading.compiler = compiler_of(build);
        if (build.emulated())
            reading.emulator = emulator_of(build);
    } catch (const std::exception &) {
    }
    // The file is read once for the model and for its instructions.
    try {
        if (!image)
            image = std::make_shared<const Image>(build, run_tool);
    } catch (const std::exception &error) {
        reading.model_failure = reading.explanation_failure = error.what();
        return reading;
    }
    if (!build.worker_kinds.empty()) {
        try {
            reading.model = small_model(*image, state_budget);
        } catch (const std::exception &error) {
            reading.model_failure = error.what();
        }
    }
    try {
        reading.explanation = explanation(*image);
    } catch (const std::exception &error) {
        reading.explanation_failure = error.what();
    }
    return reading;
}

// One end of a build's full-size model, replayed for the tracer (or why it
// cannot be), worked out side by side with the other builds' ends.
struct EndToForce {
    long long value = 0;
    std::string replay; // the command that replays it on the model
    std::optional<ForcedSchedule> schedule;
    std::string cannot; // why there is no schedule
};

struct BuildToForce {
    std::shared_ptr<const Image> image;
    std::vector<EndToForce> ends;
};

// The lowest and highest ends of the full-size model (a count only its
// lowest), each replayed on the model into a schedule for the tracer; on
// the file as the session read it, where it did.
std::optional<BuildToForce> ends_to_force(const Build &build, std::shared_ptr<const Image> image,
                                          Reading &reading)
{
    if (build.exact() || build.worker_kinds.empty())
        return std::nullopt;
    if (const std::string why = cannot_force(build); !why.empty()) {
        reading.not_forced = why;
        return std::nullopt;
    }
    try {
        BuildToForce to_force{
            image ? std::move(image) : std::make_shared<const Image>(build, run_tool), {}};
        const Size size = full_size(build);
        const Model model =
            explore(*to_force.image, size,
                    limits.state_budget.stopped_by(Cancellation(interrupting_signal)));
        if (model.witnesses.empty()) {
            reading.not_forced = "the model has no schedule at full size";
            return std::nullopt;
        }
        std::vector<std::pair<long long, const Schedule *>> ends = {
            {model.witnesses.begin()->first, &model.witnesses.begin()->second}};
        const auto &highest = *model.witnesses.rbegin();
        if (build.measures_additions && highest.first != ends.front().first)
            ends.emplace_back(highest.first, &highest.second);
        // Each end replays millions of steps: side by side too. The model
        // has decoded the workers' code, which the replays' machines share.
        std::vector<std::future<EndToForce>> replaying;
        for (const auto &[value, schedule] : ends)
            replaying.push_back(beside([&build, &to_force, &size, value, schedule] {
                EndToForce end{
                    value, replay_command(build, size, *schedule).value_or(""), std::nullopt, {}};
                try {
                    end.schedule = forced_schedule(*to_force.image, size, *schedule);
                } catch (const CannotForce &why) {
                    end.cannot = why.what();
                }
                return end;
            }));
        for (auto &pending : replaying)
            to_force.ends.push_back(pending.get());
        return to_force;
    } catch (const std::exception &error) {
        reading.not_forced = error.what();
        return std::nullopt;
    }
}

// The real program made to follow one end, and what it printed.
ForcedEnd forced_end(const Image &image, const EndToForce &to_force)
{
    ForcedEnd end;
    end.value = to_force.value;
    end.replay = to_force.replay;
    if (!to_force.schedule) {
        end.failure = to_force.cannot;
        return end;
    }
    try {
        ForceSettings settings;
        settings.cancel = Cancellation(interrupting_signal);
        const ForceResult result = force(image, *to_force.schedule, settings);
        std::string out = result.out;
        out.erase(out.find_last_not_of('\n') + 1);
        end.printed = out.substr(out.find_last_of('\n') + 1);
        end.stops = result.stops;
        end.seconds = result.wall_s;
        if (result.interrupted_by != 0)
            end.failure = "the lab was interrupted";
        else if (!result.failure.empty())
            end.failure = result.failure;
        else if (result.value != to_force.value)
            end.failure = fmt::format("it printed \"{}\"", end.printed);
        else if (result.signal)
            end.failure = fmt::format("it was ended by signal {} ({})", *result.signal,
                                      strsignal(*result.signal));
        else if (result.exit_status != 0)
            end.failure =
                fmt::format("it ended with exit status {}", result.exit_status.value_or(-1));
        else
            end.followed = true;
    } catch (const CannotForce &why) {
        end.failure = why.what();
    }
    return end;
}

// The models and schedules side by side; then the forced runs one after
// another, since the tracer reaps every child of the lab.
void force_every_end(const std::vector<const Build *> &builds, const Images &read,
                     Readings &readings)
{
    std::vector<std::future<std::optional<BuildToForce>>> preparing;
    for (const Build *build : builds) {
        Reading &reading = readings[build];
        preparing.push_back(beside([build, known = known_image(read, build), &reading] {
            return ends_to_force(*build, known, reading);
        }));
    }
    // Every schedule first: their objdump runs are children of the lab too,
    // which the tracer must not reap.
    std::vector<std::optional<BuildToForce>> to_force;
    for (auto &pending : preparing)
        to_force.push_back(pending.get());
    for (std::size_t i = 0; i < builds.size(); i++)
        if (to_force[i])
            for (const EndToForce &end : to_force[i]->ends)
                if (interrupting_signal() == 0)
                    readings[builds[i]].forced.push_back(forced_end(*to_force[i]->image, end));
}

} // namespace

Readings readings_of(const std::vector<const Build *> &builds, const Images &read,
                     const SearchBudget &state_budget, bool force_ends_too)
{
    // Each build is read on its own, and its file by one thread only.
    std::vector<std::pair<const Build *, std::future<Reading>>> reading;
    for (const Build *build : builds) {
        reading.emplace_back(build, beside([build, known = known_image(read, build), state_budget] {
                                 return reading_of(*build, known, state_budget);
                             }));
    }
    Readings readings;
    for (auto &[build, pending] : reading) {
        readings[build] = pending.get();
        // An interrupt kills the objdump of a reading under way, and what
        // it left says nothing of the build: the page says it was not read.
        if (interrupting_signal() != 0) {
            Reading &cut = readings[build];
            const char *why = "the lab was interrupted before it read the file";
            if (!cut.model && !cut.model_failure.empty())
                cut.model_failure = why;
            if (!cut.explanation)
                cut.explanation_failure = why;
        }
    }
    if (force_ends_too && interrupting_signal() == 0)
        force_every_end(builds, read, readings);
    return readings;
}

} // namespace racelab
