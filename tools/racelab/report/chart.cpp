// The SVG chart: self-contained, with labelled axes and a legend, so that a
// browser shows it as it is.
#include "report/chart.hpp"

#include "report/cells.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

namespace racelab {

namespace {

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

constexpr Frame wide_frame{960, 12, 16, 80, 200, 210, false};
// A phone shows the page about 360 to 400 pixels wide: drawn 400 across,
// text of 13 keeps 11 to 13 pixels there.
constexpr Frame narrow_frame{400, 13, 15, 64, 14, 190, true};

const Frame &frame_of(Layout layout)
{
    return layout == Layout::wide ? wide_frame : narrow_frame;
}

// Each at least 4.5:1 against white, and each series has a marker shape or
// a pattern of its own too, so that no chart depends on telling colours
// apart.
constexpr const char *colours[] = {"#1f5f99", "#b22222", "#1b7a1b", "#8a4b00",
                                   "#6a3d9a", "#7a4a3a", "#a0306e", "#555555"};

const char *colour_of(std::size_t series)
{
    return colours[series % std::size(colours)];
}

// The smallest of 1, 2 and 5 times a power of ten that is at least `value`.
double nice_ceiling(double value)
{
    if (value <= 0)
        return 1;
    const double power = std::pow(10, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= value)
            return step * power;
    return 10 * power;
}

struct Point {
    double value;
    std::optional<Interval> interval; // drawn as a bar through the point
};

struct Series {
    std::string name;
    std::vector<std::optional<Point>> points; // one a category; none where nothing was measured
};

// Tick labels with as many decimals as the tick step needs, so that no two
// labels read the same.
std::string tick_label(double value, double step, const char *unit)
{
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return fmt::format("{:.{}f}{}", value, decimals, unit);
}

// `text` in lines of at most `most` characters, broken at spaces; a word
// longer than a line is cut, since SVG text never wraps by itself.
std::vector<std::string> wrapped(const std::string &text, std::size_t most)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        for (; word.size() > most; word.erase(0, most)) {
            if (!line.empty())
                lines.push_back(std::exchange(line, ""));
            lines.push_back(word.substr(0, most));
        }
        if (!line.empty() && line.size() + 1 + word.size() > most)
            lines.push_back(std::exchange(line, ""));
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The corners of every marker shape but the circle, in units of its size.
const std::vector<std::pair<double, double>> polygons[] = {
    {{-0.9, -0.9}, {0.9, -0.9}, {0.9, 0.9}, {-0.9, 0.9}},
    {{0, -1.2}, {1.15, 0.9}, {-1.15, 0.9}},
    {{0, -1.3}, {1.3, 0}, {0, 1.3}, {-1.3, 0}},
    {{0, 1.2}, {1.15, -0.9}, {-1.15, -0.9}}};

// A marker of series `i`, `size` about its half width: a circle, a square,
// a triangle, a diamond or a triangle pointing down. (With the colours,
// which repeat after eight, no two of forty series look the same.)
std::string marker(std::size_t i, double x, double y, double size, const char *colour,
                   const char *css_class, const std::string &tip)
{
    const std::string title = tip.empty() ? "" : "<title>" + escaped(tip) + "</title>";
    const std::string attributes =
        fmt::format("{}fill=\"{}\" stroke=\"#fff\" stroke-width=\"0.75\"",
                    *css_class ? fmt::format("class=\"{}\" ", css_class) : "", colour);
    if (i % (std::size(polygons) + 1) == 0)
        return fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{:.1f}\" {}>{}</circle>\n", x,
                           y, size, attributes, title);
    std::string d;
    for (const auto &[dx, dy] : polygons[i % (std::size(polygons) + 1) - 1])
        d += fmt::format("{}{:.1f},{:.1f}", d.empty() ? "M" : "L", x + dx * size, y + dy * size);
    return fmt::format("<path d=\"{}Z\" {}>{}</path>\n", d, attributes, title);
}

// White stripes across a bar of series `i`: none for the first, then one
// direction each, drawn as lines clipped by hand so that the chart needs no
// pattern with an id that two charts on one page could share.
std::string hatch(std::size_t i, double x, double y, double w, double h)
{
    constexpr double gap = 5;
    std::string d;
    const auto segment = [&](double x1, double y1, double x2, double y2) {
        d += fmt::format("M{:.1f},{:.1f}L{:.1f},{:.1f}", x1, y1, x2, y2);
    };
    switch (i % 5) {
    case 0:
        break;
    case 1: // rising, along x + y = c
        for (double c = x + y + gap; c < x + w + y + h; c += gap) {
            const double from = std::max(x, c - y - h), to = std::min(x + w, c - y);
            if (to > from)
                segment(from, c - from, to, c - to);
        }
        break;
    case 2:
        for (double at = y + h - gap; at > y; at -= gap)
            segment(x, at, x + w, at);
        break;
    case 3: // falling, along x - y = c
        for (double c = x - y - h + gap; c < x + w - y; c += gap) {
            const double from = std::max(x, c + y), to = std::min(x + w, c + y + h);
            if (to > from)
                segment(from, from - c, to, to - c);
        }
        break;
    default:
        for (double at = x + gap / 2; at < x + w; at += gap)
            segment(at, y, at, y + h);
    }
    if (d.empty())
        return "";
    return fmt::format("<path class=\"hatch\" d=\"{}\" stroke=\"#fff\" stroke-width=\"1.5\" "
                       "pointer-events=\"none\"/>\n",
                       d);
}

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
    double y_of(double value, double y_max) const
    {
        return plot_bottom - (plot_bottom - plot_top) * std::max(0.0, value) / y_max;
    }

    void text(double x, double y, const std::string &content, const char *anchor = "start",
              const std::string &extra = "")
    {
        body += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"{}\" {}>{}</text>\n", x,
                            y, anchor, extra, escaped(content));
    }
    void line(double x1, double y1, double x2, double y2, const char *stroke, double w = 1)
    {
        body += fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" "
                            "stroke=\"{}\" stroke-width=\"{}\"/>\n",
                            x1, y1, x2, y2, stroke, w);
    }
    void rect(double x, double y, double w, double h, const char *fill,
              const std::string &tooltip = "")
    {
        body += fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
                            "fill=\"{}\">{}</rect>\n",
                            x, y, w, h, fill,
                            tooltip.empty() ? "" : "<title>" + escaped(tooltip) + "</title>");
    }

    // The title over the plot, on as many lines as the width needs: bold
    // text of this font is at most about 0.62 of its size a character.
    void title(const std::string &content)
    {
        const double centre = f.legend_below ? f.width / 2 : (x_left() + x_right()) / 2;
        const double room = 2 * std::min(centre, f.width - centre) - 16;
        const auto most = static_cast<std::size_t>(room / (0.62 * f.title_font));
        double y = 1.75 * f.title_font;
        const auto lines = wrapped(content, std::max<std::size_t>(most, 1));
        for (std::size_t i = 0; i < lines.size(); i++, y += 1.3 * f.title_font)
            text(centre, y, lines[i], "middle",
                 fmt::format("font-size=\"{}\" font-weight=\"bold\"", f.title_font));
        plot_top = y - 1.3 * f.title_font + 22;
        plot_bottom = plot_top + f.plot_height;
    }

    // A frame with a y axis from 0 to `y_max` in `ticks` steps and the given
    // category labels along x, between plot_top and plot_bottom; returns
    // where each category sits across. Without an x label, only the
    // categories are under it.
    std::vector<double> axes(const std::string &x_label, const std::string &y_label, double y_max,
                             const char *unit, const std::vector<std::string> &categories,
                             int ticks = 5)
    {
        // An empty panel has no scale to show.
        for (int tick = 0; tick <= ticks && !categories.empty(); tick++) {
            const double value = y_max * tick / ticks;
            const double y = y_of(value, y_max);
            line(x_left(), y, x_right(), y, "#e0e0e0");
            text(x_left() - 8, y + f.font / 3, tick_label(value, y_max / ticks, unit), "end");
        }
        line(x_left(), plot_bottom, x_right(), plot_bottom, "#333");
        line(x_left(), plot_top, x_left(), plot_bottom, "#333");
        const double middle = (plot_top + plot_bottom) / 2, y_label_x = 1.5 * f.font;
        text(y_label_x, middle, y_label, "middle",
             fmt::format("transform=\"rotate(-90 {:.1f} {:.1f})\"", y_label_x, middle));
        if (!x_label.empty())
            text((x_left() + x_right()) / 2, plot_bottom + 3.6 * f.font, x_label, "middle");
        height = plot_bottom + (x_label.empty() ? 2.4 : 5) * f.font;
        std::vector<double> across;
        const double step = (x_right() - x_left()) / static_cast<double>(categories.size());
        // Labels about 2.8 characters apart at most, so that they never
        // overlap, and always the last one.
        const auto room = static_cast<std::size_t>((x_right() - x_left()) / (2.8 * f.font));
        const std::size_t label_every = (categories.size() + room - 1) / room;
        const std::size_t last = categories.size() - 1;
        for (std::size_t i = 0; i < categories.size(); i++) {
            const double x = x_left() + step * (static_cast<double>(i) + 0.5);
            across.push_back(x);
            const bool labelled = i == last || (i % label_every == 0 && last - i >= label_every);
            if (!labelled)
                continue;
            line(x, plot_bottom, x, plot_bottom + 5, "#333");
            text(x, plot_bottom + f.font + 8, categories[i], "middle");
        }
        return across;
    }

    // One row for each name, its sample drawn by `sample` in a box 28 wide
    // centred on (x, y): beside the plot, or below it in a narrow frame.
    void legend(const std::vector<std::string> &names,
                const std::function<void(std::size_t, double, double)> &sample)
    {
        const double row = 1.8 * f.font;
        const double x = f.legend_below ? x_left() : x_right() + 20;
        double y = f.legend_below ? height + row / 2 : plot_top + 10;
        for (std::size_t i = 0; i < names.size(); i++, y += row) {
            sample(i, x + 14, y);
            text(x + 36, y + f.font / 3, names[i]);
        }
        if (f.legend_below)
            height = y;
    }

    void no_data(const std::string &why)
    {
        text((x_left() + x_right()) / 2, (plot_top + plot_bottom) / 2, why, "middle",
             "fill=\"#777\"");
    }

    void line_panel(const std::string &title_text, const std::string &y_label,
                    const std::vector<std::string> &categories, const std::vector<Series> &series,
                    const char *unit, const std::string &empty)
    {
        double highest = 0;
        for (const auto &s : series)
            for (const auto &point : s.points)
                if (point)
                    highest = std::max(
                        {highest, point->value, point->interval ? point->interval->second : 0});
        const double y_max = nice_ceiling(highest);
        title(title_text);
        const auto across = axes("CPUs the program may use", y_label, y_max, unit,
                                 series.empty() ? std::vector<std::string>{} : categories);
        if (series.empty())
            return no_data(empty);
        const auto y = [&](double v) { return y_of(v, y_max); };
        std::vector<std::string> names;
        for (std::size_t i = 0; i < series.size(); i++) {
            const char *colour = colour_of(i);
            std::string path, marks;
            for (std::size_t c = 0; c < categories.size(); c++) {
                if (!series[i].points[c])
                    continue;
                const Point &point = *series[i].points[c];
                path += fmt::format("{}{:.1f},{:.1f} ", path.empty() ? "M" : "L", across[c],
                                    y(point.value));
                std::string tooltip =
                    fmt::format("{} on {}: {:.1f}{}", series[i].name,
                                plural(std::stod(categories[c]), "CPU", "CPUs"), point.value, unit);
                if (point.interval) {
                    line(across[c], y(point.interval->first), across[c], y(point.interval->second),
                         colour, 2);
                    tooltip += fmt::format(" (95% interval {:.1f} to {:.1f}{})",
                                           point.interval->first, point.interval->second, unit);
                }
                marks += marker(i, across[c], y(point.value), 4.5, colour, "mark", tooltip);
            }
            // The line first, so that the markers stay on top of it.
            body += fmt::format("<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\"/>\n",
                                path, colour);
            body += marks;
            names.push_back(series[i].name);
        }
        legend(names, [&](std::size_t i, double x, double y) {
            line(x - 12, y, x + 12, y, colour_of(i), 2);
            body += marker(i, x, y, 4.5, colour_of(i), "", "");
        });
    }
};

std::vector<std::string> cpu_labels(const std::vector<unsigned> &cpu_counts)
{
    std::vector<std::string> labels;
    for (unsigned cpus : cpu_counts)
        labels.push_back(fmt::format("{}", cpus));
    return labels;
}

Chart finish(const std::string &title, const std::string &description, const Svg &svg)
{
    return {title, description, svg.body, svg.f.width, std::ceil(svg.height), svg.f.font};
}

// "the exact total (4500000)" when the builds share one, as all of addup
// and lock do.
std::string exact_total(const std::vector<const Build *> &builds)
{
    std::set<long long> totals;
    for (const Build *build : builds)
        totals.insert(build->result_max);
    return totals.size() == 1 ? fmt::format("the exact total ({})", *totals.begin())
                              : std::string("its exact total");
}

// The final counts of a build's runs, a group of bars each: every count from
// the lowest to the highest seen, so that the spread shows, including the
// counts no run ended with; where that is more than a chart can show, ranges
// of counts of one width, so that a wide spread costs no more than a narrow
// one.
struct Histogram {
    unsigned long long width = 1;          // counts in each group
    std::vector<std::string> labels;       // the lowest count of each group
    std::vector<std::string> ranges;       // "-5", or "0 to 4999999"
    std::vector<std::vector<double>> runs; // of each group, on each CPU count
};

Histogram histogram_of(const Results &results, const Build *build)
{
    constexpr unsigned long long most_groups = 200;
    const auto &cpu_counts = results.settings.cpu_counts;
    std::optional<long long> lowest, highest;
    for (const Run &run : results.runs)
        if (run.build == build && run.value) {
            lowest = std::min(lowest.value_or(*run.value), *run.value);
            highest = std::max(highest.value_or(*run.value), *run.value);
        }
    Histogram h;
    if (!lowest)
        return h;
    // In unsigned arithmetic, which cannot overflow: the distance from the
    // lowest count, whatever the counts are.
    const auto from_lowest = [&](long long value) {
        return static_cast<unsigned long long>(value) - static_cast<unsigned long long>(*lowest);
    };
    const unsigned long long span = from_lowest(*highest);
    h.width = span < most_groups ? 1 : span / most_groups + 1;
    const std::size_t groups = static_cast<std::size_t>(span / h.width) + 1;
    for (std::size_t g = 0; g < groups; g++) {
        const unsigned long long first = g * h.width;
        const auto count_at = [&](unsigned long long offset) {
            return static_cast<long long>(static_cast<unsigned long long>(*lowest) + offset);
        };
        h.labels.push_back(fmt::format("{}", count_at(first)));
        h.ranges.push_back(
            h.width == 1 ? h.labels.back()
                         : fmt::format("{} to {}", count_at(first),
                                       count_at(first + std::min(span - first, h.width - 1))));
    }
    h.runs.assign(groups, std::vector<double>(cpu_counts.size()));
    for (const Run &run : results.runs)
        if (run.build == build && run.value) {
            const auto at = std::find(cpu_counts.begin(), cpu_counts.end(), run.cpus);
            h.runs[static_cast<std::size_t>(from_lowest(*run.value) / h.width)]
                  [static_cast<std::size_t>(at - cpu_counts.begin())]++;
        }
    return h;
}

} // namespace

Chart lost_chart(const Findings &findings, Layout layout)
{
    const Results &results = findings.results;
    std::vector<Series> lost;
    std::vector<const Build *> plain;
    for (const Build *build : results.builds) {
        if (!build->measures_additions || build->exact())
            continue;
        plain.push_back(build);
        Series series{build->name, {}};
        for (unsigned cpus : results.settings.cpu_counts) {
            const Summary *s = findings.summary(build, cpus);
            if (s && s->lost_median)
                series.points.push_back(
                    Point{100 * *s->lost_median,
                          Interval{100 * s->lost_interval->first, 100 * s->lost_interval->second}});
            else
                series.points.push_back(std::nullopt);
        }
        lost.push_back(std::move(series));
    }
    Svg svg(frame_of(layout));
    const std::string title = "Total lost by plain read-then-write (the median run, 95% interval)";
    svg.line_panel(title, "share of the total lost", cpu_labels(results.settings.cpu_counts), lost,
                   "%", "no plain build among the programs run");
    return finish(title,
                  fmt::format("For each plain build, the share of {} missing from its median "
                              "run's total, against the number of CPUs it could use, with the "
                              "95% interval.",
                              exact_total(plain)),
                  svg);
}

Chart lock_time_chart(const Findings &findings, Layout layout)
{
    const Results &results = findings.results;
    std::vector<Series> times;
    for (const Build *build : results.builds) {
        if (!build->locked())
            continue;
        Series series{build->name, {}};
        for (unsigned cpus : results.settings.cpu_counts) {
            const Summary *s = findings.summary(build, cpus);
            series.points.push_back(!s || s->wall_ms.empty()
                                        ? std::nullopt
                                        : std::optional(Point{median(s->wall_ms), std::nullopt}));
        }
        times.push_back(std::move(series));
    }
    Svg svg(frame_of(layout));
    const std::string title = "Busy-waiting locks: median wall time";
    svg.line_panel(title, "milliseconds", cpu_labels(results.settings.cpu_counts), times, "",
                   "no lock build among the programs run");
    return finish(title,
                  "For each lock build, the median wall time of a run against the number "
                  "of CPUs it could use.",
                  svg);
}

Chart histogram_chart(const Findings &findings, const Build *build, Layout layout)
{
    const Results &results = findings.results;
    const auto &cpu_counts = results.settings.cpu_counts;
    const Histogram bars = histogram_of(results, build);
    double highest = 0;
    for (const auto &group : bars.runs)
        for (double n : group)
            highest = std::max(highest, n);
    const std::vector<std::string> &categories = bars.labels;
    const double y_max = nice_ceiling(highest);
    const std::string title = build->name + ": how many runs ended with each final count";
    Svg svg(frame_of(layout));
    svg.title(title);
    const auto bar_of = [&](std::size_t c, double x, double width, std::size_t bin, double runs) {
        // The rare counts are the lesson (a negative one most of all): a
        // bar of one run among hundreds keeps a height that shows, and a
        // low bar is labelled with its number of runs.
        constexpr double lowest = 4, labelled = 16;
        const double y = std::min(svg.y_of(runs, y_max), svg.plot_bottom - lowest);
        if (svg.plot_bottom - y < labelled)
            svg.text(x + width / 2, y - 3, fmt::format("{}", runs), "middle");
        svg.rect(x, y, width, svg.plot_bottom - y, colour_of(c),
                 fmt::format("{} ended with {} on {}", plural(runs, "run", "runs"),
                             bars.ranges[bin], plural(cpu_counts[c], "CPU", "CPUs")));
        svg.body += hatch(c, x, y, width, svg.plot_bottom - y);
    };
    const auto swatch = [&](std::size_t c, double x, double y) {
        svg.rect(x - 9, y - 7, 18, 14, colour_of(c));
        svg.body += hatch(c, x - 9, y - 7, 18, 14);
    };
    std::vector<std::string> names;
    for (unsigned cpus : cpu_counts)
        names.push_back(plural(cpus, "CPU", "CPUs"));
    const double slot = (svg.x_right() - svg.x_left()) /
                        static_cast<double>(std::max<std::size_t>(1, categories.size()));
    const std::string x_label =
        bars.width == 1 ? "final count"
                        : fmt::format("final count, in ranges of {} counts", bars.width);
    if (bars.runs.empty()) {
        svg.axes(x_label, "runs", y_max, "", categories);
        svg.no_data("no run printed a count");
    } else if (cpu_counts.size() > 1 && slot * 0.8 / static_cast<double>(cpu_counts.size()) < 8) {
        // Side by side, the bars of many counts on several CPU counts
        // would be too thin to tell apart or to show their stripes: a panel
        // for each CPU count instead, under one scale, each named at its
        // top.
        const double row = 1.8 * svg.f.font;
        // Ticks at whole numbers of runs.
        const int ticks = std::fmod(y_max, 2) == 0 ? 2 : 1;
        double top = svg.plot_top - 10;
        for (std::size_t c = 0; c < cpu_counts.size(); c++) {
            swatch(c, svg.x_left() + 9, top + row / 2);
            svg.text(svg.x_left() + 26, top + row / 2 + svg.f.font / 3, "on " + names[c]);
            svg.plot_top = top + row + 6;
            svg.plot_bottom = svg.plot_top + 90;
            const bool last = c + 1 == cpu_counts.size();
            const auto across = svg.axes(last ? x_label : "", "runs", y_max, "", categories, ticks);
            const double width = std::min(40.0, slot * 0.8);
            for (std::size_t bin = 0; bin < bars.runs.size(); bin++)
                if (bars.runs[bin][c] > 0)
                    bar_of(c, across[bin] - width / 2, width, bin, bars.runs[bin][c]);
            top = svg.height + 4;
        }
    } else {
        const auto across = svg.axes(x_label, "runs", y_max, "", categories);
        const double bar = std::min(40.0, slot * 0.8 / static_cast<double>(cpu_counts.size()));
        for (std::size_t bin = 0; bin < bars.runs.size(); bin++) {
            const auto &group = bars.runs[bin];
            const auto shown = static_cast<double>(
                std::count_if(group.begin(), group.end(), [](double n) { return n > 0; }));
            double x = across[bin] - bar * shown / 2;
            for (std::size_t c = 0; c < group.size(); c++) {
                if (group[c] == 0)
                    continue;
                bar_of(c, x, bar, bin, group[c]);
                x += bar;
            }
        }
        svg.legend(names, swatch);
    }
    return finish(title,
                  fmt::format("A bar for each final count of {} and each CPU count, as high as "
                              "the number of runs that ended with it; each CPU count has its own "
                              "colour and stripes.",
                              build->name),
                  svg);
}

Chart distribution_chart(const Findings &findings, const Build *build, Layout layout)
{
    const Results &results = findings.results;
    // One dot per run, on its CPU count, spread across so that equal values
    // stay apart; the median as a bar, the interval as a line. The median
    // and its interval are the summary's, so that the chart and the table
    // speak of the same run.
    const bool lock = build->locked();
    const auto metric = [&](const Run &run) -> std::optional<double> {
        if (lock)
            return run.outcome.wall_ms;
        if (!run.value || build->result_max <= 0)
            return std::nullopt;
        return 100.0 * share_lost(*build, *run.value);
    };
    const char *unit = lock ? " ms" : "%";
    double highest = 0;
    for (const Run &run : results.runs)
        if (run.build == build)
            if (const auto v = metric(run))
                highest = std::max(highest, *v);
    const double y_max = nice_ceiling(highest);
    const std::string title =
        fmt::format("{}: {}", build->name,
                    lock ? "wall time of each run" : "share of the total lost in each run");
    Svg svg(frame_of(layout));
    svg.title(title);
    const auto across =
        svg.axes("CPUs the program may use", lock ? "milliseconds" : "share of the total lost",
                 y_max, lock ? "" : "%", cpu_labels(results.settings.cpu_counts));
    const double slot = (svg.x_right() - svg.x_left()) /
                        static_cast<double>(std::max<std::size_t>(1, across.size()));
    const auto y_of = [&](double v) { return svg.y_of(v, y_max); };
    std::size_t dots = 0;
    for (std::size_t c = 0; c < results.settings.cpu_counts.size(); c++) {
        const unsigned cpus = results.settings.cpu_counts[c];
        std::vector<double> values;
        for (const Run &run : results.runs)
            if (run.build == build && run.cpus == cpus)
                if (const auto v = metric(run))
                    values.push_back(*v);
        const double across_n = static_cast<double>(std::min<std::size_t>(values.size(), 40));
        for (std::size_t i = 0; i < values.size(); i++) {
            const double spread =
                slot * 0.5 * ((static_cast<double>(i % 40) + 0.5) / across_n - 0.5);
            svg.body += marker(
                c, across[c] + spread, y_of(values[i]), 3.5, colour_of(c), "dot",
                fmt::format("run on {}: {:.1f}{}", plural(cpus, "CPU", "CPUs"), values[i], unit));
            dots++;
        }
        const Summary *s = findings.summary(build, cpus);
        std::optional<double> middle;
        std::optional<Interval> interval;
        if (s && lock && !s->wall_ms.empty()) {
            middle = median(s->wall_ms);
            interval = bootstrap_median_interval(s->wall_ms);
        } else if (s && !lock && s->lost_median) {
            middle = 100 * *s->lost_median;
            interval = Interval{100 * s->lost_interval->first, 100 * s->lost_interval->second};
        }
        if (!middle)
            continue;
        svg.body += fmt::format(
            "<line class=\"median\" x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" "
            "stroke=\"#111\" stroke-width=\"3\"><title>median {:.1f}{}</title></line>\n",
            across[c] - slot * 0.28, y_of(*middle), across[c] + slot * 0.28, y_of(*middle), *middle,
            unit);
        svg.line(across[c] + slot * 0.34, y_of(interval->first), across[c] + slot * 0.34,
                 y_of(interval->second), "#111", 2);
    }
    const std::string what =
        lock ? "its wall time"
             : fmt::format("the share of {} missing from its total", exact_total({build}));
    return finish(title,
                  fmt::format("{} dots, one for each run of {} ({}), over the number of CPUs it "
                              "could use, each CPU count in a colour and shape of its own; the "
                              "black bar is the median, the line beside it its 95% interval.",
                              dots, build->name, what),
                  svg);
}

std::string svg_element(const Chart &chart, const std::string &id, bool standalone,
                        const std::string &css_class)
{
    return fmt::format(
        "<svg {}{}width=\"{:.0f}\" height=\"{:.0f}\" viewBox=\"0 0 {:.0f} {:.0f}\" "
        "role=\"img\" aria-labelledby=\"{}-title {}-desc\" font-family=\"sans-serif\" "
        "font-size=\"{}\">\n<title id=\"{}-title\">{}</title>\n<desc id=\"{}-desc\">{}</desc>\n"
        "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n{}</svg>\n",
        standalone ? "xmlns=\"http://www.w3.org/2000/svg\" " : "",
        css_class.empty() ? "" : fmt::format("class=\"{}\" ", escaped(css_class)), chart.width,
        chart.height, chart.width, chart.height, id, id, chart.font_size, id, escaped(chart.title),
        id, escaped(chart.description), chart.body);
}

std::string svg_text(const Findings &findings)
{
    std::vector<Chart> charts = {lost_chart(findings), lock_time_chart(findings)};
    for (const Build *build : findings.results.builds)
        if (!build->measures_additions)
            charts.push_back(histogram_chart(findings, build));
    double height = 0;
    std::string body;
    for (std::size_t i = 0; i < charts.size(); i++) {
        body +=
            fmt::format("<g transform=\"translate(0 {:.0f})\">\n{}</g>\n", height, charts[i].body);
        height += charts[i].height;
    }
    return fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0:.0f}\" "
                       "height=\"{1:.0f}\" viewBox=\"0 0 {0:.0f} {1:.0f}\" "
                       "font-family=\"sans-serif\" font-size=\"12\">\n"
                       "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n",
                       wide_frame.width, height) +
           body + "</svg>\n";
}

} // namespace racelab
