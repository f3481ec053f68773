// The SVG chart: self-contained, with labelled axes and a legend, so that a
// browser shows it as it is.
#include "report/chart.hpp"

#include "base/number.hpp"
#include "report/cells.hpp"
#include "report/drawing.hpp"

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
// of counts of one round width, so that a wide spread costs no more than a
// narrow one.
struct Histogram {
    long long width = 1;                   // counts in each group
    std::vector<std::string> labels;       // the lowest count of each group
    std::vector<std::string> ranges;       // "-5", or "0 to 4999999"
    std::vector<std::vector<double>> runs; // of each group, on each CPU count
};

// Wide enough for any difference of two counts, so that no spread of them
// overflows.
__extension__ using Wide = __int128;

// The most groups a histogram draws: beyond, each group is a range of counts.
constexpr Wide most_groups = 200;

// The counts the model allows, where it read the build: the exact set's
// ends where it has one, else its bounds where they are narrow enough for a
// bar each (a bound not proved is the whole of the type, which would leave
// every run in one range).
std::optional<std::pair<long long, long long>> allowed_span(const Results &results,
                                                            const Build *build)
{
    const auto allowed = results.allowed.find(build);
    if (allowed == results.allowed.end())
        return std::nullopt;
    const ValueSet &a = allowed->second;
    if (a.exact && !a.allowed.empty())
        return std::pair{a.allowed.front().first, a.allowed.back().second};
    if (Wide(a.bounds.second) - a.bounds.first < most_groups)
        return a.bounds;
    return std::nullopt;
}

Histogram histogram_of(const Results &results, const Build *build)
{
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
    // The whole span the model allows, so that the side the lesson is
    // about (checkact's negative counts) is on the chart even where no run
    // reached it.
    if (const auto span = allowed_span(results, build)) {
        lowest = std::min(*lowest, span->first);
        highest = std::max(*highest, span->second);
    }
    const Wide counts = Wide(*highest) - *lowest + 1;
    Wide first = *lowest; // of the first group
    if (counts > most_groups) {
        const double at_least = static_cast<double>((counts + most_groups - 1) / most_groups);
        h.width = static_cast<long long>(nice_ceiling(at_least));
        // Groups that start at a multiple of their width: 0, 5000000, ...
        first = *lowest / h.width * h.width;
        if (first > *lowest)
            first -= h.width;
    }
    const auto group_of = [&](long long value) {
        return static_cast<std::size_t>((value - first) / h.width);
    };
    for (std::size_t g = 0; g <= group_of(*highest); g++) {
        const Wide start = first + static_cast<Wide>(g) * h.width;
        const auto from = static_cast<long long>(std::max<Wide>(start, *lowest));
        const auto to = static_cast<long long>(std::min<Wide>(start + h.width - 1, *highest));
        h.labels.push_back(fmt::format("{}", from));
        h.ranges.push_back(from == to ? h.labels.back() : fmt::format("{} to {}", from, to));
    }
    h.runs.assign(h.labels.size(), std::vector<double>(cpu_counts.size()));
    for (const Run &run : results.runs)
        if (run.build == build && run.value) {
            const auto at = std::find(cpu_counts.begin(), cpu_counts.end(), run.cpus);
            h.runs[group_of(*run.value)][static_cast<std::size_t>(at - cpu_counts.begin())]++;
        }
    return h;
}

// Where there are more counts than labels fit, only the round ones are
// labelled (0, 10, 20, ... or 0, 20, 40, ...), so that 0 always is where
// it is on the chart.
void thin_labels(Histogram &h, std::size_t room)
{
    if (h.width != 1 || h.labels.size() <= room)
        return;
    const auto every = static_cast<long long>(
        nice_ceiling(static_cast<double>(h.labels.size()) / static_cast<double>(room)));
    for (std::string &label : h.labels)
        if (number_in<long long>(label).value_or(1) % every != 0)
            label.clear();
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
    svg.point_panel(title, "share of the total lost", cpu_labels(results.settings.cpu_counts), lost,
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
    svg.point_panel(title, "milliseconds", cpu_labels(results.settings.cpu_counts), times, "",
                    "no lock build among the programs run");
    return finish(title,
                  "For each lock build, the median wall time of a run against the number "
                  "of CPUs it could use.",
                  svg);
}

namespace {

// A histogram being drawn: its bars, under one scale, in one canvas.
struct HistogramPlot {
    Svg &svg;
    const Histogram &bars;
    const std::vector<unsigned> &cpu_counts;
    std::vector<std::string> names; // of the CPU counts
    std::string x_label;
    double y_max;
    double slot; // the room across of each group

    // The number of runs over a bar, to be placed once every bar is drawn.
    struct Label {
        double x, y, runs;
    };
    std::vector<Label> labels;

    // The bar of CPU count `c` in group `bin`. The rare counts are the
    // lesson (a negative one most of all): a bar of one run among hundreds
    // keeps a height that shows; every bar asks for a label of its number
    // of runs.
    void bar(std::size_t c, double x, double width, std::size_t bin)
    {
        constexpr double lowest = 4;
        const double runs = bars.runs[bin][c];
        const double y = std::min(svg.y_of(runs, y_max), svg.plot_bottom - lowest);
        labels.push_back({x + width / 2, y - 3, runs});
        svg.rect(x, y, width, svg.plot_bottom - y, colour_of(c),
                 fmt::format("{} ended with {} on {}", plural(runs, "run", "runs"),
                             bars.ranges[bin], plural(cpu_counts[c], "CPU", "CPUs")));
        svg.body += hatch(c, x, y, width, svg.plot_bottom - y);
    }

    // The labels asked for, the tallest bars' first and then the lowest
    // bars', the rare counts, each where it overlaps none already placed.
    void place_labels()
    {
        std::stable_sort(labels.begin(), labels.end(),
                         [](const Label &a, const Label &b) { return a.runs > b.runs; });
        if (labels.size() > 1)
            std::stable_sort(labels.begin() + 1, labels.end(),
                             [](const Label &a, const Label &b) { return a.runs < b.runs; });
        struct Box {
            double left, right, top, bottom;
        };
        std::vector<Box> placed;
        for (const Label &l : labels) {
            const std::string text = fmt::format("{}", l.runs);
            const double half = 0.31 * svg.f.font * static_cast<double>(text.size()) + 1;
            const Box box{l.x - half, l.x + half, l.y - svg.f.font, l.y + 2};
            const bool overlaps = std::any_of(placed.begin(), placed.end(), [&](const Box &p) {
                return box.left < p.right && p.left < box.right && box.top < p.bottom &&
                       p.top < box.bottom;
            });
            if (overlaps)
                continue;
            placed.push_back(box);
            svg.text(l.x, l.y, text, "middle");
        }
        labels.clear();
    }

    void swatch(std::size_t c, double x, double y)
    {
        svg.rect(x - 9, y - 7, 18, 14, colour_of(c));
        svg.body += hatch(c, x - 9, y - 7, 18, 14);
    }

    // Side by side, the bars of many counts on several CPU counts would be
    // too thin to tell apart or to show their stripes: a panel for each CPU
    // count instead, under one scale, each named at its top.
    void panels()
    {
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
            const auto across =
                svg.axes(last ? x_label : "", "runs", y_max, "", bars.labels, ticks);
            const double width = std::min(40.0, slot * 0.8);
            for (std::size_t bin = 0; bin < bars.runs.size(); bin++)
                if (bars.runs[bin][c] > 0)
                    bar(c, across[bin] - width / 2, width, bin);
            place_labels();
            top = svg.height + 4;
        }
    }

    // A group of bars for each count, one bar for each CPU count that ended
    // there, centred on the count's tick.
    void groups()
    {
        const auto across = svg.axes(x_label, "runs", y_max, "", bars.labels);
        const double width = std::min(40.0, slot * 0.8 / static_cast<double>(cpu_counts.size()));
        for (std::size_t bin = 0; bin < bars.runs.size(); bin++) {
            const auto &group = bars.runs[bin];
            const auto shown = static_cast<double>(
                std::count_if(group.begin(), group.end(), [](double n) { return n > 0; }));
            double x = across[bin] - width * shown / 2;
            for (std::size_t c = 0; c < group.size(); c++) {
                if (group[c] == 0)
                    continue;
                bar(c, x, width, bin);
                x += width;
            }
        }
        place_labels();
        svg.legend(names, [&](std::size_t c, double x, double y) { swatch(c, x, y); });
    }
};

} // namespace

Chart histogram_chart(const Findings &findings, const Build *build, Layout layout)
{
    const Results &results = findings.results;
    const auto &cpu_counts = results.settings.cpu_counts;
    Histogram bars = histogram_of(results, build);
    double highest = 0;
    for (const auto &group : bars.runs)
        for (double n : group)
            highest = std::max(highest, n);
    const std::string title = build->name + ": how many runs ended with each final count";
    Svg svg(frame_of(layout));
    thin_labels(bars, svg.label_room());
    svg.title(title);
    // Room over the tallest bar for its label.
    HistogramPlot plot{svg, bars, cpu_counts, {}, "final count", nice_ceiling(1.25 * highest),
                       0,   {}};
    for (unsigned cpus : cpu_counts)
        plot.names.push_back(plural(cpus, "CPU", "CPUs"));
    if (bars.width != 1)
        plot.x_label = fmt::format("final count, in ranges of {} counts", bars.width);
    plot.slot = (svg.x_right() - svg.x_left()) /
                static_cast<double>(std::max<std::size_t>(1, bars.labels.size()));
    if (bars.runs.empty()) {
        svg.axes(plot.x_label, "runs", plot.y_max, "", bars.labels);
        svg.no_data("no run printed a count");
    } else if (cpu_counts.size() > 1 &&
               plot.slot * 0.8 / static_cast<double>(cpu_counts.size()) < 8) {
        plot.panels();
    } else {
        plot.groups();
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
    svg.separate_groups(across);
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
