// The plan of runs.
#include "lab/plan.hpp"

#include <algorithm>

namespace racelab {

RunPlan::RunPlan(const Settings &settings, const std::vector<const Build *> &builds)
    : settings_(settings)
{
    for (const Build *build : builds)
        weight_ += static_cast<double>(build->budget_factor * settings.cpu_counts.size());
}

void RunPlan::begin_cell(unsigned budget_factor)
{
    weight_done_ += cell_factor_;
    cell_factor_ = budget_factor;
    cells_begun_++;
    budget_s_ = settings_.budget_s * budget_factor;
    cell_start_ = Clock::now();
    started_ = finished_ = 0;
}

double RunPlan::cell_elapsed_s() const
{
    return std::chrono::duration<double>(Clock::now() - cell_start_).count();
}

bool RunPlan::another() const
{
    if (settings_.runs)
        return started_ < *settings_.runs;
    if (started_ >= settings_.most_runs)
        return false;
    if (started_ < settings_.min_runs)
        return true;
    return cell_elapsed_s() < budget_s_;
}

bool RunPlan::cell_capped() const
{
    return !settings_.runs && started_ >= settings_.most_runs && cell_elapsed_s() < budget_s_;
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
    return std::max(
        share(finished_, settings_.most_runs),
        std::min(share(finished_, settings_.min_runs), share(cell_elapsed_s(), budget_s_)));
}

double RunPlan::share_done() const
{
    if (weight_ <= 0 || cells_begun_ == 0)
        return 0;
    const double done = weight_done_ + cell_factor_ * std::min(1.0, cell_share());
    return std::clamp(done / weight_, 0.0, 1.0);
}

double RunPlan::seconds_elapsed() const
{
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

std::optional<double> RunPlan::seconds_left() const
{
    // Below this share the pace is mostly the first runs' start-up.
    constexpr double enough_to_tell = 0.05;
    const double done = share_done();
    if (done < enough_to_tell)
        return std::nullopt;
    return seconds_elapsed() * (1 - done) / done;
}

} // namespace racelab
