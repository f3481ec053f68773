// A run of the programs: the outputs checked before the first run, the
// session of runs, and what it found, in the report on standard output and
// in the files asked for.
#include "app/modes.hpp"
#include "app/progress.hpp"
#include "app/status.hpp"
#include "base/build.hpp"
#include "base/cpus.hpp"
#include "base/errors.hpp"
#include "base/runs.hpp"
#include "lab/readings.hpp"
#include "lab/run.hpp"
#include "lab/session.hpp"
#include "model/limits.hpp"
#include "report/cells.hpp"
#include "report/outputs.hpp"
#include "report/views.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace racelab {

namespace {

// The report, its files, and the runs that failed; the exit status.
int report(const Session &session, const std::vector<Output> &outputs, bool force_ends,
           Progress &progress)
{
    const bool page_shown = std::any_of(outputs.begin(), outputs.end(),
                                        [](const Output &o) { return o.first->needs_readings; });
    // The page's readings take seconds, the forced ends most: said while
    // they go on, so that the lab is not taken for hung.
    if (page_shown)
        progress.note(force_ends ? "making the page: each build's model, its ends forced"
                                 : "making the page: each build's model");
    const Readings readings =
        page_shown
            ? readings_of(session.results.builds, session.images,
                          limits.page_state_budget.stopped_by(Cancellation(interrupting_signal)),
                          force_ends)
            : Readings{};
    progress.finish();
    // An interrupt while the page's readings are made ends the session as
    // one in the runs does: the report is marked partial, and says why.
    Results results = session.results;
    if (results.interrupted_by == 0)
        results.interrupted_by = interrupting_signal();
    const Findings findings = findings_of(results, page_shown ? &readings : nullptr);
    const std::string trouble = show(outputs, findings, findings);
    const std::string failures = failed_runs(results);
    std::fputs((failures + trouble).c_str(), stderr);
    if (results.interrupted_by != 0)
        return status_interrupted(results.interrupted_by);
    if (session.lab_failed)
        return status_lab_failed;
    return failures.empty() && trouble.empty() ? status_done : status_failed;
}

} // namespace

int measure_mode(const CLI::App &app, const Options &o, const std::vector<const Build *> &chosen)
{
    const std::vector<int> allowed = allowed_cpus();
    const Settings settings = run_settings(app, o, allowed.size());
    const std::vector<Output> outputs = outputs_asked(o);
    if (o.force_ends && std::none_of(outputs.begin(), outputs.end(),
                                     [](const Output &out) { return out.first->needs_readings; }))
        throw UsageError("--force-ends: what the programs print is shown on the page: give "
                         "--html FILE too");

    // From here on an interrupt stops the lab cleanly, with what it has.
    catch_interrupts();
    RunPlan plan(settings, chosen);
    Progress progress(plan);
    const Session session = run_session(settings, chosen, allowed, plan,
                                        [&](const std::string &what) { progress.show(what); });
    progress.finish();
    std::fputs(terminal_safe(session.notes).c_str(), stderr);
    return report(session, outputs, o.force_ends, progress);
}

} // namespace racelab
