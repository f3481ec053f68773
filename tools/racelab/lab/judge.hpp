// Judging a run: every reason a run is not what its build promises, the
// model's verdict on its machine code included.
#pragma once

#include "lab/lab.hpp"

#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace racelab {

// What the model of each build's machine code allows at full size, so that
// a run printing anything else fails. Each build is argued on its own, side
// by side; one whose code the model cannot read is said to be so, and its
// runs are judged without it.
class ModelAllowances {
  public:
    // Starts the arguments, confined to `cpus` (empty: any CPU).
    ModelAllowances(const std::vector<const Build *> &chosen, const std::vector<int> &cpus);
    // What each build is allowed to print: the first call waits for the
    // arguments.
    const std::map<const Build *, Allowed> &collect();

    // The builds it could not read, to be said once the runs are done:
    // while they go on, the progress bar holds the terminal.
    const std::string &notes() const
    {
        return notes_;
    }

  private:
    std::vector<std::pair<const Build *, std::future<Allowed>>> arguing_;
    std::map<const Build *, Allowed> allows_;
    std::string notes_;
};

// A run fails when it printed what the model of its machine code rules out.
void judge_by_model(Run &run, const std::map<const Build *, Allowed> &allowed);

// A run as the lab records it: its outcome judged by what the build promises
// and by what the model of its machine code allows, where that is known yet.
Run judged(const Results &results, const Build *build, unsigned cpus, unsigned number,
           Outcome outcome);

} // namespace racelab
