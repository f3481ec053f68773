// The views of a session: the text report, the JSON record, the SVG charts
// and the page. Each is a pure function of what the lab found, which is
// computed once, before any of them: a view runs nothing and reads no file.
#pragma once

#include "base/build.hpp"
#include "base/runs.hpp"
#include "report/machine_info.hpp"
#include "report/readings.hpp"
#include "report/statistics.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace racelab {

// What a session found, as every view reads it.
struct Findings {
    const Results &results;
    std::vector<Summary> summaries;     // summaries(results)
    MachineInfo machine;                // where and when the runs were made
    const Readings *readings = nullptr; // only for the views that need them: the page

    // The summary of `build` on `cpus`; none when it had no runs there.
    const Summary *summary(const Build *build, unsigned cpus) const;
};

// Everything a view needs from a session, computed once: `readings` only
// where some view needs them (OutputKind::needs_readings), else null.
Findings findings_of(const Results &results, const Readings *readings);

// The report on standard output: the table and histograms, every line at
// most `width` columns; the table leaves out the columns that do not fit,
// and says which.
std::string report_text(const Findings &findings, std::size_t width);

std::string json_text(const Findings &findings); // every run and summary
std::string svg_text(const Findings &findings);  // the charts
std::string html_text(const Findings &findings); // one self-contained page of it all, with readings

} // namespace racelab
