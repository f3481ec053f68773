// The progress bar, drawn from the run plan.
#include "app/progress.hpp"
#include "app/modes.hpp"

#include "report/cells.hpp"

#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace racelab {

namespace {

// Whole seconds as minutes and seconds: "1:05".
std::string clock_text(double whole_seconds)
{
    const auto whole = static_cast<long long>(std::max(0.0, whole_seconds));
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

} // namespace

Progress::Progress(const RunPlan &plan) : plan_(plan), shown_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress()
{
    finish();
}

void Progress::show(const std::string &what)
{
    if (!shown_)
        return;
    constexpr std::size_t bar = 20;
    const double done = plan_.share_done(); // from 0 to 1, so the bar never overflows
    const auto filled = static_cast<std::size_t>(done * bar);
    const std::string elapsed = clock_text(std::floor(plan_.seconds_elapsed()));
    // What is left is rounded up, so that it never reads 0:00 while
    // something is.
    const std::optional<double> left = plan_.seconds_left();
    const std::string estimate = left ? ", about " + clock_text(std::ceil(*left)) + " left" : "";
    // The time comes before what runs, so that a narrow terminal cuts the
    // count of runs first.
    draw(fmt::format("[{}{}] {:3.0f}% {} elapsed{}  {} ({} done)", std::string(filled, '#'),
                     std::string(bar - filled, '.'), 100 * done, elapsed, estimate, what,
                     plural(plan_.runs_finished(), "run", "runs")));
}

void Progress::note(const std::string &what)
{
    if (shown_)
        draw(what);
}

void Progress::draw(std::string line)
{
    const std::size_t columns = terminal_columns(STDERR_FILENO).value_or(80);
    // The last column stays empty: a line that fills it would wrap on some
    // terminals, and going back up would no longer reach its start.
    line.resize(std::min(line.size(), columns - 1));
    // Each state is a whole line, and the next goes back up over it: the
    // terminal shows one line, and a record of the terminal (script, a
    // screen capture) keeps each state a line of its own.
    say("{}\r\033[2K{}\n", drawn_ ? "\033[A" : "", line);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish()
{
    if (drawn_)
        say("\033[A\r\033[2K");
    drawn_ = false;
}

} // namespace racelab
