// The views of a session: the text report, the JSON record, the CSV of the
// runs, the Markdown table, the SVG charts and the page. Each is a pure
// function of what the lab found, which is computed once, before any of
// them, or read back from a record (report/fields.hpp): a view runs nothing
// and reads no file.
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
// where some view needs them (OutputKind::needs_readings), else null; the
// machine is this one, now, but for runs read back from a record.
Findings findings_of(const Results &results, const Readings *readings,
                     MachineInfo machine = describe_machine());

// The report on standard output: the table and histograms, every line at
// most `width` columns; the table leaves out the columns that do not fit,
// and says which.
std::string report_text(const Findings &findings, std::size_t width);

std::string json_text(const Findings &findings); // the record: builds, runs, summaries
std::string csv_text(const Findings &findings);  // every run, a row each
// The summary table, every column, and under it the notes it needs: what
// the emulated builds' times are of, and that the session was interrupted.
std::string markdown_text(const Findings &findings);
std::string svg_text(const Findings &findings);  // the charts
std::string html_text(const Findings &findings); // one self-contained page of it all, with readings

} // namespace racelab
