// --from FILE: the runs a record saved, read back and reported as the run
// that saved them reported them, with any file asked for; nothing is run,
// and no program need be there.
#include "app/modes.hpp"
#include "app/status.hpp"
#include "base/errors.hpp"
#include "report/fields.hpp"

#include <fmt/core.h>

namespace racelab {

namespace {

// The readings the page shows: those the record saved, and for a build it
// saved none of, why not.
Readings page_readings(const SavedSession &saved)
{
    const std::string why =
        saved.schema < 3 ? fmt::format("a record of schema {} keeps none", saved.schema)
                         : std::string("the record keeps none: the run that saved it made no page");
    Readings readings = saved.readings;
    for (const Build *build : saved.results.builds)
        if (!readings.contains(build)) {
            Reading &reading = readings[build];
            reading.model_failure = reading.explanation_failure = why + ".";
        }
    return readings;
}

} // namespace

int from_mode(const Options &o)
{
    if (o.from.empty())
        throw UsageError("--from: \"\" is not a file name");
    const std::vector<Output> outputs = outputs_asked(o);
    const SavedSession saved = read_record_file(o.from);
    say("racelab: the runs of {}, made on {} at {}\n", o.from,
        saved.machine.cpu_model.empty() ? std::string("a machine not named")
                                        : saved.machine.cpu_model,
        saved.machine.date);
    const Readings page = page_readings(saved);
    const Findings findings =
        findings_of(saved.results, saved.readings_saved ? &saved.readings : nullptr, saved.machine);
    const Findings page_findings = findings_of(saved.results, &page, saved.machine);
    const std::string trouble = show(outputs, findings, page_findings);
    std::fputs((failed_runs(saved.results) + trouble).c_str(), stderr);
    return trouble.empty() ? status_done : status_failed;
}

} // namespace racelab
