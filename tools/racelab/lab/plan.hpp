// How many runs the lab makes, decided in one place. The loop asks the plan
// whether a build takes another run, and the progress bar (app/progress.hpp)
// asks the same plan how far the session has come, so the two can never
// disagree.
#pragma once

#include "base/build.hpp"
#include "base/runs.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace racelab {

// The runs of every build on every CPU count: a cell is one build on one
// CPU count. With --runs, each cell takes exactly that many runs; otherwise
// at least the minimum, more while the cell's budget lasts, and never more
// than the most.
class RunPlan {
  public:
    using Clock = std::chrono::steady_clock;

    // The plan of every build of `builds` on every CPU count of `settings`;
    // its time starts now.
    RunPlan(const Settings &settings, const std::vector<const Build *> &builds);

    // The next cell starts now, of a build whose runs get `budget_factor`
    // times the plan's budget.
    void begin_cell(unsigned budget_factor = 1);
    // Whether the current cell starts another run.
    bool another() const;
    void started();
    void finished();
    // Whether the most runs ended the current cell while its budget lasted.
    bool cell_capped() const;

    // How far the whole plan has come, from 0 to 1; it never goes back. A
    // cell counts as much as its budget, so that the share follows the time.
    double share_done() const;
    std::size_t runs_finished() const
    {
        return runs_finished_;
    }
    double seconds_elapsed() const;
    // What is left of the plan at the pace so far; none until enough of it
    // is done to tell.
    std::optional<double> seconds_left() const;

  private:
    double cell_share() const;
    double cell_elapsed_s() const;

    Settings settings_;
    double weight_ = 0;      // of every cell, each its budget factor
    double weight_done_ = 0; // of the cells before the current one
    unsigned cell_factor_ = 0;
    std::size_t cells_begun_ = 0;
    Clock::time_point start_ = Clock::now(), cell_start_{};
    double budget_s_ = 0;                 // of the current cell
    unsigned started_ = 0, finished_ = 0; // in the current cell
    std::size_t runs_finished_ = 0;       // in every cell
};

} // namespace racelab
