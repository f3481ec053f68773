// The drawing of the charts: frames, colours, markers, stripes, and the
// canvas they are drawn on.
#include "report/drawing.hpp"

#include "base/number.hpp"
#include "report/cells.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

namespace racelab {

namespace {

// Each at least 4.5:1 against white, and each series has a marker shape or
// a pattern of its own too, so that no chart depends on telling colours
// apart.
constexpr const char *colours[] = {"#1f5f99", "#b22222", "#1b7a1b", "#8a4b00",
                                   "#6a3d9a", "#7a4a3a", "#a0306e", "#555555"};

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

} // namespace

const Frame &frame_of(Layout layout)
{
    return layout == Layout::wide ? wide_frame : narrow_frame;
}

const char *colour_of(std::size_t series)
{
    return colours[series % std::size(colours)];
}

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

void Svg::text(double x, double y, const std::string &content, const char *anchor,
               const std::string &extra)
{
    body += fmt::format("<text x=\"{:.1f}\" y=\"{:.1f}\" text-anchor=\"{}\" {}>{}</text>\n", x, y,
                        anchor, extra, escaped(content));
}

void Svg::line(double x1, double y1, double x2, double y2, const char *stroke, double w)
{
    body += fmt::format("<line x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\" "
                        "stroke=\"{}\" stroke-width=\"{}\"/>\n",
                        x1, y1, x2, y2, stroke, w);
}

void Svg::rect(double x, double y, double w, double h, const char *fill, const std::string &tooltip)
{
    body += fmt::format("<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
                        "fill=\"{}\">{}</rect>\n",
                        x, y, w, h, fill,
                        tooltip.empty() ? "" : "<title>" + escaped(tooltip) + "</title>");
}

void Svg::title(const std::string &content)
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

std::vector<double> Svg::axes(const std::string &x_label, const std::string &y_label, double y_max,
                              const char *unit, const std::vector<std::string> &categories,
                              int ticks)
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
    // overlap, and always the last one; or, where the caller left some
    // empty, the others.
    const std::size_t room = label_room();
    const std::size_t label_every = (categories.size() + room - 1) / room;
    const std::size_t last = categories.size() - 1;
    const bool thinned = std::any_of(categories.begin(), categories.end(),
                                     [](const std::string &c) { return c.empty(); });
    for (std::size_t i = 0; i < categories.size(); i++) {
        const double x = x_left() + step * (static_cast<double>(i) + 0.5);
        across.push_back(x);
        const bool labelled = thinned
                                  ? !categories[i].empty()
                                  : i == last || (i % label_every == 0 && last - i >= label_every);
        if (!labelled)
            continue;
        line(x, plot_bottom, x, plot_bottom + 5, "#333");
        text(x, plot_bottom + f.font + 8, categories[i], "middle");
    }
    return across;
}

void Svg::legend(const std::vector<std::string> &names,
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

void Svg::no_data(const std::string &why)
{
    text((x_left() + x_right()) / 2, (plot_top + plot_bottom) / 2, why, "middle", "fill=\"#777\"");
}

void Svg::point_panel(const std::string &title_text, const std::string &y_label,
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
    separate_groups(across);
    // Within its group each series has a place of its own, so that their
    // intervals stay apart.
    const double group = (x_right() - x_left()) / static_cast<double>(categories.size());
    const double apart = std::min(16.0, 0.7 * group / static_cast<double>(series.size()));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < series.size(); i++) {
        const char *colour = colour_of(i);
        const double shift =
            apart * (static_cast<double>(i) - static_cast<double>(series.size() - 1) / 2);
        for (std::size_t c = 0; c < categories.size(); c++) {
            if (!series[i].points[c])
                continue;
            const Point &point = *series[i].points[c];
            const double x = across[c] + shift;
            std::string tooltip =
                fmt::format("{} on {}: {:.1f}{}", series[i].name,
                            plural(number_in<unsigned>(categories[c]).value_or(0), "CPU", "CPUs"),
                            point.value, unit);
            if (point.interval) {
                line(x, y(point.interval->first), x, y(point.interval->second), colour, 2);
                tooltip += fmt::format(" (95% interval {:.1f} to {:.1f}{})", point.interval->first,
                                       point.interval->second, unit);
            }
            body += marker(i, x, y(point.value), 4.5, colour, "mark", tooltip);
        }
        names.push_back(series[i].name);
    }
    legend(names, [&](std::size_t i, double x, double y) {
        body += marker(i, x, y, 4.5, colour_of(i), "", "");
    });
}

void Svg::separate_groups(const std::vector<double> &across)
{
    for (std::size_t c = 1; c < across.size(); c++) {
        const double x = (across[c - 1] + across[c]) / 2;
        body += fmt::format("<line class=\"group-gap\" x1=\"{0:.1f}\" y1=\"{1:.1f}\" "
                            "x2=\"{0:.1f}\" y2=\"{2:.1f}\" stroke=\"#bbb\" "
                            "stroke-dasharray=\"4 3\"/>\n",
                            x, plot_top, plot_bottom);
    }
}

} // namespace racelab
