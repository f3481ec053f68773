// A session of runs: every build on every CPU count, as many runs as the
// plan asks for, each judged as it ends, until the plan is done or an
// interrupt comes.
#pragma once

#include "base/build.hpp"
#include "base/runs.hpp"
#include "lab/judge.hpp"
#include "lab/plan.hpp"

#include <functional>
#include <string>
#include <vector>

namespace racelab {

// What a session measured, the files of the builds the model read, and the
// notes it keeps until its progress bar is gone: a machine busy with other
// work, and the builds whose code the model could not read.
struct Session {
    Results results;
    Images images;
    std::string notes;
    bool lab_failed = false; // the lab itself failed at something the notes say
};

// Told what runs now ("addup-plain on 2 CPUs"), as each run starts and ends.
using ShowProgress = std::function<void(const std::string &what)>;

// Runs `chosen` on the CPU counts of `settings` within the `allowed` CPUs,
// while the model of each build's machine code is argued beside them. Call
// catch_interrupts() first: an interrupt ends the session with what it has.
// Throws UsageError, before any run, for a build whose description does
// not fit its file.
Session run_session(const Settings &settings, const std::vector<const Build *> &chosen,
                    const std::vector<int> &allowed, RunPlan &plan, const ShowProgress &show);

} // namespace racelab
