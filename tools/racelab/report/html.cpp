// --html: the whole report as one self-contained page: what ran and where,
// then a section for each experiment with its results, the distribution of
// every run, the worker's instructions with the model's steps, what the
// model allows beside what was seen, and a schedule that explains a
// surprising value. Inline SVG and CSS only: no script, no external URL.
#include "machine/machine.hpp"
#include "model/model.hpp"
#include "report/chart.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace racelab {

namespace {

const char *style = R"(
* { box-sizing: border-box; }
body { font-family: sans-serif; color: #1a1a1a; background: #fff; margin: 0 auto; padding: 1em 0.75em; max-width: 1000px; line-height: 1.4; }
p, li, h1, h2, h3, h4, td, th { overflow-wrap: break-word; }
h1 { font-size: 1.6em; } h2 { font-size: 1.3em; border-bottom: 2px solid #1f5f99; margin-top: 2em; }
h3 { font-size: 1.05em; margin-top: 1.5em; }
.scroll { overflow-x: auto; max-width: 100%; }
table { border-collapse: collapse; margin: 0.5em 0; font-size: 0.9em; }
th, td { border: 1px solid #888; padding: 0.2em 0.5em; text-align: right; }
th { background: #e8eef5; } td.name, th.name { text-align: left; } td.name { overflow-wrap: anywhere; }
table.results td { white-space: nowrap; }
table.witness { border-collapse: separate; border-spacing: 0; font-size: 0.8em; }
table.witness th, table.witness td { text-align: left; white-space: nowrap; border-width: 0 1px 1px 0; }
table.witness tr > :first-child { border-left-width: 1px; } table.witness tr:first-child > * { border-top-width: 1px; }
table.witness td { background: #fff; } table.witness td.act { background: #f6f1e4; }
table.witness tr > :first-child, table.witness tr > :last-child { position: sticky; text-align: right; }
table.witness tr > :first-child { left: 0; } table.witness tr > :last-child { right: 0; font-weight: bold; border-left-width: 1px; }
pre { background: #f4f4f4; color: #1a1a1a; padding: 0.6em; overflow-x: auto; font-size: 0.8em; }
code { display: inline-block; max-width: 100%; overflow-x: auto; white-space: nowrap; vertical-align: bottom; }
.failed { border: 2px solid #b22222; padding: 0.5em 1em; }
.verdict { font-weight: bold; }
.lesson { border-left: 4px solid #1f5f99; padding-left: 0.6em; }
svg { max-width: 100%; height: auto; display: block; margin: 0.5em 0; }
svg.chart-narrow { display: none; }
@media (min-width: 821px) { table.witness td.act { white-space: normal; } }
@media (max-width: 820px) {
  svg.chart-wide { display: none; } svg.chart-narrow { display: block; }
  h1 { font-size: 1.4em; } h2 { font-size: 1.2em; }
}
@page { margin: 15mm; }
@media print {
  body { padding: 0; max-width: none; font-size: 10pt; }
  svg.chart-wide { display: none; } svg.chart-narrow { display: block; }
  .experiment > h2 { break-before: page; } h2, h3, h4 { break-after: avoid; }
  svg, pre, tr, .lesson { break-inside: avoid; }
  .scroll { overflow: visible; }
  pre { white-space: pre-wrap; overflow-wrap: anywhere; background: none; border: 1px solid #888; font-size: 7.5pt; }
  table.witness { font-size: 7.5pt; }
  table.witness tr > * { white-space: normal; overflow-wrap: anywhere; padding: 0.1em 0.3em; }
  table.witness tr > :first-child, table.witness tr > :last-child { position: static; white-space: nowrap; overflow-wrap: normal; }
}
)";

std::string plural(std::size_t n, const char *one, const char *many)
{
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

std::string percent(double share)
{
    return fmt::format("{:.1f}%", 100 * share);
}

// Each experiment, and which builds belong to it.
struct Experiment {
    const char *id;
    const char *title;
    const char *about;
    const char *lesson; // what to take away, said last
    bool (*holds)(const Build &);
};

const Experiment experiments[] = {
    {"lost-updates", "Lost updates: plain read-then-write",
     "Each addition is a load and a separate store: what another worker stores in between is "
     "overwritten, and its additions are lost.",
     "An addition made of a load and a separate store can be cut in two by another worker: with "
     "two CPUs, or a worker preempted between the two, additions vanish and nothing reports it.",
     [](const Build &b) { return b.measures_additions && !b.exact(); }},
    {"atomic", "Exact totals with atomic additions",
     "Each addition is one indivisible read-modify-write, or a compare-and-swap retried until it "
     "holds: none is ever lost.",
     "Make each update one indivisible step and the total is exact on every processor, even on "
     "one with no atomic add of its own.",
     [](const Build &b) { return b.measures_additions && b.exact() && !b.locked(); }},
    {"locks", "Exact totals with two busy-waiting locks",
     "Each plain addition is made while holding a lock, so no two additions interleave.",
     "A lock makes plain additions exact too, but only one worker works at a time: the others "
     "wait, and a busy-waiting lock spends that wait on a CPU.",
     [](const Build &b) { return b.locked(); }},
    {"check-then-act", "Check-then-act on a shared count",
     "A consumer tests the count, pauses, and then takes five away without testing again: what "
     "it saw can be stale by then.",
     "A test holds only at the moment it is made: test and act in one indivisible step, or "
     "under one lock, or the act rests on a test that is no longer true.",
     [](const Build &b) { return !b.measures_additions; }},
};

// What the programs of an experiment do at full size, from what their
// builds describe: how many workers, how often each adds, the exact total.
std::string full_size_text(const std::vector<const Build *> &builds)
{
    const Build &first = *builds.front();
    if (!first.measures_additions) {
        std::optional<unsigned> producers, consumers;
        for (const WorkerKind &kind : first.worker_kinds)
            (kind.routine == "produce" ? producers : consumers) = kind.count;
        const auto how_many = [](std::optional<unsigned> n, const char *what) {
            return n ? fmt::format("{} {}", *n, what) : fmt::format("the {}", what);
        };
        return fmt::format(
            "At full size {} each add one item to a shared count, and {} each take five away "
            "if they saw more than four. The count at the end runs from {} to {}: below 0, "
            "some consumer took items that were already gone.",
            how_many(producers, "producers"), how_many(consumers, "consumers"), first.result_min,
            first.result_max);
    }
    for (const Build *build : builds) {
        if (build->worker_kinds.size() != 1 || !build->worker_kinds[0].index_argument ||
            !build->iterations || build->worker_kinds[0].count < 4)
            continue;
        const unsigned workers = build->worker_kinds[0].count, times = *build->iterations;
        const long long indexes = static_cast<long long>(workers) * (workers - 1) / 2;
        if (indexes * times != build->result_max)
            continue;
        return fmt::format("At full size {} workers each add their own index, 0 to {}, to one "
                           "shared total {} times: with no addition lost it ends at (0 + 1 + "
                           "&hellip; + {}) &times; {} = {} &times; {} = {}.",
                           workers, workers - 1, times, workers - 1, times, indexes, times,
                           build->result_max);
    }
    return fmt::format("With no addition lost the total is {}.", first.result_max);
}

std::string first_line_of(std::vector<std::string> command)
{
    std::error_code error;
    if (command.empty() || !std::filesystem::exists(command[0], error))
        return "";
    const Outcome outcome = run_command(std::move(command), allowed_cpus(), 20);
    return outcome.out.substr(0, outcome.out.find('\n'));
}

// The compiler that made the file, from its .comment section.
std::string compiler_of(const Build &build)
{
    if (build.objdump.empty())
        return "";
    const Outcome outcome = run_command(
        {build.objdump, "-s", "-j", ".comment", build.file.string()}, allowed_cpus(), 20);
    std::string text;
    std::istringstream in(outcome.out);
    for (std::string line; std::getline(in, line);) {
        // " 0000 4743433a 20284465 ...  GCC: (De" -> the hex words
        if (line.size() < 6 || line[0] != ' ')
            continue;
        std::istringstream words(line.substr(0, std::min<std::size_t>(line.size(), 42)));
        std::string word;
        words >> word; // the offset
        while (words >> word)
            for (std::size_t i = 0; i + 1 < word.size(); i += 2)
                text += static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16));
    }
    std::string first = text.substr(0, text.find('\0'));
    return first;
}

// The builds that are run at a pace of their own: more budgets, or side by
// side on disjoint CPU sets.
std::string own_pace(const std::vector<const Build *> &builds)
{
    std::string text;
    for (const Build *build : builds)
        if (build->budget_factor > 1 || build->side_by_side)
            text += fmt::format("; {}: {} budgets{}", build->name, build->budget_factor,
                                build->side_by_side ? ", side by side on disjoint CPU sets" : "");
    return text;
}

std::string results_table(const Results &results, const Build *build)
{
    std::string rows;
    for (unsigned cpus : results.settings.cpu_counts) {
        const Summary s = summarize(results, build, cpus);
        if (s.runs == 0)
            continue;
        const auto value = [&](std::optional<long long> v) {
            return v ? fmt::format("{}", *v) : std::string("-");
        };
        std::string exact = "-";
        if (build->measures_additions && s.exact_runs) {
            exact = build->exact()
                        ? fmt::format("{} of {} exact", *s.exact_runs, s.runs) +
                              (s.failure_rate_bound ? fmt::format("; failure rate below {}",
                                                                  percent(*s.failure_rate_bound))
                                                    : "")
                        : fmt::format("{} exact [{}, {}]", plural(*s.exact_runs, "run", "runs"),
                                      percent(s.exact_interval->first),
                                      percent(s.exact_interval->second));
        }
        rows += fmt::format(
            "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td>"
            "<td>{:.1f}{}</td></tr>\n",
            cpus, s.runs, value(s.values.empty() ? std::nullopt : std::optional(s.values.front())),
            value(s.median),
            value(s.values.empty() ? std::nullopt : std::optional(s.values.back())),
            s.lost_median
                ? fmt::format("{} [{}, {}]", percent(*s.lost_median),
                              percent(s.lost_interval->first), percent(s.lost_interval->second))
                : "-",
            escaped(exact), s.wall_ms.empty() ? 0.0 : median(s.wall_ms),
            build->emulated() ? " (emulated)" : "");
    }
    return "<div class=\"scroll\"><table class=\"results\">\n"
           "<tr><th>CPUs</th><th>runs</th><th>min</th><th>median</th><th>max</th>"
           "<th>total lost (95% interval)</th><th>exact runs (95% interval)</th><th>median "
           "ms</th></tr>\n" +
           rows + "</table></div>\n";
}

// The model beside the measurement: what is allowed, what was seen, and
// Never / Sometimes / Always for the outcome that matters.
std::string verdict(const Results &results, const Build *build)
{
    std::map<long long, std::size_t> seen;
    std::size_t valued = 0;
    for (const Run &run : results.runs)
        if (run.build == build && run.value) {
            seen[*run.value]++;
            valued++;
        }
    const auto allowed = results.allowed.find(build);
    std::string text = "<ul>\n";
    if (allowed != results.allowed.end()) {
        std::size_t ruled_out = 0;
        for (const auto &[value, count] : seen)
            ruled_out += allowed->second.contains(value) ? 0 : count;
        text += fmt::format("<li>The model allows, at full size: <b>{}</b>.</li>\n",
                            escaped(allowed->second.text));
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
    const char *how = hits == 0 ? "Never" : hits == valued ? "Always" : "Sometimes";
    std::string possible;
    if (allowed != results.allowed.end())
        possible = (items ? allowed->second.low < 0 : allowed->second.low < build->result_max)
                       ? " (the model allows it)"
                       : " (the model rules it out)";
    text += fmt::format("<li class=\"verdict\">{}: {}, {} of {} runs{}.</li>\n</ul>\n",
                        escaped(outcome), how, hits, valued, possible);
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

// The schedule as a table, read back from the columns --witness prints so
// that the page and the command show the same steps: a column a name in its
// header line, which starts with the steps and ends with the shared value.
// On a narrow screen the middle columns scroll while the step and the value
// stay in sight. Empty when the text is not in such columns, so that the
// page falls back on the text as it is.
std::string witness_table(const std::string &text)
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
    // A column for each worker: the one that moves in a row is marked.
    const bool per_worker = header[1].starts_with("worker ");
    std::string table = "<div class=\"scroll\"><table class=\"witness\">\n<tr>";
    for (const auto &cell : header)
        table += "<th>" + cell + "</th>";
    table += "</tr>\n";
    for (; next < lines.size() && !trimmed(lines[next]).empty(); next++) {
        const auto row = cells(lines[next]);
        if (row.front().empty() || !std::isdigit(static_cast<unsigned char>(row.front()[0])) ||
            row.back().empty())
            return "";
        table += "<tr>";
        for (std::size_t i = 0; i < row.size(); i++)
            table += fmt::format("<td{}>{}</td>",
                                 per_worker && i > 0 && i + 1 < row.size() && !row[i].empty()
                                     ? " class=\"act\""
                                     : "",
                                 value_kept(escaped(row[i])));
        table += "</tr>\n";
    }
    table += "</table></div>\n";
    // What follows the table is its key.
    for (; next < lines.size(); next++)
        if (const std::string note = trimmed(lines[next]); !note.empty())
            table += "<p>" + escaped(note) + "</p>\n";
    return table;
}

// The small exhaustive model and the schedule behind its most surprising
// value: the lowest for a build that can lose, the exact one otherwise.
std::string model_part(const Results &results, const Image &image)
{
    const Build *build = &image.build();
    if (build->worker_kinds.empty())
        return "<p>No model: the build names no workers.</p>\n";
    try {
        const Size size = small_size(image);
        const Model model = explore(image, size, 200000);
        std::string text = fmt::format(
            "<p>Every order of the steps at {}: {}, {} distinct states; allowed: <b>{}</b>.</p>\n",
            escaped(size_text(*build, size)), model.exhaustive ? "exhaustive" : "not exhaustive",
            model.states, escaped(model.allowed_text()));
        if (!model.witnesses.empty()) {
            const auto &[value, schedule] = *model.witnesses.begin();
            long long lowest_seen = 0;
            bool any = false;
            for (const Run &run : results.runs)
                if (run.build == build && run.value) {
                    lowest_seen = any ? std::min(lowest_seen, *run.value) : *run.value;
                    any = true;
                }
            const std::string witness = witness_text(image, size, schedule);
            const std::string table = witness_table(witness);
            text += fmt::format("<p>How the lowest value, {}, comes about (the lowest measured at "
                                "full size was {}): <code>racelab --witness {}={}</code></p>\n{}",
                                value, any ? fmt::format("{}", lowest_seen) : "none",
                                escaped(build->name), value,
                                table.empty() ? "<pre>" + escaped(witness) + "</pre>\n" : table);
        }
        return text;
    } catch (const std::exception &error) {
        return fmt::format("<p>The model cannot read this build: {}</p>\n", escaped(error.what()));
    }
}

// The explanation's first line says what the instructions are and its last
// what they show: prose, which wraps, around the listing, which keeps its
// columns.
std::string instructions(const Image &image)
{
    try {
        const std::string text = explanation(image);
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
        return fmt::format("<p>{}</p>\n<pre>{}</pre>\n<p>{}</p>\n", escaped(lines.front()),
                           escaped(listing), escaped(trimmed(lines.back())));
    } catch (const std::exception &error) {
        return fmt::format("<p>The instructions cannot be read: {}</p>\n", escaped(error.what()));
    }
}

// A chart in both layouts; the page's style shows the one that fits.
std::string chart_html(const std::function<Chart(Layout)> &draw, std::size_t number)
{
    const std::string id = fmt::format("chart-{}", number);
    return svg_element(draw(Layout::wide), id, false, "chart-wide") +
           svg_element(draw(Layout::narrow), id + "-narrow", false, "chart-narrow");
}

// What "lost" means, said once before the tables that show it.
std::string lost_defined(const std::vector<const Build *> &builds)
{
    std::set<long long> totals;
    for (const Build *build : builds)
        if (build->measures_additions)
            totals.insert(build->result_max);
    if (totals.empty())
        return "";
    const std::string total = totals.size() == 1 ? fmt::format("{}", *totals.begin()) : "exact";
    return fmt::format(
        "<p id=\"lost\"><b>total lost</b> is the share of the exact total missing from a run's "
        "total: "
        "({0} &minus; total) / {0}. It is not a share of additions: worker i adds i, so 900000 "
        "missing can be 100000 additions of worker 9, or more of workers with lower indexes. "
        "<b>exact runs</b> counts the runs that printed the exact total.</p>\n",
        total);
}

} // namespace

std::string html_text(const Results &results)
{
    const MachineInfo machine = describe_machine();
    const Settings &settings = results.settings;

    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>Race lab report</title>\n<style>" +
                       std::string(style) + "</style>\n</head>\n<body>\n<h1>Race lab report</h1>\n";

    // Runs that failed come first.
    std::string failed;
    for (const Run &run : results.runs)
        if (!run.failure.empty())
            failed +=
                fmt::format("<li>{} run {} on {}: {}</li>\n", escaped(run.build->name), run.number,
                            plural(run.cpus, "CPU", "CPUs"), escaped(run.failure));
    if (!failed.empty())
        page += "<section class=\"failed\" id=\"failed\"><h2>Runs that failed</h2>\n<ul>\n" +
                failed + "</ul></section>\n";
    if (results.interrupted_by != 0)
        page +=
            fmt::format("<p class=\"failed\">Interrupted by signal {}: these are the {} finished "
                        "so far.</p>\n",
                        results.interrupted_by, plural(results.runs.size(), "run", "runs"));

    // What ran, on what.
    std::set<std::string> compilers, emulators;
    for (const Build *build : results.builds) {
        if (const std::string c = compiler_of(*build); !c.empty())
            compilers.insert(fmt::format("{}: {}", build->processor, c));
        if (build->emulated()) {
            std::vector<std::string> launcher = build->launcher;
            std::string words;
            for (const auto &w : launcher)
                words += (words.empty() ? "" : " ") + w;
            emulators.insert(
                fmt::format("{} ({})", words, first_line_of({launcher.front(), "--version"})));
        }
    }
    std::string list;
    for (const auto &c : compilers)
        list += (list.empty() ? "" : "; ") + c;
    std::string emulated;
    for (const auto &e : emulators)
        emulated += (emulated.empty() ? "" : "; ") + e;
    std::string counts;
    for (unsigned c : settings.cpu_counts)
        counts += (counts.empty() ? "" : ", ") + fmt::format("{}", c);
    page += fmt::format(
        "<section id=\"setting\"><h2>What ran, on what</h2>\n<div class=\"scroll\"><table>\n"
        "<tr><th class=\"name\">machine</th><td class=\"name\">{}, {} of {} online, {} "
        "{}</td></tr>\n"
        "<tr><th class=\"name\">compilers</th><td class=\"name\">{}</td></tr>\n"
        "<tr><th class=\"name\">emulator</th><td class=\"name\">{}</td></tr>\n"
        "<tr><th class=\"name\">date</th><td class=\"name\">{}</td></tr>\n"
        "<tr><th class=\"name\">settings</th><td class=\"name\">{}; CPU counts {}; time limit {} s "
        "a run</td></tr>\n</table></div></section>\n",
        escaped(machine.cpu_model), plural(machine.cpus_allowed, "CPU allowed", "CPUs allowed"),
        machine.cpus_online, escaped(machine.kernel), escaped(machine.architecture),
        escaped(list.empty() ? "unknown" : list), escaped(emulated.empty() ? "none" : emulated),
        machine.date,
        settings.runs
            ? fmt::format("{} runs of each program on each CPU count", *settings.runs)
            : fmt::format("at least {} runs of each program on each CPU count, more while "
                          "{} s last",
                          settings.min_runs, settings.budget_s) +
                  own_pace(results.builds),
        counts, settings.timeout_s);
    page += lost_defined(results.builds);

    std::size_t chart_number = 0;
    for (const Experiment &experiment : experiments) {
        std::vector<const Build *> builds;
        for (const Build *build : results.builds)
            if (experiment.holds(*build))
                builds.push_back(build);
        if (builds.empty())
            continue;
        page +=
            fmt::format("<section class=\"experiment\" id=\"{}\"><h2>{}</h2>\n<p>{} {}</p>\n",
                        experiment.id, experiment.title, full_size_text(builds), experiment.about);
        for (const Build *build : builds) {
            page += fmt::format("<section class=\"build\" id=\"build-{}\"><h3>{} ({})</h3>\n",
                                chart_number, escaped(build->name), escaped(build->processor));
            page += results_table(results, build);
            page += chart_html(
                [&](Layout layout) {
                    return build->measures_additions ? distribution_chart(results, build, layout)
                                                     : histogram_chart(results, build, layout);
                },
                chart_number++);
            // The file is read once for the model and for its instructions.
            std::optional<Image> image;
            std::string why;
            try {
                image.emplace(*build);
            } catch (const std::exception &error) {
                why = escaped(error.what());
            }
            page += "<h4>What the model allows</h4>\n" + verdict(results, build);
            if (image)
                page += model_part(results, *image);
            else if (build->worker_kinds.empty())
                page += "<p>No model: the build names no workers.</p>\n";
            else
                page += fmt::format("<p>The model cannot read this build: {}</p>\n", why);
            page += "<h4>The worker's instructions, and the model's steps</h4>\n";
            page += image ? instructions(*image)
                          : fmt::format("<p>The instructions cannot be read: {}</p>\n", why);
            page += "</section>\n";
        }
        if (std::string(experiment.id) == "lost-updates")
            page += chart_html([&](Layout layout) { return lost_chart(results, layout); },
                               chart_number++);
        if (std::string(experiment.id) == "locks")
            page += chart_html([&](Layout layout) { return lock_time_chart(results, layout); },
                               chart_number++) +
                    "<p>The chart shows what the exact total costs: the median time of a whole "
                    "run with each lock on each CPU count, while every worker that finds the "
                    "lock taken spins on its CPU until it is free.</p>\n";
        page += fmt::format("<p class=\"lesson\">{}</p>\n</section>\n", experiment.lesson);
    }
    page += "</body>\n</html>\n";
    return page;
}

} // namespace racelab
