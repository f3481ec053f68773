// Judging a run: every reason a run is not what its build promises, the
// model's verdict on its machine code included.
#pragma once

#include "base/build.hpp"
#include "base/runs.hpp"
#include "machine/machine.hpp"

#include <exception>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace racelab {

// Each build's file as the lab read it, shared by what reads it after.
using Images = std::map<const Build *, std::shared_ptr<const Image>>;

// What the model of each build's machine code allows at full size, so that
// a run printing anything else fails. Each build is argued on its own, side
// by side; one whose code the model cannot read is said to be so, and its
// runs are judged without it.
class ModelAllowances {
  public:
    // Reads each build's file and checks its description against it, then
    // starts the arguments, confined to `cpus` (empty: any CPU). Throws
    // UsageError for a description that does not fit its file.
    ModelAllowances(const std::vector<const Build *> &chosen, const std::vector<int> &cpus);
    // What each build is allowed to print: the first call waits for the
    // arguments.
    const std::map<const Build *, ValueSet> &collect();

    // The file of each build read, so that what reads it again (the page)
    // does not run its objdump again; complete once collect() has returned.
    const Images &images() const
    {
        return images_;
    }

    // The builds it could not read, to be said once the runs are done:
    // while they go on, the progress bar holds the terminal.
    const std::string &notes() const
    {
        return notes_;
    }
    // Whether the lab itself failed at a build (a tool or a thread it could
    // not start, memory it could not have), which the notes say.
    bool lab_failed() const
    {
        return lab_failed_;
    }

  private:
    struct Argued {
        ValueSet allowed;
        std::shared_ptr<const Image> image;
    };
    void note_failure(const Build *build, const std::exception_ptr &failure);

    std::vector<std::pair<const Build *, std::future<Argued>>> arguing_;
    std::map<const Build *, ValueSet> allows_;
    Images images_;
    std::string notes_;
    bool lab_failed_ = false;
};

// Reads the run's result line into `run.value` and sets `run.failure`.
void judge(Run &run, double timeout_s);

// A run fails when it printed what the model of its machine code rules out.
void judge_by_model(Run &run, const std::map<const Build *, ValueSet> &allowed);

// A run as the lab records it: its outcome judged by what the build promises
// and by what the model of its machine code allows, where that is known yet.
Run judged(const Results &results, const Build *build, unsigned cpus, unsigned number,
           Outcome outcome);

} // namespace racelab
