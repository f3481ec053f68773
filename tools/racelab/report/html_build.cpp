// The page's section on one build: its results, the distribution of its
// runs, what the model allows beside what was seen, the schedule behind its
// lowest value, and its worker's instructions, all as the lab found them.
#include "report/page.hpp"

#include "report/cells.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <sstream>

namespace racelab {

namespace {

// A number with its interval under it on a narrow screen.
std::string with_interval(const std::string &number, const std::string &interval)
{
    return interval.empty() ? number : number + " <span class=\"interval\">" + interval + "</span>";
}

// The cell of the outcome that matters: for a count, how many runs ended
// below 0; for a total, how many printed it exact.
std::string outcome_cell(const Findings &findings, const Build *build, const Summary &s)
{
    if (!build->measures_additions) {
        std::size_t below = 0;
        for (const Run &run : findings.results.runs)
            below += run.build == build && run.cpus == s.cpus && run.value && *run.value < 0;
        return fmt::format("{} of {}", below, s.runs);
    }
    if (!s.exact_runs)
        return "-";
    if (!build->exact())
        return with_interval(fmt::format("{} of {}", *s.exact_runs, s.runs),
                             s.exact_interval ? percent_interval(*s.exact_interval) : "");
    const std::optional<double> bound = useful_failure_rate_bound(s.failure_rate_bound);
    return with_interval(fmt::format("{} of {}", *s.exact_runs, s.runs),
                         bound ? "fails &lt; " + percent(*bound) : "");
}

// The key numbers first (runs, median, what was lost, the outcome), so
// that a phone shows them without scrolling; the rest after them.
std::string results_table(const Findings &findings, const Build *build)
{
    const bool items = !build->measures_additions;
    std::string rows;
    for (unsigned cpus : findings.results.settings.cpu_counts) {
        const Summary *summary = findings.summary(build, cpus);
        if (!summary)
            continue;
        const Summary &s = *summary;
        const auto value = [&](std::optional<long long> v) {
            return v ? fmt::format("{}", *v) : std::string("-");
        };
        const std::string lost =
            items ? ""
            : s.lost_median
                ? "<td class=\"key\">" +
                      with_interval(percent(*s.lost_median), percent_interval(*s.lost_interval)) +
                      "</td>"
                : "<td class=\"key\">-</td>";
        rows += fmt::format(
            "<tr><td>{}</td><td class=\"key\">{}</td><td class=\"key\">{}</td>{}"
            "<td class=\"key\">{}</td><td>{}</td><td>{}</td><td>{:.1f}{}</td></tr>\n",
            cpus, s.runs, value(s.median), lost, outcome_cell(findings, build, s),
            value(s.values.empty() ? std::nullopt : std::optional(s.values.front())),
            value(s.values.empty() ? std::nullopt : std::optional(s.values.back())),
            s.wall_ms.empty() ? 0.0 : median(s.wall_ms), build->emulated() ? " (emulated)" : "");
    }
    return fmt::format("<div class=\"scroll\"><table class=\"results\">\n"
                       "<tr><th>CPUs</th><th>runs</th><th>median</th>{}<th>{}</th><th>min</th>"
                       "<th>max</th><th>median ms</th></tr>\n",
                       items ? "" : "<th>total lost <span class=\"interval\">(95%)</span></th>",
                       items ? "below 0" : "exact runs <span class=\"interval\">(95%)</span>") +
           rows + "</table></div>\n";
}

// "0..4500000", or "only 4500000" for a set of one ("=4500000" to the
// terminal).
std::string allowed_words(const ValueSet &set)
{
    const auto only = set.only_value();
    if (only)
        return fmt::format("only {}", *only);
    return set.exact ? short_ranges_text(set.allowed) : set.text();
}

// What the runs and the model say of the outcome that matters: "Never" only
// where the model rules it out, "not seen" where the runs did not show it,
// "not run" where nothing ran.
std::string outcome_words(std::size_t hits, std::size_t valued, std::size_t ran,
                          std::optional<bool> allowed)
{
    const std::string runs = ran == 0      ? std::string("not run")
                             : valued == 0 ? fmt::format("no run printed a value ({} ran)", ran)
                             : hits == 0
                                 ? fmt::format("not seen in {}", plural(valued, "run", "runs"))
                                 : fmt::format("seen in {} of {} runs", hits, valued);
    if (!allowed)
        return runs;
    if (*allowed)
        return runs + " (the model allows it)";
    return hits == 0 ? "Never: the model rules it out (" + runs + ")"
                     : runs + ", though the model rules it out";
}

// The model beside the measurement: what is allowed, what was seen, and
// what the runs and the model say of the outcome that matters.
std::string verdict(const Results &results, const Build *build)
{
    std::map<long long, std::size_t> seen;
    std::size_t valued = 0, ran = 0;
    for (const Run &run : results.runs)
        if (run.build == build) {
            ran++;
            if (run.value) {
                seen[*run.value]++;
                valued++;
            }
        }
    const auto allowed = results.allowed.find(build);
    std::string text = "<ul>\n";
    if (allowed != results.allowed.end()) {
        std::size_t ruled_out = 0;
        for (const auto &[value, count] : seen)
            ruled_out += allowed->second.contains(value) ? 0 : count;
        const ValueSet &a = allowed->second;
        // Where the set is exact within wider bounds, what the build
        // promises (the bounds every run is checked against) and what the
        // model proved are told apart.
        text += !a.exact || a.bounds.first == a.bounds.second
                    ? fmt::format("<li>The model allows, at full size: <b>{}</b>.</li>\n",
                                  escaped(allowed_words(a)))
                    : fmt::format("<li>The model allows, at full size, exactly <b>{}</b>: it "
                                  "proves its bounds, {}, and within them has a schedule "
                                  "for each of these values{}.</li>\n",
                                  escaped(allowed_words(a)), a.bounds_text(),
                                  a.excluded.empty() ? "" : " and a reason for each other");
        for (const auto &[ranges, reason] : excluded_by_reason(a.excluded))
            text += fmt::format("<li>Ruled out within its bounds: {}: {}.</li>\n",
                                escaped(short_ranges_text(ranges)), escaped(reason));
        text += fmt::format(
            "<li>Seen: {} in {}; {} the model rules out.</li>\n",
            plural(seen.size(), "distinct value", "distinct values"), plural(valued, "run", "runs"),
            ruled_out == 0 ? "none that" : fmt::format("{} runs printed values", ruled_out));
    }
    if (seen.size() <= 12 && !seen.empty()) {
        std::string list;
        for (const auto &[value, count] : seen)
            list += fmt::format("{}{} ({}x)", list.empty() ? "" : ", ", value, count);
        text += fmt::format("<li>Values seen, how often: {}.</li>\n", list);
    }
    const bool items = !build->measures_additions;
    const std::string outcome =
        items ? "A negative final count" : fmt::format("A total below {}", build->result_max);
    std::size_t hits = 0;
    for (const auto &[value, count] : seen)
        hits += (items ? value < 0 : value < build->result_max) ? count : 0;
    std::optional<bool> possible;
    if (allowed != results.allowed.end())
        possible = allowed->second.contains_below(items ? 0 : build->result_max);
    text += fmt::format("<li class=\"verdict\">{}: {}.</li>\n</ul>\n", escaped(outcome),
                        outcome_words(hits, valued, ran, possible));
    return text;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos)
        lines.pop_back();
    return lines;
}

std::string trimmed(const std::string &text)
{
    const auto from = text.find_first_not_of(' ');
    return from == std::string::npos ? ""
                                     : text.substr(from, text.find_last_not_of(' ') - from + 1);
}

// A step with no line break before its number ("num_items: 5", "store
// sum -4"), so that a cell that has to wrap keeps each value with its name.
std::string value_kept(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); i++) {
        const std::size_t next = i + (i + 1 < text.size() && text[i + 1] == '-' ? 2 : 1);
        const bool before_number = text[i] == ' ' && next < text.size() &&
                                   std::isdigit(static_cast<unsigned char>(text[next]));
        out += before_number ? std::string("&nbsp;") : std::string(1, text[i]);
    }
    return out;
}

// A worker's header cell as the cell of a line under "worker": "6
// (consume)" of "worker 6<br>(consume)".
std::string worker_named(std::string cell)
{
    for (std::size_t at; (at = cell.find("<br>")) != std::string::npos;)
        cell.replace(at, 4, " ");
    return cell.substr(std::string("worker ").size());
}

// The source lines of the steps a row covers ("7", "2-5"), as the text's
// column names them ("line 47"), with each line's place and the line itself
// as its title, from the steps the reading keeps.
std::string source_cell(const std::string &steps, const std::string &cell,
                        const std::vector<ShownStep> &shown)
{
    std::size_t first = 0, last = 0;
    const std::size_t dash = steps.find('-');
    try {
        first = std::stoul(steps.substr(0, dash));
        last = dash == std::string::npos ? first : std::stoul(steps.substr(dash + 1));
    } catch (const std::exception &) {
        first = last = 0;
    }
    std::vector<std::string> lines;
    for (std::size_t step = first; step != 0 && step <= last && last <= shown.size(); step++) {
        const std::string &line = shown[step - 1].source;
        if (!line.empty() && std::find(lines.begin(), lines.end(), line) == lines.end())
            lines.push_back(line);
    }
    std::string title;
    for (const std::string &line : lines)
        title += (title.empty() ? "" : "\n") + line;
    const bool several = cell.find_first_of(",-") != std::string::npos;
    return fmt::format("<span class=\"source\"{}>{} {}</span>",
                       title.empty() ? "" : " title=\"" + escaped(title) + "\"",
                       several ? "lines" : "line", escaped(cell));
}

// The number of a worker's header cell: 6 of "worker 6<br>(consume)".
std::size_t worker_number(const std::string &cell)
{
    return std::stoul(cell.substr(std::string("worker ").size()));
}

// The schedule as a table, read back from the columns --witness prints so
// that the page and the command show the same steps: a column a name in its
// header line, which starts with the steps and ends with the shared value.
// Where the columns are wider than the screen, the middle ones scroll while
// the step and the value stay in sight. Empty when the text is not in such columns, so that the
// page falls back on the text as it is. `steps` receives each step as the
// table shows it, for the player. A step's source line, a
// column of the text, goes under what the worker does, so that it takes no
// width from the workers' columns; its place and text, from `shown`, are
// its title (source_cell), and are in the key under the table.
std::string witness_table(const std::string &text, std::vector<TableStep> &steps,
                          const std::vector<ShownStep> &shown)
{
    const std::vector<std::string> lines = lines_of(text);
    if (lines.size() < 2 || !trimmed(lines.front()).starts_with("step"))
        return "";
    const std::string &head = lines.front();
    // Names are two spaces or more apart ("worker 0" is one name); the
    // first column is right-aligned, so it starts at the start of the line.
    std::vector<std::size_t> starts = {0};
    for (std::size_t at = head.find("  "); at != std::string::npos; at = head.find("  ", at)) {
        at = head.find_first_not_of(' ', at);
        if (at == std::string::npos)
            break;
        starts.push_back(at);
    }
    if (starts.size() < 3)
        return "";
    const auto cells = [&](const std::string &line) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < starts.size(); i++) {
            const std::size_t to = i + 1 < starts.size() ? starts[i + 1] : std::string::npos;
            out.push_back(starts[i] < line.size() ? trimmed(line.substr(starts[i], to - starts[i]))
                                                  : "");
        }
        return out;
    };
    std::vector<std::string> header = cells(head);
    for (auto &cell : header)
        cell = escaped(cell);
    std::size_t next = 1;
    // Under each worker, the routine it runs, where there is more than one.
    if (const auto under = cells(lines[1]); under.front().empty() && under.back().empty()) {
        for (std::size_t i = 1; i + 1 < under.size(); i++)
            if (!under[i].empty())
                header[i] += "<br>" + escaped(under[i]);
        next = 2;
    }
    // A column for each worker: the one that moves in a row is marked. On a
    // narrow screen, where the columns of many workers cannot all be in
    // sight, the same steps as lines: the step, the worker that moves, what
    // it does and the value.
    const bool has_line = header[1] == "line";
    if (has_line)
        header.erase(header.begin() + 1);
    const bool per_worker = header[1].starts_with("worker ");
    std::string table = fmt::format("<div class=\"scroll{}\"><table class=\"witness\">\n<tr>",
                                    per_worker ? " grid" : "");
    std::string lines_table = "<div class=\"scroll lines\"><table class=\"witness\">\n<tr><th>" +
                              header.front() + "</th><th>worker</th><th>what</th><th>" +
                              header.back() + "</th></tr>\n";
    for (const auto &cell : header)
        table += "<th>" + cell + "</th>";
    table += "</tr>\n";
    for (; next < lines.size() && !trimmed(lines[next]).empty(); next++) {
        std::vector<std::string> row = cells(lines[next]);
        if (row.front().empty() || !std::isdigit(static_cast<unsigned char>(row.front()[0])) ||
            row.back().empty())
            return "";
        std::string line;
        if (has_line) {
            line = row[1].empty() ? "" : "<br>" + source_cell(row.front(), row[1], shown);
            row.erase(row.begin() + 1);
        }
        table += "<tr>";
        for (std::size_t i = 0; i < row.size(); i++) {
            const bool acts = per_worker && i > 0 && i + 1 < row.size() && !row[i].empty();
            table += fmt::format("<td{}>{}{}</td>", acts ? " class=\"act\"" : "",
                                 value_kept(escaped(row[i])), acts ? line : "");
            if (!acts)
                continue;
            steps.push_back({worker_number(header[i]), row[i], row.back()});
            lines_table += fmt::format(
                "<tr><td>{}</td><td class=\"act\">{}</td><td>{}{}</td><td>{}</td></tr>\n",
                escaped(row.front()), worker_named(header[i]), value_kept(escaped(row[i])), line,
                value_kept(escaped(row.back())));
        }
        table += "</tr>\n";
    }
    table += "</table></div>\n";
    if (per_worker)
        table += lines_table + "</table></div>\n";
    // What follows the table is its key.
    for (; next < lines.size(); next++)
        if (const std::string note = trimmed(lines[next]); !note.empty())
            table += "<p>" + escaped(note) + "</p>\n";
    return table;
}

// The small exhaustive model and the schedule behind its most surprising
// value: the lowest for a build that can lose, the exact one otherwise.
std::string model_part(const Results &results, const Build *build, const Reading &reading)
{
    if (!reading.model)
        return build->worker_kinds.empty() ? "<p>No model: the build names no workers.</p>\n"
                                           : fmt::format("<p>No model of this build: {}</p>\n",
                                                         escaped(reading.model_failure));
    const SmallModel &model = *reading.model;
    std::string text = fmt::format(
        "<p>Every order of the steps at {}: {}, {} distinct states; allowed: <b>{}</b>.</p>\n",
        escaped(model.size), model.exhaustive ? "exhaustive" : "not exhaustive", model.states,
        escaped(allowed_words(model.allowed)));
    if (model.lowest) {
        const auto &[value, witness, replay, shown, start] = *model.lowest;
        std::optional<long long> lowest_seen;
        for (const Run &run : results.runs)
            if (run.build == build && run.value)
                lowest_seen = std::min(lowest_seen.value_or(*run.value), *run.value);
        std::vector<TableStep> steps;
        const std::string table = witness_table(witness, steps, shown);
        // The schedule of an exact build only shows that it stays exact:
        // folded, where that of a build that can lose is its lesson.
        text += fmt::format(
            "<p>How the lowest value at {}, {}, comes about ({}): <code>racelab --witness "
            "{}={} --size {}</code></p>\n<details{}><summary>The schedule that ends with {}, "
            "step by step</summary>\n{}{}</details>\n",
            escaped(model.size), value,
            lowest_seen ? fmt::format("the lowest measured at full size was {}", *lowest_seen)
                        : std::string("no run measured one"),
            escaped(build->name), value, escaped(model.size_argument),
            build->exact() ? "" : " open", value,
            table.empty() ? "<pre>" + escaped(witness) + "</pre>\n"
                          : player_html(value, start, steps, shown) + table,
            replay.empty() ? ""
                           : "<p>To replay it, or to change it and see where it ends: <code "
                             "class=\"schedule\">" +
                                 escaped(replay) + "</code></p>\n");
    }
    return text + explorer_html(*build, model);
}

// The full-size ends the real program was made to reach under the tracer,
// where forcing was asked for; nothing otherwise.
std::string forced_part(const Build *build, const Reading &reading)
{
    if (reading.forced.empty() && reading.not_forced.empty())
        return "";
    std::string text = "<h4>Forced on this machine</h4>\n";
    if (!reading.not_forced.empty())
        return text + fmt::format("<p>Not forced: {}</p>\n", escaped(reading.not_forced));
    text += "<p>The real program, unchanged, made to follow the model's full-size schedule "
            "step by step under a tracer:</p>\n<ul>\n";
    for (const ForcedEnd &end : reading.forced) {
        const std::string command =
            fmt::format("<code>racelab --force {}={}</code>", escaped(build->name), end.value) +
            (end.replay.empty() ? ""
                                : ", and on the model step by step: <code class=\"schedule\">" +
                                      escaped(end.replay) + "</code>");
        text += end.followed
                    ? fmt::format("<li>The schedule that ends with {}: forced: the program "
                                  "printed <b>{}</b> ({}, {:.2f} s). {}</li>\n",
                                  end.value, escaped(end.printed),
                                  plural(end.stops, "stop", "stops"), end.seconds, command)
                    : fmt::format("<li class=\"failed\">The schedule that ends with {}: not "
                                  "followed: {}. {}</li>\n",
                                  end.value, escaped(end.failure), command);
    }
    return text + "</ul>\n";
}

// The explanation's first line says what the instructions are and its last
// what they show: prose, which wraps, around the listing, which keeps its
// columns.
std::string instructions(const Reading &reading)
{
    if (!reading.explanation)
        return fmt::format("<p>The instructions are not shown: {}</p>\n",
                           escaped(reading.explanation_failure));
    const std::string &text = *reading.explanation;
    const std::vector<std::string> lines = lines_of(text);
    const bool framed = lines.size() >= 3 && lines.back().starts_with("  ") &&
                        !lines.back().starts_with("   ") && !lines.back().ends_with(':');
    if (!framed)
        return "<pre>" + escaped(text) + "</pre>\n";
    // Without its indent the listing is two characters narrower.
    std::size_t indent = std::string::npos;
    for (std::size_t i = 1; i + 1 < lines.size(); i++)
        indent = std::min(indent, lines[i].find_first_not_of(' '));
    std::string listing;
    for (std::size_t i = 1; i + 1 < lines.size(); i++)
        listing += lines[i].substr(std::min(indent, lines[i].size())) + "\n";
    // The lines under the instructions, their source lines and what is said
    // of them, are not instructions.
    static const std::regex instruction(R"(^\s*[0-9a-f]+:\s)");
    std::size_t shown = 0;
    for (std::size_t i = 1; i + 1 < lines.size(); i++)
        shown += std::regex_search(lines[i], instruction);
    // The listing is for the reader who asks how: folded under what it shows.
    return fmt::format("<p>{}</p>\n<p>{}</p>\n<details><summary>The listing: {}, with the "
                       "model's steps</summary>\n<pre>{}</pre>\n</details>\n",
                       escaped(lines.front()), escaped(trimmed(lines.back())),
                       plural(shown, "instruction", "instructions"), escaped(listing));
}

} // namespace

std::string build_section(const Findings &findings, const Build *build, std::size_t &chart_number)
{
    std::string section =
        fmt::format("<section class=\"build\" id=\"build-{}\"><h3>{} ({})</h3>\n", chart_number,
                    escaped(build->name), escaped(build->processor));
    section += results_table(findings, build);
    section += chart_html(
        [&](Layout layout) {
            return build->measures_additions ? distribution_chart(findings, build, layout)
                                             : histogram_chart(findings, build, layout);
        },
        chart_number++);
    const Reading &reading = findings.readings->at(build);
    section += "<h4>What the model allows</h4>\n" + verdict(findings.results, build);
    section += model_part(findings.results, build, reading);
    section += forced_part(build, reading);
    section += "<h4>The worker's instructions, and the model's steps</h4>\n";
    section += instructions(reading);
    return section + "</section>\n";
}

std::string chart_html(const std::function<Chart(Layout)> &draw, std::size_t number)
{
    const std::string id = fmt::format("chart-{}", number);
    return svg_element(draw(Layout::wide), id, false, "chart-wide") +
           svg_element(draw(Layout::narrow), id + "-narrow", false, "chart-narrow");
}

} // namespace racelab
