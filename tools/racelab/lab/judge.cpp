// Judging a run, by what its build promises and by what the model of its
// machine code allows.
#include "lab/judge.hpp"

#include "base/beside.hpp"
#include "base/build.hpp"
#include "base/cpus.hpp"
#include "base/errors.hpp"
#include "base/number.hpp"
#include "base/runs.hpp"
#include "lab/run.hpp"
#include "model/chains.hpp"
#include "model/model.hpp"

#include <fmt/core.h>

#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace racelab {

ModelAllowances::ModelAllowances(const std::vector<const Build *> &chosen,
                                 const std::vector<int> &cpus)
{
    // Each file is read and its description checked before the first run,
    // side by side: a row that does not fit its file is bad input, found
    // before the runs, not after them. Where it cannot be confined, the
    // work runs anywhere; where it has no thread of its own, it is never
    // confined, so that the lab's own thread keeps its CPUs.
    const auto confine = [cpus, lab = std::this_thread::get_id()] {
        if (!cpus.empty() && std::this_thread::get_id() != lab)
            confine_this_thread(cpus);
    };
    std::vector<std::pair<const Build *, std::future<std::shared_ptr<const Image>>>> reading;
    for (const Build *build : chosen)
        if (!build->worker_kinds.empty())
            reading.emplace_back(build, beside([build, confine] {
                                     confine();
                                     auto image = std::make_shared<const Image>(*build, run_tool);
                                     check_description(*image);
                                     return image;
                                 }));
    std::vector<std::pair<const Build *, std::shared_ptr<const Image>>> read;
    for (auto &[build, image] : reading) {
        try {
            read.emplace_back(build, image.get());
        } catch (const UsageError &) {
            throw;
        } catch (const InputError &) {
            throw;
        } catch (const std::exception &) {
            note_failure(build, std::current_exception());
        }
    }
    for (auto &[build, image] : read)
        arguing_.emplace_back(
            build, beside([image, confine] {
                confine();
                return Argued{full_size_set(*image, Cancellation(interrupting_signal)).values,
                              image};
            }));
}

void ModelAllowances::note_failure(const Build *build, const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc &) {
        notes_ += fmt::format("racelab: the outcome model of {} ran out of memory\n", build->name);
        lab_failed_ = true;
    } catch (const std::exception &error) {
        // An interrupt kills the model's objdump too: what it left says
        // nothing of the build.
        if (interrupting_signal() != 0)
            return;
        notes_ += fmt::format("racelab: the outcome model cannot read {}: {}\n", build->name,
                              error.what());
        // Code the model cannot read is its limit, told; a tool or a thread
        // the lab could not start is its own failure.
        lab_failed_ = lab_failed_ || dynamic_cast<const LabFailure *>(&error) != nullptr ||
                      dynamic_cast<const std::system_error *>(&error) != nullptr;
    }
}

const std::map<const Build *, ValueSet> &ModelAllowances::collect()
{
    for (auto &[build, argued] : arguing_) {
        try {
            Argued done = argued.get();
            allows_[build] = std::move(done.allowed);
            images_[build] = std::move(done.image);
        } catch (const std::exception &) {
            note_failure(build, std::current_exception());
        }
    }
    arguing_.clear();
    return allows_;
}

void judge_by_model(Run &run, const std::map<const Build *, ValueSet> &allowed)
{
    if (const auto model = allowed.find(run.build); run.failure.empty() && run.value &&
                                                    model != allowed.end() &&
                                                    !model->second.contains(*run.value))
        run.failure = fmt::format("printed {}, which the model of its machine code rules out "
                                  "(allowed {})",
                                  *run.value, model->second.text());
}

Run judged(const Results &results, const Build *build, unsigned cpus, unsigned number,
           Outcome outcome)
{
    Run run{build, cpus, number, std::move(outcome), {}, {}};
    judge(run, results.settings.timeout_s);
    judge_by_model(run, results.allowed);
    return run;
}

namespace {

// A line quoted in a one-line failure: a run may print one of megabytes.
std::string shortened(const std::string &line)
{
    constexpr std::size_t longest_quoted = 200;
    return line.size() <= longest_quoted ? line : line.substr(0, longest_quoted) + "...";
}

} // namespace

void judge(Run &run, double timeout_s)
{
    const Build &build = *run.build;
    const Outcome &outcome = run.outcome;

    run.value = value_printed(build, outcome);

    const auto first_line = [](const std::string &text) { return text.substr(0, text.find('\n')); };
    if (!outcome.not_run.empty())
        run.failure = "the lab could not run it: " + outcome.not_run;
    else if (outcome.interrupted)
        run.failure = "stopped when the lab was interrupted";
    else if (outcome.timed_out)
        run.failure = fmt::format("killed after the time limit of {} s", timeout_s);
    else if (outcome.signal)
        run.failure =
            fmt::format("ended by signal {} ({})", *outcome.signal, strsignal(*outcome.signal));
    else if (outcome.exit_status != 0)
        run.failure = fmt::format("exit status {}", outcome.exit_status.value_or(-1)) +
                      (outcome.err.empty() ? "" : ": " + first_line(outcome.err));
    else if (!run.value)
        run.failure = fmt::format("no result line that can be read (last line: \"{}\")",
                                  shortened(outcome.last_line));
    else if (build.exact() && *run.value != build.result_min)
        run.failure = fmt::format("printed {}, expected {}", *run.value, build.result_min);
    else if (*run.value < build.result_min || *run.value > build.result_max)
        run.failure = fmt::format("printed {}, outside {} to {}", *run.value, build.result_min,
                                  build.result_max);
}

} // namespace racelab
