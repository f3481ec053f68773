// --html: the whole report as one self-contained page: what ran and where,
// then a section for each experiment with its results, the distribution of
// every run, the worker's instructions with the model's steps, what the
// model allows beside what was seen, and a schedule that explains a
// surprising value, played step by step, with an explorer of every order at
// a small size. Inline SVG, CSS and script only: no external URL.
#include "model/sizes.hpp"
#include "report/cells.hpp"
#include "report/page.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace racelab {

namespace {

// The page carries two drawings of each chart, and these rules show one of them: the wide one by
// default, the narrow one up to 820 pixels and in print. The same width swaps the witness grid for
// its list of lines. In print, folded details are opened and their summaries hidden, as paper
// cannot be clicked. The text must not contain a closing style tag, for html_text looks for the
// first one to add the player's rules before it.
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
code.schedule { white-space: normal; }
.failed { border: 2px solid #b22222; padding: 0.5em 1em; }
.verdict { font-weight: bold; }
.lesson { border-left: 4px solid #1f5f99; padding-left: 0.6em; }
svg { max-width: 100%; height: auto; display: block; margin: 0.5em 0; }
svg.chart-narrow { display: none; }
summary { cursor: pointer; padding: 0.3em 0; color: #1f5f99; }
summary:focus-visible { outline: 2px solid #1f5f99; outline-offset: 2px; }
div.lines { display: none; } div.lines td:nth-child(3) { white-space: normal; }
@media (min-width: 821px) { table.witness td.act { white-space: normal; } }
@media (max-width: 820px) {
  svg.chart-wide { display: none; } svg.chart-narrow { display: block; }
  h1 { font-size: 1.4em; } h2 { font-size: 1.2em; }
  div.grid { display: none; } div.lines { display: block; }
  table.results th, table.results td { padding: 0.2em 0.3em; }
  table.results .interval { display: block; font-size: 0.85em; white-space: normal; }
}
@page { margin: 15mm; }
@media print {
  body { padding: 0; max-width: none; font-size: 10pt; }
  svg.chart-wide { display: none; } svg.chart-narrow { display: block; }
  .experiment > h2 { break-before: page; } h2, h3, h4 { break-after: avoid; }
  svg, pre, tr, .lesson { break-inside: avoid; }
  .scroll { overflow: visible; }
  details::details-content { content-visibility: visible; display: block; }
  summary { display: none; }
  pre { white-space: pre-wrap; overflow-wrap: anywhere; background: none; border: 1px solid #888; font-size: 7.5pt; }
  table.witness { font-size: 7.5pt; }
  table.witness tr > * { white-space: normal; overflow-wrap: anywhere; padding: 0.1em 0.3em; }
  table.witness tr > :first-child, table.witness tr > :last-child { position: static; white-space: nowrap; overflow-wrap: normal; }
}
)";

// Each experiment, and which builds belong to it.
struct Experiment {
    // Besides being the section's anchor, this is compared in html_text with "lost-updates" and
    // "locks" to add their closing charts: renaming it in the table alone drops the chart.
    const char *id;
    const char *title;
    // Put into the page as it is, like the title and the lesson, so a markup character in it has
    // to be written as an entity.
    const char *about;
    const char *lesson; // what to take away, said last
    // A plain function pointer, so the lambdas in the table can capture nothing: a build is placed
    // by its own properties alone.
    bool (*holds)(const Build &);
};

// Sections appear in this order. Between them the tests leave no build out: one that measures no
// additions falls to the last, one that measures but is not exact to the first, and an exact one
// to the second or third by whether it is locked. The tests are not exclusive by themselves,
// though: a locked build that is not exact, or measures no additions, would get a section in two
// experiments.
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
     "Two faults together take the count below 0. A consumer tests the count, pauses, and "
     "takes five from a fresh load without testing again: by then the count may be below "
     "five. And each update is a load and a separate store, as in addup-plain: a worker that "
     "loaded the count before producers added stores over their additions, and they are "
     "lost. The schedule of the lowest value below shows both, step by step.",
     "A test holds only at the moment it is made, and an update made of a load and a separate "
     "store loses what others stored in between: the count ends below zero only where both "
     "happen. Test and act in one indivisible step, or under one lock.",
     [](const Build &b) { return !b.measures_additions; }},
};

// What the programs of an experiment do at full size, from what their
// builds describe: how many workers, how often each adds, the exact total.
std::string full_size_text(const std::vector<const Build *> &builds)
{
    // The list must not be empty; html_text skips an experiment without builds before it calls
    // this. The first build speaks for the group wherever the text needs only one.
    const Build &first = *builds.front();
    if (!first.measures_additions) {
        // Left unset where the build has another shape, and the sentence then says "the producers"
        // instead of a number.
        std::optional<unsigned> producers, consumers;
        // The shape is tested before the worker kinds are indexed, since only this shape is taken
        // to have producers at 0 and consumers at 1.
        if (size_shape(first) == SizeShape::producers_and_consumers) {
            producers = first.worker_kinds[0].count;
            consumers = first.worker_kinds[1].count;
        }
        const auto how_many = [](std::optional<unsigned> n, const char *what) {
            return n ? fmt::format("{} {}", *n, what) : fmt::format("the {}", what);
        };
        std::string text = fmt::format(
            "At full size {} each add one item to a shared count, and {} each take five away "
            "if they saw more than four.",
            how_many(producers, "producers"), how_many(consumers, "consumers"));
        // The claim that the count stays at 0 or above holds only if all consumers together cannot
        // take more than was made. With 10 producers and 2 consumers, 10 >= 5 * 2 and it is
        // printed; with 9 producers the count could reach 9 - 10 = -1, so it is left out.
        if (producers && consumers && *producers >= 5 * *consumers)
            text += fmt::format(" With every update one indivisible step the count would end "
                                "at {} &minus; 5k for the k consumers that passed their check: "
                                "never below 0, since {} consumers take no more than the {} "
                                "items made.",
                                *producers, *consumers, *producers);
        // These bounds come from the build and not from the two counts above, so the sentence is
        // printed even where the counts are unknown.
        text += fmt::format(" No run can print a count outside {}..{}, as each producer adds "
                            "one and each consumer takes five at most once: those are the "
                            "bounds every run is checked against, and the model proves which "
                            "counts within them can occur.",
                            first.result_min, first.result_max);
        return text;
    }
    // The first build whose numbers bear out the worked sum supplies the whole sentence; the
    // others are not looked at after it.
    for (const Build *build : builds) {
        // The sum holds only for one kind of worker that adds its own index a known number of
        // times. It also needs four workers to be written with an ellipsis: 0 + 1 + ... + 3 leaves
        // out the 2, while three workers would leave out nothing. Testing the iterations here is
        // what allows them to be dereferenced below.
        if (build->worker_kinds.size() != 1 || !build->worker_kinds[0].index_argument ||
            !build->iterations || build->worker_kinds[0].count < 4)
            continue;
        const unsigned workers = build->worker_kinds[0].count, times = *build->iterations;
        // The sum of 0 to workers - 1, widened before the multiplication so that neither this
        // product nor the one with the repetitions is made in unsigned. Ten workers give 10 * 9 /
        // 2 = 45, and 100000 times each makes 4500000.
        const long long indexes = static_cast<long long>(workers) * (workers - 1) / 2;
        // A build whose stated total differs from the sum is passed over, so the page never prints
        // an equation that disagrees with the total its runs are measured against.
        if (indexes * times != build->result_max)
            continue;
        return fmt::format("At full size {} workers each add their own index, 0 to {}, to one "
                           "shared total {} times: with no addition lost it ends at (0 + 1 + "
                           "&hellip; + {}) &times; {} = {} &times; {} = {}.",
                           workers, workers - 1, times, workers - 1, times, indexes, times,
                           build->result_max);
    }
    // Reached when no build fits the worked sum: the total is then stated without its derivation.
    return fmt::format("With no addition lost the total is {}.", first.result_max);
}

// The builds that are run at a pace of their own: more budgets, or side by
// side on disjoint CPU sets.
std::string own_pace(const std::vector<const Build *> &builds)
{
    // Each entry starts with a semicolon because the result is appended to the sentence on the
    // settings; with no such build it adds nothing.
    std::string text;
    for (const Build *build : builds)
        if (build->budget_factor > 1 || build->side_by_side)
            text += fmt::format("; {}: {} budgets{}", build->name, build->budget_factor,
                                build->side_by_side ? ", side by side on disjoint CPU sets" : "");
    return text;
}

// What "lost" means, said once before the tables that show it.
std::string lost_defined(const std::vector<const Build *> &builds)
{
    // A set, so that builds sharing one total count once and the formula can show that number.
    std::set<long long> totals;
    for (const Build *build : builds)
        if (build->measures_additions)
            totals.insert(build->result_max);
    // Without a build that measures additions no table has a lost column, so there is nothing to
    // define.
    if (totals.empty())
        return "";
    // One shared total gives "(4500000 - total) / 4500000"; with several, the word "exact" stands
    // in the number's place.
    const std::string total = totals.size() == 1 ? fmt::format("{}", *totals.begin()) : "exact";
    // The placeholders are numbered because the total is used twice, and fmt does not allow
    // numbered and automatic ones in one string. By the rule of three, 300 runs without a failure
    // bound the rate at about 3 / 300, or 1%: at that rate all 300 would succeed only about 5
    // times in 100. The two limits come from constants, so changing them changes this text too.
    return fmt::format(
        "<p id=\"lost\"><b>total lost</b> is the share of the exact total missing from a run's "
        "total: "
        "({0} &minus; total) / {0}. It is not a share of additions: worker i adds i, so 900000 "
        "missing can be 100000 additions of worker 9, or more of workers with lower indexes. "
        "<b>exact runs</b> counts the runs that printed the exact total. Where every run of a "
        "build that must be exact printed it, <b>fails &lt;</b> bounds how often it can fail "
        "unseen (the rule of three): a build that failed more often would, 95 times in 100, "
        "have failed in one of that many runs. It is shown where it is {1} or less, from {2} "
        "runs on.</p>\n",
        total, percent(useful_failure_bound), failure_bound_shown_from);
}

// The runs that failed, and an interrupt, said first.
std::string failures(const Results &results)
{
    std::string page;
    // Gathered before the section is opened, so that no heading appears over an empty list.
    std::string failed;
    // A failure text that is not empty is what marks a run as failed. It and the build's name are
    // escaped, since either may hold characters that HTML reads as markup.
    for (const Run &run : results.runs)
        if (!run.failure.empty())
            failed +=
                fmt::format("<li>{} run {} on {}: {}</li>\n", escaped(run.build->name), run.number,
                            plural(run.cpus, "CPU", "CPUs"), escaped(run.failure));
    if (!failed.empty())
        page += "<section class=\"failed\" id=\"failed\"><h2>Runs that failed</h2>\n<ul>\n" +
                failed + "</ul></section>\n";
    // Zero means that no signal came. This is independent of the list above, so both can appear,
    // and the number of runs given here includes the failed ones.
    if (results.interrupted_by != 0)
        page +=
            fmt::format("<p class=\"failed\">Interrupted by signal {}: these are the {} finished "
                        "so far.</p>\n",
                        results.interrupted_by, plural(results.runs.size(), "run", "runs"));

    return page;
}

// The load average beside the runs: a busy machine's runs interleave
// differently from a quiet one's.
std::string load_text(const Results &results)
{
    // A load that was not measured is said to be unknown, which keeps it apart from a measured
    // 0.00.
    const auto number = [](const std::optional<double> &load) {
        return load ? fmt::format("{:.2f}", *load) : std::string("not known");
    };
    return fmt::format("1-minute load average {} as the runs began, {} as they ended (their own "
                       "threads count in it)",
                       number(results.load_at_start), number(results.load_at_end));
}

// What ran, on what.
std::string setting(const Findings &findings)
{
    const Results &results = findings.results;
    const MachineInfo &machine = findings.machine;
    const Settings &settings = results.settings;
    // Sets, so that a compiler or emulator shared by many builds is named once, in sorted order.
    std::set<std::string> compilers, emulators;
    for (const Build *build : results.builds) {
        // Readings must be present and hold an entry for each build of the results: the lookup has
        // no fallback. An unknown compiler is an empty string in the entry, not a missing entry.
        const Reading &reading = findings.readings->at(build);
        if (!reading.compiler.empty())
            compilers.insert(fmt::format("{}: {}", build->processor, reading.compiler));
        // Only a build that runs emulated contributes its emulator, so a session of native builds
        // says "none".
        if (build->emulated() && !reading.emulator.empty())
            emulators.insert(reading.emulator);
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
    // The arguments follow the order of the rows. The joined lists are escaped here, once, and so
    // must not be escaped while they are built. The builds' own pace is joined only to the text
    // for a time budget, because the addition binds tighter than the conditional: with a fixed
    // number of runs no budgets are mentioned.
    return fmt::format(
        "<section id=\"setting\"><h2>What ran, on what</h2>\n<details><summary>The machine, "
        "its compilers and emulator, the date and the settings</summary>\n"
        "<div class=\"scroll\"><table>\n"
        "<tr><th class=\"name\">machine</th><td class=\"name\">{}, {} of {} online, {} "
        "{}</td></tr>\n"
        "<tr><th class=\"name\">compilers</th><td class=\"name\">{}</td></tr>\n"
        "<tr><th class=\"name\">emulator</th><td class=\"name\">{}</td></tr>\n"
        "<tr><th class=\"name\">date</th><td class=\"name\">{}</td></tr>\n"
        "<tr><th class=\"name\">load</th><td class=\"name\">{}</td></tr>\n"
        "<tr><th class=\"name\">settings</th><td class=\"name\">{}; CPU counts {}; time limit {} s "
        "a run</td></tr>\n</table></div></details></section>\n",
        escaped(machine.cpu_model), plural(machine.cpus_allowed, "CPU allowed", "CPUs allowed"),
        machine.cpus_online, escaped(machine.kernel), escaped(machine.architecture),
        escaped(list.empty() ? "unknown" : list), escaped(emulated.empty() ? "none" : emulated),
        machine.date, load_text(results),
        settings.runs
            ? fmt::format("{} runs of each program on each CPU count", *settings.runs)
            : fmt::format("at least {} runs of each program on each CPU count, more while "
                          "{} s last",
                          settings.min_runs, settings.budget_s) +
                  own_pace(results.builds),
        counts, settings.timeout_s);
}

} // namespace

// Builds the page from top to bottom in one string. What depends on the finished body, the
// player's style and script, is decided last by searching that string, and the style is then
// inserted back into the head.
std::string html_text(const Findings &findings)
{
    const Results &results = findings.results;
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>Race lab report</title>\n<style>" +
                       std::string(style) + "</style>\n</head>\n<body>\n<h1>Race lab report</h1>\n";
    // Said once, before the page first speaks of it.
    page += "<p id=\"model\">Beside what the runs printed, this page shows what <b>the "
            "model</b> allows: the lab's reading of each program's machine code into the steps "
            "its workers make, from which it proves, over every order those steps could run "
            "in, which results can occur at all.</p>\n";

    // Runs that failed come first.
    page += failures(results);
    page += setting(findings);
    // Comes before the experiments, so that the terms are defined ahead of the first results table
    // that uses them.
    page += lost_defined(results.builds);

    // One counter for the whole page, as it makes the ids of the charts and of the build sections.
    // build_section takes it by reference and advances it; restarting it for each experiment would
    // repeat ids.
    std::size_t chart_number = 0;
    for (const Experiment &experiment : experiments) {
        std::vector<const Build *> builds;
        for (const Build *build : results.builds)
            if (experiment.holds(*build))
                builds.push_back(build);
        // Besides avoiding an empty section, this keeps the promise full_size_text relies on, that
        // there is a first build.
        if (builds.empty())
            continue;
        page += fmt::format(
            "<section class=\"experiment\" id=\"{}\"><h2>{}</h2>\n<p>{}</p>\n<p>{}</p>\n",
            experiment.id, experiment.title, full_size_text(builds), experiment.about);
        for (const Build *build : builds)
            page += build_section(findings, build, chart_number);
        // Made into a string because comparing the two character pointers would compare addresses,
        // not text. The chart is drawn once for each layout, and both drawings share the one
        // number taken here.
        if (std::string(experiment.id) == "lost-updates")
            page += chart_html([&](Layout layout) { return lost_chart(findings, layout); },
                               chart_number++);
        if (std::string(experiment.id) == "locks")
            page += chart_html([&](Layout layout) { return lock_time_chart(findings, layout); },
                               chart_number++) +
                    "<p>The chart shows what the exact total costs: the median time of a whole "
                    "run with each lock on each CPU count, while every worker that finds the "
                    "lock taken spins on its CPU until it is free.</p>\n";
        page += fmt::format("<p class=\"lesson\">{}</p>\n</section>\n", experiment.lesson);
    }
    // The script only where it has something to make: a page without a
    // model has none.
    const bool plays = page.find("<div class=\"player\"") != std::string::npos ||
                       page.find("<div class=\"explorer\"") != std::string::npos;
    // A replacement of length 0 inserts. The first closing style tag is the head's, written above
    // on every path, so the search finds it and the player's rules come after the page's own,
    // where they win at equal specificity.
    if (plays)
        page.replace(page.find("</style>"), 0, player_style);
    // At the end of the body, so that the elements it works on are already parsed when it runs.
    // The script is an argument and not part of the format string, where its braces would be read
    // as placeholders.
    page += plays ? fmt::format("<script>{}</script>\n", player_script) : "";
    page += "</body>\n</html>\n";
    return page;
}

} // namespace racelab
