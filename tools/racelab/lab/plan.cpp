// The plan of runs, and the progress bar drawn from it.
#include "lab/plan.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>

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

Progress::Progress(const RunPlan &plan) : plan_(plan), shown_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress()
{
    finish();
}

void Progress::show(const std::string &what)
{
    if (!shown_)
        return;
    winsize size{};
    const std::size_t columns =
        ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    constexpr std::size_t bar = 20;
    const double done = plan_.share_done(); // from 0 to 1, so the bar never overflows
    const auto filled = static_cast<std::size_t>(done * bar);
    std::string line = fmt::format("[{}{}] {:3.0f}% {} ({} run{} done)", std::string(filled, '#'),
                                   std::string(bar - filled, '.'), 100 * done, what,
                                   plan_.runs_finished(), plan_.runs_finished() == 1 ? "" : "s");
    // The last column stays empty: a line that fills it would wrap on some
    // terminals, and going back up would no longer reach its start.
    line.resize(std::min(line.size(), columns - 1));
    // Each state is a whole line, and the next goes back up over it: the
    // terminal shows one line, and a record of the terminal (script, a
    // screen capture) keeps each state a line of its own.
    fmt::print(stderr, "{}\r\033[2K{}\n", drawn_ ? "\033[A" : "", line);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish()
{
    if (drawn_)
        fmt::print(stderr, "\033[A\r\033[2K");
    shown_ = drawn_ = false;
}

} // namespace racelab
