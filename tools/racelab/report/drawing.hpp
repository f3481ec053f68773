// How the lab's charts are drawn: the frames of the two layouts, colours
// and markers that tell series apart without colour, and an SVG canvas
// with a title, axes, a legend and a panel of points in groups.
#pragma once

#include "report/chart.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace racelab {

// The measures of a layout: its text, the margins beside the plot (the tick
// labels on the left; on the right the legend, where it sits beside the
// plot) and the height of the plot itself.
struct Frame {
    double width;
    double font, title_font;
    double left, right;
    double plot_height;
    bool legend_below;
};

inline constexpr Frame wide_frame{960, 12, 16, 80, 200, 210, false};
// A phone shows the page about 360 to 400 pixels wide: drawn 400 across,
// text of 13 keeps 11 to 13 pixels there.
inline constexpr Frame narrow_frame{400, 13, 15, 64, 14, 190, true};

const Frame &frame_of(Layout layout);

// The colour of a series; they repeat after eight.
const char *colour_of(std::size_t series);

// The smallest of 1, 2 and 5 times a power of ten that is at least `value`.
double nice_ceiling(double value);

struct Point {
    double value;
    std::optional<Interval> interval; // drawn as a bar through the point
};

struct Series {
    std::string name;
    std::vector<std::optional<Point>> points; // one a category; none where nothing was measured
};

// A marker of series `i`, `size` about its half width: a circle, a square,
// a triangle, a diamond or a triangle pointing down. (With the colours,
// which repeat after eight, no two of forty series look the same.)
std::string marker(std::size_t i, double x, double y, double size, const char *colour,
                   const char *css_class, const std::string &tip);

// White stripes across a bar of series `i`: none for the first, then one
// direction each, drawn as lines clipped by hand so that the chart needs no
// pattern with an id that two charts on one page could share.
std::string hatch(std::size_t i, double x, double y, double w, double h);

// A chart being drawn in a frame: its SVG elements so far, and where its
// plot lies.
class Svg {
  public:
    explicit Svg(const Frame &frame) : f(frame) {}

    const Frame &f;
    std::string body;
    double height = 0;                    // of what is drawn so far
    double plot_top = 0, plot_bottom = 0; // set by title() and axes()

    double x_left() const
    {
        return f.left;
    }
    double x_right() const
    {
        return f.width - f.right;
    }
    // How many category labels fit along the x axis.
    std::size_t label_room() const
    {
        return std::max<std::size_t>(
            1, static_cast<std::size_t>((x_right() - x_left()) / (2.8 * f.font)));
    }
    double y_of(double value, double y_max) const
    {
        return plot_bottom - (plot_bottom - plot_top) * std::max(0.0, value) / y_max;
    }

    void text(double x, double y, const std::string &content, const char *anchor = "start",
              const std::string &extra = "");
    void line(double x1, double y1, double x2, double y2, const char *stroke, double w = 1);
    void rect(double x, double y, double w, double h, const char *fill,
              const std::string &tooltip = "");

    // The title over the plot, on as many lines as the width needs: bold
    // text of this font is at most about 0.62 of its size a character.
    void title(const std::string &content);

    // A frame with a y axis from 0 to `y_max` in `ticks` steps and the given
    // category labels along x, between plot_top and plot_bottom; returns
    // where each category sits across. Without an x label, only the
    // categories are under it. Where some categories are empty strings,
    // only the others are labelled.
    std::vector<double> axes(const std::string &x_label, const std::string &y_label, double y_max,
                             const char *unit, const std::vector<std::string> &categories,
                             int ticks = 5);

    // One row for each name, its sample drawn by `sample` in a box 28 wide
    // centred on (x, y): beside the plot, or below it in a narrow frame.
    void legend(const std::vector<std::string> &names,
                const std::function<void(std::size_t, double, double)> &sample);

    void no_data(const std::string &why);

    // A dashed line between each two categories: the CPU counts 1, 2 and
    // 15 are groups of their own, not points along a scale, and nothing
    // joins them.
    void separate_groups(const std::vector<double> &across);

    // A title, axes and each series' point (with its interval) in the group
    // of each category, no line joining them, and the legend.
    void point_panel(const std::string &title_text, const std::string &y_label,
                     const std::vector<std::string> &categories, const std::vector<Series> &series,
                     const char *unit, const std::string &empty);
};

} // namespace racelab
