// The progress bar of a run of the programs, drawn from the run plan that
// decides how many runs there are, so that the two can never disagree.
#pragma once

#include "lab/plan.hpp"

#include <string>

namespace racelab {

// A progress bar on standard error, drawn from a plan, only when standard
// error is a terminal, and never wider than it.
class Progress {
  public:
    explicit Progress(const RunPlan &plan);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress();

    // What runs now: "addup-plain on 2 CPUs".
    void show(const std::string &what);
    // A line in the bar's place for work after the runs, until finish().
    void note(const std::string &what);
    void finish();

  private:
    void draw(std::string line);

    const RunPlan &plan_;
    bool shown_;
    bool drawn_ = false; // the bar's line is on the screen, above the cursor
};

} // namespace racelab
