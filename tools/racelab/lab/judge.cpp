// Judging a run, by what its build promises and by what the model of its
// machine code allows.
#include "lab/judge.hpp"

#include "base/beside.hpp"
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
                                     auto image = std::make_shared<const Image>(*build);
                                     check_description(*image);
                                     return image;
                                 }));
    std::vector<std::pair<const Build *, std::shared_ptr<const Image>>> read;
    for (auto &[build, image] : reading) {
        try {
            read.emplace_back(build, image.get());
        } catch (const UsageError &) {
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

} // namespace racelab
