// The lab's charts, each drawn once and used by every output that shows it:
// stacked in the SVG file, inline in the HTML page.
#pragma once

#include "lab.hpp"

#include <string>

namespace racelab {

struct Chart {
    std::string title;       // what it shows, in a line
    std::string description; // what it shows, for a reader who cannot see it
    std::string body;        // the SVG elements, in a 960-wide frame
    double height = 0;
};

Chart lost_chart(const Results &results);      // median share lost, plain builds
Chart lock_time_chart(const Results &results); // median wall time, lock builds
Chart histogram_chart(const Results &results, const Build *build); // final counts
// A dot per run of a build that adds up: its share lost, or for a lock
// build its wall time. (A count left over has its histogram instead.)
Chart distribution_chart(const Results &results, const Build *build);

// A chart as an <svg> element with its title and description; `standalone`
// adds the namespace a file of its own needs.
std::string svg_element(const Chart &chart, const std::string &id, bool standalone);

// Escapes text for HTML and SVG.
std::string escaped(const std::string &text);

} // namespace racelab
