// Two saved sessions side by side: the machines, then each program and CPU
// count that both ran, and what only one of them ran.
#include "report/compare.hpp"
#include "report/cells.hpp"
#include "report/statistics.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace racelab {

namespace {

std::string machine_line(const char *label, const ComparedRecord &record)
{
    const MachineInfo &m = record.saved.machine;
    return fmt::format("{}: {}: {}, {} online ({} allowed), {} {}, {}\n", label,
                       terminal_safe(record.file), terminal_safe(m.cpu_model),
                       plural(static_cast<std::size_t>(std::max(0L, m.cpus_online)), "CPU", "CPUs"),
                       m.cpus_allowed, terminal_safe(m.kernel), terminal_safe(m.architecture),
                       terminal_safe(m.date));
}

// "A was interrupted (signal 2) after 7 runs: its figures are of those alone.":
// a side whose session ended early, whose figures may say less than a
// whole session would; nothing where it finished.
std::string partial_line(const char *label, const ComparedRecord &record)
{
    const Results &results = record.saved.results;
    if (results.interrupted_by == 0)
        return "";
    return fmt::format("{} was interrupted (signal {}) after {}: its figures are of those alone.\n",
                       label, results.interrupted_by, plural(results.runs.size(), "run", "runs"));
}

const Summary *find(const std::vector<Summary> &side, const Summary &like)
{
    const auto found = std::find_if(side.begin(), side.end(), [&](const Summary &s) {
        return s.build->name == like.build->name && s.cpus == like.cpus;
    });
    return found == side.end() ? nullptr : &*found;
}

std::string lost_cell(const Summary &s)
{
    if (!s.lost_median)
        return "-";
    return percent(*s.lost_median) +
           (s.lost_interval ? " " + percent_interval(*s.lost_interval) : "");
}

std::string exact_cell(const Summary &s)
{
    if (!s.exact_runs)
        return "-";
    return fmt::format("{} of {}{}", *s.exact_runs, s.runs,
                       s.exact_interval ? " " + percent_interval(*s.exact_interval) : "");
}

// Whether two intervals leave no value in common: "differ"; "within" where
// they meet; "-" where either side has none.
std::string verdict(const std::optional<Interval> &a, const std::optional<Interval> &b)
{
    if (!a || !b)
        return "-";
    return a->second < b->first || b->second < a->first ? "differ" : "within";
}

std::string value_cell(const std::optional<long long> &value)
{
    return value ? fmt::format("{}", *value) : "-";
}

// Rows of cells in columns as wide as their widest cell, the first `left`
// of them flush left and the rest flush right but for the verdicts.
std::string aligned(const std::vector<std::vector<std::string>> &rows,
                    const std::vector<bool> &left)
{
    std::vector<std::size_t> widths(left.size(), 0);
    for (const auto &row : rows)
        for (std::size_t c = 0; c < row.size(); c++)
            widths[c] = std::max(widths[c], row[c].size());
    std::string text;
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); c++)
            line += (c == 0 ? "" : " ") + (left[c] ? fmt::format("{:<{}}", row[c], widths[c])
                                                   : fmt::format("{:>{}}", row[c], widths[c]));
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

// "fake-count on 2 CPUs, fake-exact on 1 CPU": what `side` has and
// `other` has not.
std::string only_in(const char *label, const std::vector<Summary> &side,
                    const std::vector<Summary> &other)
{
    std::vector<std::string> cells;
    for (const Summary &s : side)
        if (!find(other, s))
            cells.push_back(fmt::format("{} on {}", terminal_safe(s.build->name),
                                        plural(s.cpus, "CPU", "CPUs")));
    return cells.empty()
               ? ""
               : wrapped_text(fmt::format("Only in {}: {}.", label, fmt::join(cells, ", ")), 80);
}

} // namespace

std::string comparison_text(const ComparedRecord &a, const ComparedRecord &b)
{
    const std::vector<Summary> side_a = summaries(a.saved.results);
    const std::vector<Summary> side_b = summaries(b.saved.results);
    std::string text = machine_line("A", a) + machine_line("B", b) + partial_line("A", a) +
                       partial_line("B", b) + "\n";
    std::vector<std::vector<std::string>> rows = {
        {"program", "CPUs", "median A", "median B", "total lost A (95%)", "total lost B (95%)",
         "lost", "exact runs A (95%)", "exact runs B (95%)", "exact"}};
    const std::vector<bool> left = {true, false, false, false, true, true, true, true, true, true};
    for (const Summary &in_a : side_a) {
        const Summary *in_b = find(side_b, in_a);
        if (!in_b)
            continue;
        rows.push_back({terminal_safe(in_a.build->name), fmt::format("{}", in_a.cpus),
                        value_cell(in_a.median), value_cell(in_b->median), lost_cell(in_a),
                        lost_cell(*in_b), verdict(in_a.lost_interval, in_b->lost_interval),
                        exact_cell(in_a), exact_cell(*in_b),
                        verdict(in_a.exact_interval, in_b->exact_interval)});
    }
    if (rows.size() == 1)
        text += "No program ran on the same CPU count in both.\n";
    else
        text += aligned(rows, left) + "\n" +
                wrapped_text("lost, exact: differ where the 95% intervals of A and B have no "
                             "value in common, within where they meet; - where a side has none.",
                             80);
    const std::string only = only_in("A", side_a, side_b) + only_in("B", side_b, side_a);
    return only.empty() ? text : text + "\n" + only;
}

} // namespace racelab
