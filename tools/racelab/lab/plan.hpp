// How many runs the lab makes, decided in one place. The loop asks the plan
// whether a build takes another run, and the progress bar (app/progress.hpp)
// asks the same plan how far the session has come, so the two can never
// disagree.
#pragma once

#include "lab/lab.hpp"

#include <chrono>
#include <cstddef>
#include <string>

namespace racelab {

// The runs of every build on every CPU count: a cell is one build on one
// CPU count. With --runs, each cell takes exactly that many runs; otherwise
// at least the minimum, more while the cell's budget lasts, and never more
// than the most.
class RunPlan {
  public:
    using Clock = std::chrono::steady_clock;

    RunPlan(const Settings &settings, std::size_t cells);

    // The next cell starts now, of a build whose runs get `budget_factor`
    // times the plan's budget.
    void begin_cell(unsigned budget_factor = 1);
    // Whether the current cell starts another run.
    bool another() const;
    void started();
    void finished();

    // How far the whole plan has come, from 0 to 1; it never goes back.
    double share_done() const;
    std::size_t runs_finished() const
    {
        return runs_finished_;
    }

  private:
    double cell_share() const;

    Settings settings_;
    std::size_t cells_;
    std::size_t cells_begun_ = 0;
    Clock::time_point cell_start_{};
    double budget_s_ = 0;                 // of the current cell
    unsigned started_ = 0, finished_ = 0; // in the current cell
    std::size_t runs_finished_ = 0;       // in every cell
};

} // namespace racelab
