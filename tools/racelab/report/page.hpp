// The parts of the report page (html.cpp) that have a file of their own.
#pragma once

#include "report/chart.hpp"
#include "report/readings.hpp"
#include "report/views.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace racelab {

// A build's section, its charts numbered from `chart_number` on, which it
// advances. `findings.readings` must hold the build.
std::string build_section(const Findings &findings, const Build *build, std::size_t &chart_number);

// A step of a schedule as its table on the page shows it: the worker that
// takes it, what it does, and the shared value after it.
struct TableStep {
    std::size_t worker = 0;
    std::string what, shared;
};

// The step player of a schedule from `start` to `value` (html_play.cpp):
// built by the page's script from the table's steps and what the reading
// says of each (`shown`, as many or none), above the table, which stays for
// paper and for a browser without script.
std::string player_html(long long value, long long start, const std::vector<TableStep> &steps,
                        const std::vector<ShownStep> &shown);
// The explorer of the build's small model, or why it is left out; nothing
// where the model holds no word of it (a record that is older).
std::string explorer_html(const Build &build, const SmallModel &model);
// What the explorer's states add to the page, in bytes.
std::size_t explorer_bytes(const ExplorerGraph &graph);
// The script that makes the players and explorers, and their style: on the
// page only where it has one.
extern const char *const player_script;
extern const char *const player_style;

// A chart in both layouts; the page's style shows the one that fits.
std::string chart_html(const std::function<Chart(Layout)> &draw, std::size_t number);

} // namespace racelab
