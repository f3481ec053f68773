// The SVG chart: self-contained, with labelled axes and a legend, so that a
// browser shows it as it is.
#include "chart.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace racelab {

// Replaces the five characters that XML treats as markup, quotes included, so the result fits both
// element text and attribute values. Input is read once and output never rescanned, so the & of an
// added entity stays as it is; escaping a text twice, however, would show the entities themselves.
// Other bytes, such as those of UTF-8 letters, pass unchanged.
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
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

namespace {

constexpr double width = 960;
constexpr double panel_height = 320;
// The right margin is the wide one because the legend stands in it. The plotting area that remains
// is 680 wide and 210 high.
constexpr double left = 80, right = 200, top = 50, bottom = 60; // margins inside a panel
// Each at least 4.5:1 against white, and each series has a marker shape of
// its own too, so that no chart depends on telling colours apart.
constexpr const char *colours[] = {"#1f5f99", "#b22222", "#1b7a1b", "#8a4b00",
                                   "#6a3d9a", "#7a4a3a", "#a0306e", "#555555"};

// The smallest of 1, 2 and 5 times a power of ten that is at least `value`.
double nice_ceiling(double value)
{
    // Zero has no logarithm, and a scale of 0 would make PlotArea::y_of divide by zero. A chart
    // with nothing above zero therefore runs from 0 to 1.
    if (value <= 0)
        return 1;
    // For 37 the power is 10, and the steps try 10, 20 and then 50, which is returned. For 70 the
    // step of 10 is needed and gives 100.
    const double power = std::pow(10, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= value)
            return step * power;
    // Reached only if rounding in log10 or pow leaves the power a little too small for the value.
    return 10 * power;
}

// The plotting area of the panel that starts at `y0`, and where a value on
// its y axis, from 0 to `y_max`, is drawn.
struct PlotArea {
    double upper, lower; // the y of its top and of its bottom edge
    explicit PlotArea(double y0) : upper(y0 + top), lower(y0 + panel_height - bottom) {}
    double y_of(double value, double y_max) const
    {
        // SVG's y grows downwards, so larger values are subtracted from the lower edge. In a panel
        // at y0 = 0 the edges are 50 and 260: a value of 0 lands on 260, half of y_max on 155 and
        // y_max on 50. y_max must not be 0, which nice_ceiling ensures.
        return lower - (lower - upper) * value / y_max;
    }
};

struct Point {
    double value;
    std::optional<Interval> interval; // drawn as a bar through the point
};

struct Series {
    std::string name;
    // Entry i belongs to category i. line_panel indexes this list by category, so a category
    // without a measurement needs an empty entry and must not be left out.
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
    // A step of 0.2 gives one decimal, and a step of 20 gives none because the negative result is
    // raised to 0. The small addition keeps a logarithm that should be a whole number, as for 0.1,
    // from falling just below it and costing an extra decimal.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    return fmt::format("{:.{}f}{}", value, decimals, unit);
}

class Svg {
  public:
    // The markup drawn so far. SVG paints in document order, so whatever is appended later covers
    // what came before, and callers draw in that order.
    std::string body;

    // The content is escaped here, so callers pass it raw. The extra argument goes into the tag as
    // it is and must already be valid attribute markup.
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
    // The tooltip becomes a title child element, which browsers show on hovering, and it is
    // escaped here. An empty tooltip adds no element.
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
        // Centred on the width left of the legend's margin, which puts it at x = 380, and not on
        // the whole drawing.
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
        // The label is turned about its own anchor point, so the rotation must be given the same x
        // and y as the text.
        text(18, (y_top + y_bottom) / 2, y_label, "middle",
             fmt::format("transform=\"rotate(-90 18 {:.1f})\"", (y_top + y_bottom) / 2).c_str());
        text((x_left + x_right) / 2, y_bottom + 44, x_label, "middle");
        std::vector<double> across;
        // Each category gets an equal slot and sits in its middle: three categories share the 680
        // units in slots of about 226.7, with centres near 193.3, 420 and 646.7. Without
        // categories this step and the value of last below mean nothing, but the loop that uses
        // them does not run.
        const double step = (x_right - x_left) / static_cast<double>(categories.size());
        // At most about twenty labels, so that they never overlap, and
        // always the last one.
        const std::size_t label_every = (categories.size() + 19) / 20;
        const std::size_t last = categories.size() - 1;
        for (std::size_t i = 0; i < categories.size(); i++) {
            const double x = x_left + step * (static_cast<double>(i) + 0.5);
            across.push_back(x);
            // With 41 categories label_every is 3 and last is 40. Labels go to 0, 3 and so on up
            // to 36; 39 is left out because it is closer than 3 to the last one, and 40 is
            // labelled. Up to 20 categories, each has its label.
            const bool labelled = i == last || (i % label_every == 0 && last - i >= label_every);
            if (!labelled)
                continue;
            line(x, y_bottom, x, y_bottom + 5, "#333");
            text(x, y_bottom + 20, categories[i], "middle");
        }
        return across;
    }

    // Names must come in the order in which the caller picked its colours, since both sides take
    // the colour from the index, wrapping round after the eighth.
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
        // The upper ends of the intervals count too, because an interval bar may reach above every
        // point and must still fit under y_max.
        double highest = 0;
        for (const auto &s : series)
            for (const auto &point : s.points)
                if (point)
                    highest = std::max(
                        {highest, point->value, point->interval ? point->interval->second : 0});
        const double y_max = nice_ceiling(highest);
        // Without series the axes get no categories, which leaves out the ticks and returns no
        // positions. The early return below then comes before anything would index them.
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
            // The path starts with M at the first measured point and goes on with L. A category
            // without a point is skipped, so the line runs straight from the measured neighbour
            // before it to the one after it.
            for (std::size_t c = 0; c < categories.size(); c++) {
                if (!series[i].points[c])
                    continue;
                const Point &point = *series[i].points[c];
                path += fmt::format("{}{:.1f},{:.1f} ", path.empty() ? "M" : "L", across[c],
                                    y_of(point.value));
                // The category label is turned back into a number to choose between CPU and CPUs,
                // so the labels given to this panel must be numbers, as cpu_labels makes them.
                std::string tooltip =
                    fmt::format("{} on {}: {:.1f}{}", series[i].name,
                                plural(std::stod(categories[c]), "CPU", "CPUs"), point.value, unit);
                if (point.interval) {
                    // Drawn before the circle, so that the point stays visible on top of its
                    // interval.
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

// A marker of series `i`: a circle, a square, a triangle or a diamond.
std::string marker(std::size_t i, double x, double y, const char *colour, const std::string &tip)
{
    // The tip is escaped here, so callers pass plain text.
    const std::string title = "<title>" + escaped(tip) + "</title>";
    // Shapes repeat after four and colours after eight, so indices 0 and 4 share the circle but
    // differ in colour. Each shape is placed so that it surrounds (x, y): the square starts 3.5 up
    // and left, the triangle and the diamond start at a tip 4 above.
    switch (i % 4) {
    case 0:
        return fmt::format(
            "<circle class=\"dot\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"3.5\" fill=\"{}\">{}</circle>\n",
            x, y, colour, title);
    case 1:
        return fmt::format("<rect class=\"dot\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"7\" height=\"7\" "
                           "fill=\"{}\">{}</rect>\n",
                           x - 3.5, y - 3.5, colour, title);
    case 2:
        return fmt::format(
            "<path class=\"dot\" d=\"M{:.1f},{:.1f} l4,7 h-8 z\" fill=\"{}\">{}</path>\n", x, y - 4,
            colour, title);
    default:
        return fmt::format(
            "<path class=\"dot\" d=\"M{:.1f},{:.1f} l4,4 l-4,4 l-4,-4 z\" fill=\"{}\">{}</path>\n",
            x, y - 4, colour, title);
    }
}

// The title is kept apart from the body, though the panel shows it too, because svg_element also
// puts it into the accessible name. The height is one panel, as each chart here draws a single
// panel at y0 = 0.
Chart finish(const std::string &title, const std::string &description, const Svg &svg)
{
    return {title, description, svg.body, panel_height};
}

} // namespace

Chart lost_chart(const Results &results)
{
    std::vector<Series> lost;
    for (const Build *build : results.builds) {
        // Only builds that measure additions and are not exact get a line; if none is left, the
        // panel shows its message instead.
        if (!build->measures_additions || build->exact())
            continue;
        Series series{build->name, {}};
        for (unsigned cpus : results.settings.cpu_counts) {
            const Summary s = summarize(results, build, cpus);
            // The summary holds shares, so 0.25 is drawn as 25%. The interval is read without a
            // check of its own: it has to be present whenever the median is.
            if (s.lost_median)
                series.points.push_back(
                    Point{100 * *s.lost_median,
                          Interval{100 * s.lost_interval->first, 100 * s.lost_interval->second}});
            else
                series.points.push_back(std::nullopt);
        }
        lost.push_back(std::move(series));
    }
    Svg svg;
    const std::string title =
        "Additions lost by plain read-then-write (the median run, 95% interval)";
    svg.line_panel(0, title, "share of additions lost", cpu_labels(results.settings.cpu_counts),
                   lost, "%", "no plain build among the programs run");
    return finish(title,
                  "For each plain build, the share of the additions its median run lost, "
                  "against the number of CPUs it could use, with the 95% interval.",
                  svg);
}

Chart lock_time_chart(const Results &results)
{
    std::vector<Series> times;
    for (const Build *build : results.builds) {
        if (!build->locked())
            continue;
        Series series{build->name, {}};
        for (unsigned cpus : results.settings.cpu_counts) {
            const Summary s = summarize(results, build, cpus);
            // The median is taken only when there are times. A CPU count without any still adds an
            // empty point, which keeps the points in step with the categories.
            series.points.push_back(s.wall_ms.empty()
                                        ? std::nullopt
                                        : std::optional(Point{median(s.wall_ms), std::nullopt}));
        }
        times.push_back(std::move(series));
    }
    Svg svg;
    const std::string title = "Busy-waiting locks: median wall time";
    svg.line_panel(0, title, "milliseconds", cpu_labels(results.settings.cpu_counts), times, "",
                   "no lock build among the programs run");
    return finish(title,
                  "For each lock build, the median wall time of a run against the number "
                  "of CPUs it could use.",
                  svg);
}

Chart histogram_chart(const Results &results, const Build *build)
{
    // One group of bars a final count, one bar in each group for each CPU
    // count that ended there, centred on the count's tick.
    const auto &cpu_counts = results.settings.cpu_counts;
    // Ordered by final count, which gives the x axis its order. With CPU counts 1, 2 and 8, a
    // single run on 2 CPUs that ended with 10 makes the group of 10 read 0, 1, 0.
    std::map<long long, std::vector<double>> bars; // count -> runs on each CPU count
    for (const Run &run : results.runs)
        if (run.build == build && run.value) {
            auto &group = bars[*run.value];
            group.resize(cpu_counts.size());
            // The position of the CPU count is the index into the group, so run.cpus has to be one
            // of the settings' counts.
            const auto at = std::find(cpu_counts.begin(), cpu_counts.end(), run.cpus);
            group[static_cast<std::size_t>(at - cpu_counts.begin())]++;
        }
    // Every count from the lowest to the highest seen, so that the spread
    // shows, including the counts no run ended with.
    if (!bars.empty())
        for (long long value = bars.begin()->first; value < bars.rbegin()->first; value++)
            bars[value];
    double highest = 0;
    std::vector<std::string> categories;
    for (auto &[value, group] : bars) {
        // Counts that were only filled in have an empty group until now; this gives them a zero
        // for each CPU count.
        group.resize(cpu_counts.size());
        categories.push_back(fmt::format("{}", value));
        for (double n : group)
            highest = std::max(highest, n);
    }
    const double y_max = nice_ceiling(highest);
    const std::string title = build->name + ": how many runs ended with each final count";
    Svg svg;
    const auto across = svg.axes(0, title, "final count", "runs", y_max, "", categories);
    if (bars.empty()) {
        svg.no_data(0, "no run printed a count");
    } else {
        const double slot = (width - right - left) / static_cast<double>(categories.size());
        // The bars of a group take at most 80% of its slot, which keeps neighbouring groups apart.
        // Ten final counts make slots of 68, and three CPU counts then give bars about 18 wide;
        // with few counts the limit of 40 applies.
        const double bar = std::min(40.0, slot * 0.8 / static_cast<double>(cpu_counts.size()));
        const PlotArea area(0);
        std::size_t index = 0;
        for (const auto &[value, group] : bars) {
            // Only bars that will be drawn count towards the width of the group. Two bars of width
            // 18 start 18 left of the tick and end 18 right of it, with no gap for a CPU count
            // that has no runs here.
            const auto shown = static_cast<double>(
                std::count_if(group.begin(), group.end(), [](double n) { return n > 0; }));
            double x = across[index] - bar * shown / 2;
            for (std::size_t c = 0; c < group.size(); c++) {
                if (group[c] == 0)
                    continue;
                const double y = area.y_of(group[c], y_max);
                // The colour follows the CPU count's index and not the number of bars drawn, so
                // skipping an empty one leaves the colours in agreement with the legend.
                svg.rect(x, y, bar, area.lower - y, colours[c % std::size(colours)],
                         fmt::format("{} ended with {} on {}", plural(group[c], "run", "runs"),
                                     value, plural(cpu_counts[c], "CPU", "CPUs")));
                x += bar;
            }
            // Advances for groups without bars as well, because across has a position for each
            // entry of the map, in the same order.
            index++;
        }
        std::vector<std::string> names;
        for (unsigned cpus : cpu_counts)
            names.push_back(plural(cpus, "CPU", "CPUs"));
        svg.legend(0, names);
    }
    return finish(title,
                  fmt::format("A bar for each final count of {} and each CPU count, as "
                              "high as the number of runs that ended with it.",
                              build->name),
                  svg);
}

Chart distribution_chart(const Results &results, const Build *build)
{
    // One dot per run, on its CPU count, spread across so that equal values
    // stay apart; the median as a bar, the interval as a line. The median
    // and its interval are the summary's, so that the chart and the table
    // speak of the same run.
    const bool lock = build->locked();
    // A lock build is judged by wall time, any other by the share of result_max its count fell
    // short of: 75 out of 100 gives 25%. A run without a count, or a build whose result_max is not
    // positive, gives no value and so no dot.
    const auto metric = [&](const Run &run) -> std::optional<double> {
        if (lock)
            return run.outcome.wall_ms;
        if (!run.value || build->result_max <= 0)
            return std::nullopt;
        return 100.0 * static_cast<double>(build->result_max - *run.value) /
               static_cast<double>(build->result_max);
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
                    lock ? "wall time of each run" : "share of additions lost in each run");
    Svg svg;
    const auto across =
        svg.axes(0, title, "CPUs the program may use", lock ? "milliseconds" : "share lost", y_max,
                 lock ? "" : "%", cpu_labels(results.settings.cpu_counts));
    const PlotArea area(0);
    const double slot =
        (width - right - left) / static_cast<double>(std::max<std::size_t>(1, across.size()));
    // A count above result_max gives a negative share. It is drawn on the axis at 0 rather than
    // below the frame, while the dot's tooltip keeps the real value.
    const auto y_of = [&](double v) { return area.y_of(std::max(0.0, v), y_max); };
    std::size_t dots = 0;
    for (std::size_t c = 0; c < results.settings.cpu_counts.size(); c++) {
        const unsigned cpus = results.settings.cpu_counts[c];
        const char *colour = colours[c % std::size(colours)];
        std::vector<double> values;
        for (const Run &run : results.runs)
            if (run.build == build && run.cpus == cpus)
                if (const auto v = metric(run))
                    values.push_back(*v);
        // Dots fill up to 40 places across the middle half of the slot. Three runs sit a sixth of
        // the slot left of the centre, on it, and a sixth right of it; a 41st run takes the place
        // of the first again.
        const double across_n = static_cast<double>(std::min<std::size_t>(values.size(), 40));
        for (std::size_t i = 0; i < values.size(); i++) {
            const double spread =
                slot * 0.5 * ((static_cast<double>(i % 40) + 0.5) / across_n - 0.5);
            svg.body += marker(
                c, across[c] + spread, y_of(values[i]), colour,
                fmt::format("run on {}: {:.1f}{}", plural(cpus, "CPU", "CPUs"), values[i], unit));
            dots++;
        }
        const Summary s = summarize(results, build, cpus);
        std::optional<double> middle;
        std::optional<Interval> interval;
        // Both branches set the median and the interval together, which is why the interval can be
        // used below once the median is known to exist.
        if (lock && !s.wall_ms.empty()) {
            middle = median(s.wall_ms);
            interval = bootstrap_median_interval(s.wall_ms);
        } else if (!lock && s.lost_median) {
            middle = 100 * *s.lost_median;
            interval = Interval{100 * s.lost_interval->first, 100 * s.lost_interval->second};
        }
        if (!middle)
            continue;
        svg.body += fmt::format(
            "<line class=\"median\" x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" "
            "stroke=\"#111\" stroke-width=\"3\"><title>median {:.1f}{}</title></line>\n",
            across[c] - slot * 0.28, y_of(*middle), across[c] + slot * 0.28, y_of(*middle), *middle,
            unit);
        // The dots reach at most a quarter of the slot from the centre and the median bar 0.28, so
        // at 0.34 the interval line stands clear of both.
        svg.line(across[c] + slot * 0.34, y_of(interval->first), across[c] + slot * 0.34,
                 y_of(interval->second), "#111", 2);
    }
    return finish(title,
                  fmt::format("{} dots, one for each run of {}, over the number of CPUs it "
                              "could use; the black bar is the median, the line beside it "
                              "its 95% interval.",
                              dots, build->name),
                  svg);
}

// The id prefixes the title and desc elements that aria-labelledby points to, so each chart on a
// page needs its own. A standalone file is read as XML and needs the namespace, which SVG inside
// HTML does without. The title and description are escaped here, but the body is already markup
// and goes in as it is.
std::string svg_element(const Chart &chart, const std::string &id, bool standalone)
{
    return fmt::format(
        "<svg {}width=\"{:.0f}\" height=\"{:.0f}\" viewBox=\"0 0 {:.0f} {:.0f}\" "
        "role=\"img\" aria-labelledby=\"{}-title {}-desc\" font-family=\"sans-serif\" "
        "font-size=\"12\">\n<title id=\"{}-title\">{}</title>\n<desc id=\"{}-desc\">{}</desc>\n"
        "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n{}</svg>\n",
        standalone ? "xmlns=\"http://www.w3.org/2000/svg\" " : "", width, chart.height, width,
        chart.height, id, id, id, escaped(chart.title), id, escaped(chart.description), chart.body);
}

// Each chart draws itself from y = 0, so a group element moves it down by the height of those
// before it. With one histogram the drawing is three panels, 960 high. Only the bodies are joined:
// the outer element supplies the single namespace, font and white background.
std::string svg_text(const Results &results)
{
    std::vector<Chart> charts = {lost_chart(results), lock_time_chart(results)};
    for (const Build *build : results.builds)
        if (!build->measures_additions)
            charts.push_back(histogram_chart(results, build));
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
                       width, height) +
           body + "</svg>\n";
}

} // namespace racelab
