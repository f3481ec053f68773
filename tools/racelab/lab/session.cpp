// The run loop: each build on each CPU count in turn, its runs side by side
// where the build allows, the oldest run reaped first.
#include "lab/session.hpp"

#include "base/beside.hpp"
#include "base/build.hpp"
#include "base/runs.hpp"
#include "base/words.hpp"
#include "lab/judge.hpp"
#include "lab/load.hpp"
#include "lab/run.hpp"

#include <unistd.h>

#include <fmt/core.h>

#include <chrono>
#include <future>
#include <optional>
#include <utility>

namespace racelab {

namespace {

using Lane = std::optional<std::pair<unsigned, std::future<Outcome>>>; // a run and its number

// The lane of the run that started first; null when every lane is free.
Lane *oldest_of(std::vector<Lane> &lanes)
{
    Lane *oldest = nullptr;
    for (auto &slot : lanes)
        if (slot && (!oldest || slot->first < (*oldest)->first))
            oldest = &slot;
    return oldest;
}

// The runs of one build on the first `count` of the allowed CPUs, as many as
// the plan asks for. A build whose runs sleep nearly all the time runs side
// by side on every disjoint set of `count` allowed CPUs, one run on each:
// what each prints is as if it ran alone, and the plan's runs take a
// fraction of the time. Returns false when an interrupt came.
bool run_cell(Results &results, RunPlan &plan, const ShowProgress &show, const Build *build,
              unsigned count, const std::vector<int> &allowed)
{
    const std::size_t lanes = build->side_by_side ? allowed.size() / count : 1;
    const std::string what = fmt::format("{} on {}", build->name, plural(count, "CPU", "CPUs"));
    const double timeout_s = results.settings.timeout_s;
    plan.begin_cell(build->budget_factor);
    // Each lane is free or holds its run, numbered in the order they started.
    std::vector<Lane> lane(lanes);
    unsigned number = 0;
    bool interrupted = false;
    while (true) {
        for (std::size_t i = 0; i < lanes; i++) {
            if (lane[i] || interrupted || interrupting_signal() != 0 || !plan.another())
                continue;
            const std::vector<int> cpus(allowed.begin() + static_cast<long>(i * count),
                                        allowed.begin() + static_cast<long>((i + 1) * count));
            show(what);
            plan.started();
            lane[i].emplace(++number, beside([build, cpus, timeout_s] {
                return run_once(*build, cpus, timeout_s);
            }));
        }
        // The oldest run is reaped first, so the record keeps their order.
        Lane *oldest = oldest_of(lane);
        if (!oldest) {
            if (plan.cell_capped())
                results.capped.emplace_back(build, count);
            return !interrupted && interrupting_signal() == 0;
        }
        const unsigned run_number = (*oldest)->first;
        // The bar is redrawn while a long run goes on, so that its time
        // elapsed and left do not stand still.
        while ((*oldest)->second.wait_for(std::chrono::seconds(1)) == std::future_status::timeout)
            show(what);
        Outcome outcome = (*oldest)->second.get();
        oldest->reset();
        interrupted = interrupted || outcome.interrupted || interrupting_signal() != 0;
        if (outcome.interrupted)
            continue;
        plan.finished();
        results.runs.push_back(judged(results, build, count, run_number, std::move(outcome)));
        show(what);
    }
}

// Every run the plan asks for, each build on each CPU count in turn, until
// the plan is done or an interrupt comes. What the model allows comes by
// the end of the first round of CPU counts, or before a build that runs side
// by side takes the CPUs the model is argued on, and judges the runs made so
// far.
void run_all(Results &results, RunPlan &plan, const ShowProgress &show,
             const std::vector<int> &allowed, ModelAllowances &model)
{
    const auto judge_so_far = [&] {
        results.allowed = model.collect();
        for (Run &run : results.runs)
            judge_by_model(run, results.allowed);
    };
    for (unsigned count : results.settings.cpu_counts) {
        for (const Build *build : results.builds) {
            if (build->side_by_side)
                judge_so_far();
            if (!run_cell(results, plan, show, build, count, allowed)) {
                judge_so_far();
                return;
            }
        }
        if (count == results.settings.cpu_counts.front())
            judge_so_far();
    }
}

} // namespace

Session run_session(const Settings &settings, const std::vector<const Build *> &chosen,
                    const std::vector<int> &allowed, RunPlan &plan, const ShowProgress &show)
{
    Session session;
    Results &results = session.results;
    results.settings = settings;
    results.builds = chosen;
    results.load_at_start = load_average();
    // Each file is read and its description checked before the first run;
    // the model is then argued on the CPUs that the first round of runs
    // leaves free, while it runs, so that it costs the session little time;
    // where the first round takes every CPU, before any run.
    const std::vector<int> spare(allowed.begin() + settings.cpu_counts.front(), allowed.end());
    ModelAllowances model(chosen, spare);
    if (spare.empty())
        results.allowed = model.collect();
    run_all(results, plan, show, allowed, model);
    results.load_at_end = load_average();
    session.notes =
        busy_machine_warning(results.load_at_start, sysconf(_SC_NPROCESSORS_ONLN)) + model.notes();
    session.lab_failed = model.lab_failed();
    session.images = model.images();
    results.interrupted_by = interrupting_signal();
    return session;
}

} // namespace racelab
