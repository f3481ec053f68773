// Judging a run, by what its build promises and by what the model of its
// machine code allows.
#include "lab/judge.hpp"

#include "model/chains.hpp"
#include "model/model.hpp"

#include <fmt/core.h>

#include <stdexcept>

namespace racelab {

namespace {

// What the model of the file allows at full size: its bounds, and its
// exact set where it has one, with the reason for each value within the
// bounds it rules out.
Allowed allowed_at_full_size(const Image &image)
{
    const Model model = full_size_set(image);
    Allowed allowed;
    allowed.low = model.bounds.first;
    allowed.high = model.bounds.second;
    allowed.exact = model.bounds_exact;
    allowed.text = model.allowed_text();
    if (model.chains && model.chains->exact) {
        allowed.ranges = model.chains->allowed;
        for (const Excluded &e : model.chains->excluded)
            allowed.ruled_out.push_back(ranges_text({e.values}) + ": " + e.reason);
    }
    return allowed;
}

} // namespace

ModelAllowances::ModelAllowances(const std::vector<const Build *> &chosen,
                                 const std::vector<int> &cpus)
{
    for (const Build *build : chosen)
        if (!build->worker_kinds.empty())
            arguing_.emplace_back(build, std::async(std::launch::async, [build, cpus] {
                                      // Where it cannot be confined, the
                                      // search runs anywhere.
                                      if (!cpus.empty())
                                          confine_this_thread(cpus);
                                      auto image = std::make_shared<const Image>(*build);
                                      return Argued{allowed_at_full_size(*image), std::move(image)};
                                  }));
}

const std::map<const Build *, Allowed> &ModelAllowances::collect()
{
    for (auto &[build, argued] : arguing_) {
        try {
            Argued done = argued.get();
            allows_[build] = std::move(done.allowed);
            images_[build] = std::move(done.image);
        } catch (const std::runtime_error &error) {
            // An interrupt kills the model's objdump too: what it left says
            // nothing of the build.
            if (interrupting_signal() != 0)
                continue;
            notes_ += fmt::format("racelab: the outcome model cannot read {}: {}\n", build->name,
                                  error.what());
        }
    }
    arguing_.clear();
    return allows_;
}

void judge_by_model(Run &run, const std::map<const Build *, Allowed> &allowed)
{
    if (const auto model = allowed.find(run.build); run.failure.empty() && run.value &&
                                                    model != allowed.end() &&
                                                    !model->second.contains(*run.value))
        run.failure = fmt::format("printed {}, which the model of its machine code rules out "
                                  "(allowed {})",
                                  *run.value, model->second.text);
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
