// The SVG chart: self-contained, with labelled axes and a legend, so that a
// browser shows it as it is.
#include "lab.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace racelab {

namespace {

constexpr double width = 960;
constexpr double panel_height = 320;
constexpr double left = 80, right = 200, top = 50, bottom = 60; // margins inside a panel
constexpr const char *colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                   "#9467bd", "#8c564b", "#e377c2", "#7f7f7f"};

std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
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

// The plotting area of the panel that starts at `y0`, and where a value on
// its y axis, from 0 to `y_max`, is drawn.
struct PlotArea {
    double upper, lower; // the y of its top and of its bottom edge
    explicit PlotArea(double y0) : upper(y0 + top), lower(y0 + panel_height - bottom) {}
    double y_of(double value, double y_max) const
    {
        return lower - (lower - upper) * value / y_max;
    }
};

struct Point {
    double value;
    std::optional<Interval> interval; // drawn as a bar through the point
};

struct Series {
    std::string name;
    std::vector<std::optional<Point>> points; // one a category; none where nothing was measured
};

std::string plural(double n, const char *one, const char *many)
{
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Tick labels with as many decimals as the tick step needs, so that no two
// labels read the same.
std::string tick_label(double value, double step, const char *unit)
{
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return fmt::format("{:.{}f}{}", value, decimals, unit);
}

class Svg {
  public:
    std::string body;

    void text(double x, double y, const std::string &content, const char *anchor = "start",
              const char *extra = "")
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

    // A titled frame with a y axis from 0 to `y_max` and the given category
    // labels along x; returns where each category sits across.
    std::vector<double> axes(double y0, const std::string &title, const std::string &x_label,
                             const std::string &y_label, double y_max, const char *unit,
                             const std::vector<std::string> &categories)
    {
        const double x_left = left, x_right = width - right;
        const PlotArea area(y0);
        const double y_top = area.upper, y_bottom = area.lower;
        text(width / 2 - right / 2, y0 + 28, title, "middle",
             "font-size=\"16\" font-weight=\"bold\"");
        // An empty panel has no scale to show.
        for (int tick = 0; tick <= 5 && !categories.empty(); tick++) {
            const double value = y_max * tick / 5;
            const double y = area.y_of(value, y_max);
            line(x_left, y, x_right, y, "#e0e0e0");
            text(x_left - 8, y + 4, tick_label(value, y_max / 5, unit), "end");
        }
        line(x_left, y_bottom, x_right, y_bottom, "#333");
        line(x_left, y_top, x_left, y_bottom, "#333");
        text(18, (y_top + y_bottom) / 2, y_label, "middle",
             fmt::format("transform=\"rotate(-90 18 {:.1f})\"", (y_top + y_bottom) / 2).c_str());
        text((x_left + x_right) / 2, y_bottom + 44, x_label, "middle");
        std::vector<double> across;
        const double step = (x_right - x_left) / static_cast<double>(categories.size());
        // At most about twenty labels, so that they never overlap, and
        // always the last one.
        const std::size_t label_every = (categories.size() + 19) / 20;
        const std::size_t last = categories.size() - 1;
        for (std::size_t i = 0; i < categories.size(); i++) {
            const double x = x_left + step * (static_cast<double>(i) + 0.5);
            across.push_back(x);
            const bool labelled = i == last || (i % label_every == 0 && last - i >= label_every);
            if (!labelled)
                continue;
            line(x, y_bottom, x, y_bottom + 5, "#333");
            text(x, y_bottom + 20, categories[i], "middle");
        }
        return across;
    }

    void legend(double y0, const std::vector<std::string> &names)
    {
        for (std::size_t i = 0; i < names.size(); i++) {
            const double y = y0 + top + 10 + 22 * static_cast<double>(i);
            rect(width - right + 20, y - 10, 14, 14, colours[i % std::size(colours)]);
            text(width - right + 40, y + 2, names[i]);
        }
    }

    void no_data(double y0, const std::string &why)
    {
        text(width / 2 - right / 2, y0 + panel_height / 2, why, "middle", "fill=\"#777\"");
    }

    void line_panel(double y0, const std::string &title, const std::string &y_label,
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
        const auto across = axes(y0, title, "CPUs the program may use", y_label, y_max, unit,
                                 series.empty() ? std::vector<std::string>{} : categories);
        if (series.empty())
            return no_data(y0, empty);
        const PlotArea area(y0);
        const auto y_of = [&](double v) { return area.y_of(v, y_max); };
        std::vector<std::string> names;
        for (std::size_t i = 0; i < series.size(); i++) {
            const char *colour = colours[i % std::size(colours)];
            std::string path;
            for (std::size_t c = 0; c < categories.size(); c++) {
                if (!series[i].points[c])
                    continue;
                const Point &point = *series[i].points[c];
                path += fmt::format("{}{:.1f},{:.1f} ", path.empty() ? "M" : "L", across[c],
                                    y_of(point.value));
                std::string tooltip =
                    fmt::format("{} on {}: {:.1f}{}", series[i].name,
                                plural(std::stod(categories[c]), "CPU", "CPUs"), point.value, unit);
                if (point.interval) {
                    line(across[c], y_of(point.interval->first), across[c],
                         y_of(point.interval->second), colour, 2);
                    tooltip += fmt::format(" (95% interval {:.1f} to {:.1f}{})",
                                           point.interval->first, point.interval->second, unit);
                }
                body += fmt::format("<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"4\" fill=\"{}\">"
                                    "<title>{}</title></circle>\n",
                                    across[c], y_of(point.value), colour, escaped(tooltip));
            }
            body += fmt::format("<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\"/>\n",
                                path, colour);
            names.push_back(series[i].name);
        }
        legend(y0, names);
    }
};

std::vector<std::string> cpu_labels(const std::vector<unsigned> &cpu_counts)
{
    std::vector<std::string> labels;
    for (unsigned cpus : cpu_counts)
        labels.push_back(fmt::format("{}", cpus));
    return labels;
}

} // namespace

std::string svg_text(const Results &results)
{
    const auto &cpu_counts = results.settings.cpu_counts;
    std::vector<Series> lost, lock_time;
    std::vector<const Build *> counted;
    for (const Build *build : results.builds) {
        const bool plain = build->measures_additions && !build->exact();
        const bool lock = build->program == "lock";
        if (!build->measures_additions)
            counted.push_back(build);
        if (!plain && !lock)
            continue;
        Series series{build->name, {}};
        for (unsigned cpus : cpu_counts) {
            const Summary s = summarize(results, build, cpus);
            if (plain && s.lost_median)
                series.points.push_back(
                    Point{100 * *s.lost_median,
                          Interval{100 * s.lost_interval->first, 100 * s.lost_interval->second}});
            else if (!plain && !s.wall_ms.empty())
                series.points.push_back(Point{median(s.wall_ms), std::nullopt});
            else
                series.points.push_back(std::nullopt);
        }
        (plain ? lost : lock_time).push_back(std::move(series));
    }

    Svg svg;
    const auto labels = cpu_labels(cpu_counts);
    svg.line_panel(0, "Additions lost by plain read-then-write (the median run, 95% interval)",
                   "share of additions lost", labels, lost, "%",
                   "no plain build among the programs run");
    svg.line_panel(panel_height, "Busy-waiting locks: median wall time", "milliseconds", labels,
                   lock_time, "", "no lock build among the programs run");

    // Final counts of the check-then-act runs: one group of bars a count,
    // one bar in each group for each CPU count that ended there, centred on
    // the count's tick.
    double y0 = 2 * panel_height;
    for (const Build *build : counted) {
        std::map<long long, std::vector<double>> bars; // count -> runs on each CPU count
        for (const Run &run : results.runs)
            if (run.build == build && run.value) {
                auto &group = bars[*run.value];
                group.resize(cpu_counts.size());
                const auto at = std::find(cpu_counts.begin(), cpu_counts.end(), run.cpus);
                group[static_cast<std::size_t>(at - cpu_counts.begin())]++;
            }
        // Every count from the lowest to the highest seen, so that the
        // spread shows, including the counts no run ended with.
        if (!bars.empty())
            for (long long value = bars.begin()->first; value < bars.rbegin()->first; value++)
                bars[value];
        double highest = 0;
        std::vector<std::string> categories;
        for (auto &[value, group] : bars) {
            group.resize(cpu_counts.size());
            categories.push_back(fmt::format("{}", value));
            for (double n : group)
                highest = std::max(highest, n);
        }
        const double y_max = nice_ceiling(highest);
        const std::string title = build->name + ": how many runs ended with each final count";
        const auto across = svg.axes(y0, title, "final count", "runs", y_max, "", categories);
        if (bars.empty()) {
            svg.no_data(y0, "no run printed a count");
        } else {
            const double slot = (width - right - left) / static_cast<double>(categories.size());
            const double bar = std::min(40.0, slot * 0.8 / static_cast<double>(cpu_counts.size()));
            const PlotArea area(y0);
            std::size_t index = 0;
            for (const auto &[value, group] : bars) {
                const auto shown = static_cast<double>(
                    std::count_if(group.begin(), group.end(), [](double n) { return n > 0; }));
                double x = across[index] - bar * shown / 2;
                for (std::size_t c = 0; c < group.size(); c++) {
                    if (group[c] == 0)
                        continue;
                    const double y = area.y_of(group[c], y_max);
                    svg.rect(x, y, bar, area.lower - y, colours[c % std::size(colours)],
                             fmt::format("{} ended with {} on {}", plural(group[c], "run", "runs"),
                                         value, plural(cpu_counts[c], "CPU", "CPUs")));
                    x += bar;
                }
                index++;
            }
            std::vector<std::string> names;
            for (unsigned cpus : cpu_counts)
                names.push_back(plural(cpus, "CPU", "CPUs"));
            svg.legend(y0, names);
        }
        y0 += panel_height;
    }

    return fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0:.0f}\" "
                       "height=\"{1:.0f}\" viewBox=\"0 0 {0:.0f} {1:.0f}\" "
                       "font-family=\"sans-serif\" font-size=\"12\">\n"
                       "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n",
                       width, y0) +
           svg.body + "</svg>\n";
}

} // namespace racelab
