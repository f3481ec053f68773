// Running one program once, confined to chosen CPUs, its output captured
// and its time limited; and what an interrupt does to a run in progress.
#pragma once

#include "base/runs.hpp"
#include <string>
#include <vector>

namespace racelab {

// From now on SIGINT, SIGTERM and SIGHUP do not end the lab: a run in progress is
// killed with its whole process group, and interrupting_signal() says which
// signal came, so that the lab can report what it has and exit.
void catch_interrupts();
int interrupting_signal(); // 0 while none came

// Runs `build` once, confined to `cpus`, killing it after `timeout_s`. A
// run the system refuses (no process or descriptor to be had) is an
// outcome too, saying why (`not_run`).
Outcome run_once(const Build &build, const std::vector<int> &cpus, double timeout_s);

// Runs a command (a path and its arguments) the same way. No shell is
// involved, and a file that is not a program is not run. Throws LabFailure
// where the system refuses to run it.
Outcome run_command(std::vector<std::string> words, const std::vector<int> &cpus, double timeout_s);

// A tool the lab reads (a build's objdump): run_command on every CPU the lab
// may use, within a minute.
Outcome run_tool(std::vector<std::string> words);

} // namespace racelab
