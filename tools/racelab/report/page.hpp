// The parts of the report page (html.cpp) that have a file of their own.
#pragma once

#include "report/chart.hpp"
#include "report/views.hpp"

#include <cstddef>
#include <functional>
#include <string>

namespace racelab {

// A build's section, its charts numbered from `chart_number` on, which it
// advances. `findings.readings` must hold the build.
std::string build_section(const Findings &findings, const Build *build, std::size_t &chart_number);

// A chart in both layouts; the page's style shows the one that fits.
std::string chart_html(const std::function<Chart(Layout)> &draw, std::size_t number);

} // namespace racelab
