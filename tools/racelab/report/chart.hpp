// The lab's charts, each drawn once and used by every output that shows it:
// stacked in the SVG file, inline in the HTML page.
#pragma once

#include "report/views.hpp"

#include <string>

namespace racelab {

// How a chart is laid out. The page shows each chart in both and lets the
// window's width choose, because a wide chart shrunk to a phone's width
// shrinks its text to nothing: the narrow one is drawn for that width, with
// its legend below the plot and long titles on two lines.
enum class Layout { wide, narrow };

struct Chart {
    std::string title;       // what it shows, in a line
    std::string description; // what it shows, for a reader who cannot see it
    std::string body;        // the SVG elements, in a frame `width` wide
    double width = 0;
    double height = 0;
    double font_size = 12; // of the text that names no size of its own
};

// The share lost is of the exact total, never of the additions: worker i
// adds i, so one figure can come from few large or many small additions.
Chart lost_chart(const Findings &findings, Layout layout = Layout::wide); // median, plain builds
Chart lock_time_chart(const Findings &findings,
                      Layout layout = Layout::wide); // median, lock builds
Chart histogram_chart(const Findings &findings, const Build *build,
                      Layout layout = Layout::wide); // final counts
// A dot per run of a build that adds up: its share of the total lost, or
// for a lock build its wall time. (A count left over has its histogram
// instead.)
Chart distribution_chart(const Findings &findings, const Build *build,
                         Layout layout = Layout::wide);

// A chart as an <svg> element with its title and description; `standalone`
// adds the namespace a file of its own needs, `css_class` a class for the
// page to show or hide it by.
std::string svg_element(const Chart &chart, const std::string &id, bool standalone,
                        const std::string &css_class = "");

} // namespace racelab
