// --html: the whole report as one self-contained page: what ran and where,
// then a section for each experiment with its results, the distribution of
// every run, the worker's instructions with the model's steps, what the
// model allows beside what was seen, and a schedule that explains a
// surprising value. Inline SVG and CSS only: no script, no external URL.
#include "chart.hpp"
#include "machine.hpp"
#include "model.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace racelab {

namespace {

// Goes into the page as it stands, by concatenation and not as a format string, so its single
// braces need no doubling. The class names failed, verdict and name must match those written by
// verdict() and html_text(); a renamed class loses its look without any error.
const char *style = R"(
body { font-family: sans-serif; color: #1a1a1a; background: #fff; margin: 2em auto; max-width: 1000px; line-height: 1.4; }
h1 { font-size: 1.6em; } h2 { font-size: 1.3em; border-bottom: 2px solid #1f5f99; margin-top: 2em; }
h3 { font-size: 1.05em; margin-top: 1.5em; }
table { border-collapse: collapse; margin: 0.5em 0; font-size: 0.9em; }
th, td { border: 1px solid #888; padding: 0.2em 0.5em; text-align: right; }
th { background: #e8eef5; } td.name, th.name { text-align: left; }
pre { background: #f4f4f4; color: #1a1a1a; padding: 0.6em; overflow-x: auto; font-size: 0.8em; }
.failed { border: 2px solid #b22222; padding: 0.5em 1em; }
.verdict { font-weight: bold; }
svg { max-width: 100%; height: auto; display: block; margin: 0.5em 0; }
@media print {
  body { margin: 0; max-width: none; font-size: 10pt; }
  h2 { break-before: page; } section, svg, pre, table { break-inside: avoid; }
  pre { white-space: pre-wrap; background: none; border: 1px solid #888; }
}
)";

// Only 1 takes the singular; zero takes the plural, as in "0 runs". Both forms are given whole, so
// a phrase can change in its middle: "1 CPU allowed", "4 CPUs allowed".
std::string plural(std::size_t n, const char *one, const char *many)
{
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// `share` is a fraction, not a percentage: 0.0312 prints as "3.1%". One decimal is kept, so a
// small share that is not zero, such as 0.0004, still prints as "0.0%".
std::string percent(double share)
{
    return fmt::format("{:.1f}%", 100 * share);
}

// Each experiment, and which builds belong to it.
struct Experiment {
    // Both the id of the page's section and the key by which html_text() adds the extra charts of
    // "lost-updates" and "locks"; change it here alone and those charts drop out silently.
    const char *id;
    const char *title;
    // Put into the page without escaping, as the title is, so neither may hold a bare < or &.
    const char *about;
    // A plain function pointer, so the lambdas given for it can capture nothing.
    bool (*holds)(const Build &);
};

// The page shows the experiments in this order. Each predicate is tested on its own, not first
// match wins: a build appears under every experiment that holds for it. Between them they leave no
// build out: one that measures additions is inexact, exact without a lock, or locked, and one that
// does not falls to the last.
const Experiment experiments[] = {
    {"lost-updates", "Lost updates: plain read-then-write",
     "Each addition is a load and a separate store: what another worker stores in between is "
     "overwritten, and its additions are lost.",
     [](const Build &b) { return b.measures_additions && !b.exact(); }},
    {"atomic", "Exact totals with atomic additions",
     "Each addition is one indivisible read-modify-write, or a compare-and-swap retried until it "
     "holds: none is ever lost.",
     [](const Build &b) { return b.measures_additions && b.exact() && !b.locked(); }},
    {"locks", "Exact totals with two busy-waiting locks",
     "Each plain addition is made while holding a lock, so no two additions interleave.",
     [](const Build &b) { return b.locked(); }},
    {"check-then-act", "Check-then-act on a shared count",
     "A consumer tests the count, pauses, and then takes five away without testing again: what "
     "it saw can be stale by then.",
     [](const Build &b) { return !b.measures_additions; }},
};

// Empty when the program is not there. command[0] is looked up as a path, not through PATH, so a
// bare command name counts only if such a file is in the current directory.
std::string first_line_of(std::vector<std::string> command)
{
    // With an error code, exists() reports a path it cannot examine as absent instead of throwing.
    std::error_code error;
    if (command.empty() || !std::filesystem::exists(command[0], error))
        return "";
    const Outcome outcome = run_command(std::move(command), allowed_cpus(), 20);
    // Output without a newline is kept whole: find() then gives npos, and substr() takes
    // everything.
    return outcome.out.substr(0, outcome.out.find('\n'));
}

// The compiler that made the file, from its .comment section.
std::string compiler_of(const Build &build)
{
    // Without an objdump for the build the answer is empty, and html_text() leaves the build out
    // of its list of compilers.
    if (build.objdump.empty())
        return "";
    // objdump prints the section as a hex dump, which the loop below turns back into bytes.
    const Outcome outcome = run_command(
        {build.objdump, "-s", "-j", ".comment", build.file.string()}, allowed_cpus(), 20);
    std::string text;
    std::istringstream in(outcome.out);
    for (std::string line; std::getline(in, line);) {
        // " 0000 4743433a 20284465 ...  GCC: (De" -> the hex words
        if (line.size() < 6 || line[0] != ' ')
            continue;
        // The offset and four groups of eight digits end at column 41 (6 + 4 * 8 + 3 spaces).
        // Cutting at 42 drops the text column, whose characters would otherwise be read as more
        // hex words.
        std::istringstream words(line.substr(0, std::min<std::size_t>(line.size(), 42)));
        std::string word;
        // Read and thrown away, or the offset's digits would be decoded as two bytes of text.
        words >> word; // the offset
        while (words >> word)
            for (std::size_t i = 0; i + 1 < word.size(); i += 2)
                text += static_cast<char>(std::stoi(word.substr(i, 2), nullptr, 16));
    }
    // The section holds strings that each end in a zero byte, and only the first is reported. With
    // no zero byte the whole text is kept.
    std::string first = text.substr(0, text.find('\0'));
    return first;
}

// One row for each CPU count of the settings, in their order. `build` must not be null: it is read
// for every row that is written.
std::string results_table(const Results &results, const Build *build)
{
    std::string rows;
    for (unsigned cpus : results.settings.cpu_counts) {
        const Summary s = summarize(results, build, cpus);
        // A CPU count without runs of this build gets no row, rather than a row of dashes.
        if (s.runs == 0)
            continue;
        const auto value = [&](std::optional<long long> v) {
            return v ? fmt::format("{}", *v) : std::string("-");
        };
        // Stays "-" for a build that does not measure additions. An exact build reads like "40 of
        // 40 exact; failure rate below 7.2%", the second half only where there is a bound; any
        // other reads like "3 runs exact [1.0%, 9.0%]", which needs exact_interval to be set
        // whenever exact_runs is.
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
        // The minimum and maximum are the first and last of s.values, so summarize() has to give
        // them in ascending order. lost_interval is read wherever lost_median is set, so the two
        // must be set together.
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
    return "<table><tr><th>CPUs</th><th>runs</th><th>min</th><th>median</th><th>max</th>"
           "<th>lost (95% interval)</th><th>exact (95% interval)</th><th>median ms</th></tr>\n" +
           rows + "</table>\n";
}

// The model beside the measurement: what is allowed, what was seen, and
// Never / Sometimes / Always for the outcome that matters.
std::string verdict(const Results &results, const Build *build)
{
    // An ordered map, so the list of values below comes out ascending. `valued` counts only the
    // runs that gave a value, and it is the total behind "Always" and "of N runs": a run without a
    // value weighs on neither side.
    std::map<long long, std::size_t> seen;
    std::size_t valued = 0;
    for (const Run &run : results.runs)
        if (run.build == build && run.value) {
            seen[*run.value]++;
            valued++;
        }
    // Looked up by the address of the build. Without an entry the measured values are still
    // reported, but nothing is said of what the model allows or rules out.
    const auto allowed = results.allowed.find(build);
    std::string text = "<ul>\n";
    if (allowed != results.allowed.end()) {
        // Counts runs, not distinct values: one value outside the model that was printed three
        // times adds 3.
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
    // Beyond 12 distinct values the list is left out; the chart above still shows the spread.
    if (seen.size() <= 12 && !seen.empty()) {
        std::string list;
        for (const auto &[value, count] : seen)
            list += fmt::format("{}{} ({}x)", list.empty() ? "" : ", ", value, count);
        text += fmt::format("<li>Values seen, how often: {}.</li>\n", list);
    }
    // Picks the outcome that matters: a count driven below zero for check-then-act, a total short
    // of result_max for additions.
    const bool items = !build->measures_additions;
    const std::string outcome =
        items ? "A negative final count" : fmt::format("A total below {}", build->result_max);
    // With a result_max of 2000, and 1500 seen twice and 2000 eight times, hits is 2 and valued
    // 10: "Sometimes", 2 of 10 runs.
    std::size_t hits = 0;
    for (const auto &[value, count] : seen)
        hits += (items ? value < 0 : value < build->result_max) ? count : 0;
    // Zero hits is tested first, so that a build with no valued run reads "Never, 0 of 0 runs" and
    // not "Always".
    const char *how = hits == 0 ? "Never" : hits == valued ? "Always" : "Sometimes";
    std::string possible;
    // The lowest allowed value settles it: if even that is not below the limit, no allowed value
    // is.
    if (allowed != results.allowed.end())
        possible = (items ? allowed->second.low < 0 : allowed->second.low < build->result_max)
                       ? " (the model allows it)"
                       : " (the model rules it out)";
    text += fmt::format("<li class=\"verdict\">{}: {}, {} of {} runs{}.</li>\n</ul>\n",
                        escaped(outcome), how, hits, valued, possible);
    return text;
}

// The small exhaustive model and the schedule behind its most surprising
// value: the lowest for a build that can lose, the exact one otherwise.
std::string model_part(const Results &results, const Image &image)
{
    // Runs are matched to the build by address below, so this must be the very object their
    // `build` points to; an equal copy would match none and the lowest measured value would read
    // "none".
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
            // The first witness is presented as the lowest value, which holds only while witnesses
            // are ordered by value.
            const auto &[value, schedule] = *model.witnesses.begin();
            long long lowest_seen = 0;
            // Tells "nothing measured" from a lowest value that is really 0.
            bool any = false;
            for (const Run &run : results.runs)
                if (run.build == build && run.value) {
                    lowest_seen = any ? std::min(lowest_seen, *run.value) : *run.value;
                    any = true;
                }
            text += fmt::format("<p>How the lowest value, {}, comes about (the lowest measured at "
                                "full size was {}): racelab --witness {}={}</p>\n<pre>{}</pre>\n",
                                value, any ? fmt::format("{}", lowest_seen) : "none",
                                escaped(build->name), value,
                                escaped(witness_text(image, size, schedule)));
        }
        return text;
    } catch (const std::exception &error) {
        // The failure becomes a paragraph in place of the model's text, so one unreadable build
        // does not cost the rest of the report.
        return fmt::format("<p>The model cannot read this build: {}</p>\n", escaped(error.what()));
    }
}

std::string instructions(const Image &image)
{
    try {
        return "<pre>" + escaped(explanation(image)) + "</pre>\n";
    } catch (const std::exception &error) {
        return fmt::format("<p>The instructions cannot be read: {}</p>\n", escaped(error.what()));
    }
}

} // namespace

std::string html_text(const Results &results)
{
    const MachineInfo machine = describe_machine();
    const Settings &settings = results.settings;

    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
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
    // Sets, so builds that share a compiler or an emulator are listed once. The processor is part
    // of the compiler's entry: one version string used for two processors gives two entries.
    for (const Build *build : results.builds) {
        if (const std::string c = compiler_of(*build); !c.empty())
            compilers.insert(fmt::format("{}: {}", build->processor, c));
        if (build->emulated()) {
            std::vector<std::string> launcher = build->launcher;
            std::string words;
            for (const auto &w : launcher)
                words += (words.empty() ? "" : " ") + w;
            // Only the launcher's first word is asked for its version, without the options that
            // follow it; an emulated build must therefore have a launcher that is not empty.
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
        "<section id=\"setting\"><h2>What ran, on what</h2>\n<table>\n"
        "<tr><th class=\"name\">machine</th><td class=\"name\">{}, {} of {} online, {} "
        "{}</td></tr>\n"
        "<tr><th class=\"name\">compilers</th><td class=\"name\">{}</td></tr>\n"
        "<tr><th class=\"name\">emulator</th><td class=\"name\">{}</td></tr>\n"
        "<tr><th class=\"name\">date</th><td class=\"name\">{}</td></tr>\n"
        "<tr><th class=\"name\">settings</th><td class=\"name\">{}; CPU counts {}; time limit {} s "
        "a run</td></tr>\n</table></section>\n",
        escaped(machine.cpu_model), plural(machine.cpus_allowed, "CPU allowed", "CPUs allowed"),
        machine.cpus_online, escaped(machine.kernel), escaped(machine.architecture),
        escaped(list.empty() ? "unknown" : list), escaped(emulated.empty() ? "none" : emulated),
        machine.date,
        settings.runs
            ? fmt::format("{} runs of each program on each CPU count", *settings.runs)
            : fmt::format("at least {} runs of each program on each CPU count, more while "
                          "{} s last",
                          settings.min_runs, settings.budget_s),
        counts, settings.timeout_s);

    // Runs on through all experiments, which keeps the ids unique in the page. A build's section
    // takes the number before its chart raises it, so build-3 holds chart-3. The extra charts use
    // up a number too: after builds 0 to 2 and a chart-3 of lost updates, the next build is
    // build-4.
    std::size_t chart_number = 0;
    for (const Experiment &experiment : experiments) {
        std::vector<const Build *> builds;
        for (const Build *build : results.builds)
            if (experiment.holds(*build))
                builds.push_back(build);
        // An experiment with no builds leaves no heading, and its extra chart is skipped with it.
        if (builds.empty())
            continue;
        page += fmt::format("<section class=\"experiment\" id=\"{}\"><h2>{}</h2>\n<p>{}</p>\n",
                            experiment.id, experiment.title, experiment.about);
        for (const Build *build : builds) {
            page += fmt::format("<section class=\"build\" id=\"build-{}\"><h3>{} ({})</h3>\n",
                                chart_number, escaped(build->name), escaped(build->processor));
            page += results_table(results, build);
            page += svg_element(build->measures_additions ? distribution_chart(results, build)
                                                          : histogram_chart(results, build),
                                fmt::format("chart-{}", chart_number++), false);
            // The file is read once for the model and for its instructions.
            std::optional<Image> image;
            // Already escaped where it is set, so both fallbacks below insert it as it is.
            std::string why;
            try {
                // If the constructor throws, `image` stays empty; the table, chart and verdict
                // need only the results and are shown all the same.
                image.emplace(*build);
            } catch (const std::exception &error) {
                why = escaped(error.what());
            }
            page += "<h4>What the model allows</h4>\n" + verdict(results, build);
            // A build that names no workers is told so even when its file could not be read; the
            // reason is given only where a model was to be expected.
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
        // Made a std::string because == on two char pointers would compare addresses, not text.
        if (std::string(experiment.id) == "lost-updates")
            page +=
                svg_element(lost_chart(results), fmt::format("chart-{}", chart_number++), false);
        if (std::string(experiment.id) == "locks")
            page += svg_element(lock_time_chart(results), fmt::format("chart-{}", chart_number++),
                                false);
        page += "</section>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

} // namespace racelab
