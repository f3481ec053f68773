// The plan of runs.
#include "lab/plan.hpp"

#include <algorithm>

namespace racelab {

RunPlan::RunPlan(const Settings &settings, std::size_t cells) : settings_(settings), cells_(cells)
{
}

void RunPlan::begin_cell(unsigned budget_factor)
{
    cells_begun_++;
    budget_s_ = settings_.budget_s * budget_factor;
    cell_start_ = Clock::now();
    started_ = finished_ = 0;
}

bool RunPlan::another() const
{
    if (settings_.runs)
        return started_ < *settings_.runs;
    if (started_ >= settings_.most_runs)
        return false;
    if (started_ < settings_.min_runs)
        return true;
    return std::chrono::duration<double>(Clock::now() - cell_start_).count() < budget_s_;
}

void RunPlan::started()
{
    started_++;
}

void RunPlan::finished()
{
    finished_++;
    runs_finished_++;
}

// A cell is done when its runs are, or when both its minimum and its budget
// are: its share is the nearer of the two ends.
double RunPlan::cell_share() const
{
    const auto share = [](double done, double of) { return of <= 0 ? 1.0 : done / of; };
    if (settings_.runs)
        return share(finished_, *settings_.runs);
    const double elapsed = std::chrono::duration<double>(Clock::now() - cell_start_).count();
    return std::max(share(finished_, settings_.most_runs),
                    std::min(share(finished_, settings_.min_runs), share(elapsed, budget_s_)));
}

double RunPlan::share_done() const
{
    if (cells_ == 0 || cells_begun_ == 0)
        return 0;
    const double cells_done = static_cast<double>(cells_begun_ - 1) + std::min(1.0, cell_share());
    return std::clamp(cells_done / static_cast<double>(cells_), 0.0, 1.0);
}

} // namespace racelab
