// What the runs showed: the summaries, the table with its histograms, and
// the JSON record.
#include "base/build.hpp"
#include "base/runs.hpp"
#include "machine/abi.hpp"
#include "report/cells.hpp"
#include "report/columns.hpp"
#include "report/fields.hpp"
#include "report/machine_info.hpp"
#include "report/statistics.hpp"
#include "report/views.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string_view>

namespace racelab {

// Builds are told apart by address, not by name. The result is null for a pair that made no runs,
// since summaries() leaves such pairs out; otherwise it points into this object's own vector and
// is good only while that stays unchanged.
const Summary *Findings::summary(const Build *build, unsigned cpus) const
{
    for (const Summary &s : summaries)
        if (s.build == build && s.cpus == cpus)
            return &s;
    return nullptr;
}

// The summaries are worked out here once, and the table and the Markdown read them from the
// findings rather than from the runs again.
Findings findings_of(const Results &results, const Readings *readings, MachineInfo machine)
{
    return {results, summaries(results), std::move(machine), readings};
}

namespace {

// One block of bars for each CPU count, values ascending because the map is ordered. Runs that
// gave no value are not counted, and a build with none at all gives an empty text, without a
// title.
std::string histogram(const Results &results, const Build *build)
{
    constexpr std::size_t widest_bar = 40;
    std::string text;
    for (unsigned cpus : results.settings.cpu_counts) {
        std::map<long long, std::size_t> counts;
        for (const Run &run : results.runs)
            if (run.build == build && run.cpus == cpus && run.value)
                counts[*run.value]++;
        // Skipping an empty count also keeps `most` above zero for the division below.
        if (counts.empty())
            continue;
        std::size_t most = 0;
        for (const auto &[value, count] : counts)
            most = std::max(most, count);
        // The title waits for the first block that has something to show, and is written once.
        if (text.empty())
            text = fmt::format("\n{}: final count, how many runs ended with it\n",
                               terminal_safe(build->name));
        text += fmt::format("  on {}:\n", plural(cpus, "CPU", "CPUs"));
        for (const auto &[value, count] : counts) {
            // Bars are scaled to the most frequent value of this CPU count, so their lengths do
            // not compare between blocks. With a most of 50, a count of 50 draws 40 marks and a
            // count of 3 draws 2; a count of 1 would round down to 0, and is raised to 1 so that a
            // rare value still shows.
            const std::size_t bar = std::max<std::size_t>(1, count * widest_bar / most);
            text += fmt::format("    {:>5} | {} {}\n", value, std::string(bar, '#'), count);
        }
    }
    return text;
}

// How many runs printed the total without loss.
std::string exact_count(const Summary &s)
{
    if (!s.build->measures_additions || !s.exact_runs)
        return "-";
    // The second number is every run of the pair, those that printed no value included.
    return fmt::format("{} of {}", *s.exact_runs, s.runs);
}

// What that count says of the build: the rule of three's bound where its
// total is known, else the interval of the share of runs that happened to
// be exact.
std::string exact_bound(const Summary &s)
{
    if (!s.build->measures_additions || !s.exact_runs)
        return "";
    // A known total gets only an upper bound on failure, and nothing where
    // useful_failure_rate_bound() finds none worth showing.
    if (s.build->exact()) {
        const std::optional<double> bound = useful_failure_rate_bound(s.failure_rate_bound);
        return bound ? fmt::format("fail < {}", percent(*bound)) : "";
    }
    // Safe to dereference: summarize() sets the interval whenever it sets exact_runs for a build
    // that is not exact().
    return percent_interval(*s.exact_interval);
}

std::string value_text(std::optional<long long> value)
{
    return value ? fmt::format("{}", *value) : std::string("-");
}

} // namespace

const std::vector<Column> &summary_columns()
{
    // Rows stand in the order they are printed; the number in each is its rank, by which
    // table_text() keeps columns when the line is narrow, lowest first. Ranks must stay distinct,
    // as the sort there is not stable. An interval ranks after the figure it belongs to (total 6,
    // its interval 8; exact 7, its interval 9), so it is never shown without it. "total" and "lost
    // (95%)" read as one heading across two columns, and "total lost" replaces the first when it
    // stands alone.
    static const std::vector<Column> table = {
        {"program", true, 0,
         [](const Results &, const Summary &s) { return terminal_safe(s.build->name); }},
        {"processor", true, 14,
         [](const Results &, const Summary &s) { return terminal_safe(s.build->processor); }},
        {"CPUs", false, 1,
         [](const Results &, const Summary &s) { return fmt::format("{}", s.cpus); }},
        {"runs", false, 2,
         [](const Results &, const Summary &s) { return fmt::format("{}", s.runs); }},
        {"min", false, 3,
         [](const Results &, const Summary &s) {
             // summarize() sorts the values, so the first is the least and the last the greatest.
             return value_text(s.values.empty() ? std::nullopt : std::optional(s.values.front()));
         }},
        {"median", false, 4,
         [](const Results &, const Summary &s) { return value_text(s.median); }},
        {"max", false, 5,
         [](const Results &, const Summary &s) {
             return value_text(s.values.empty() ? std::nullopt : std::optional(s.values.back()));
         }},
        {"total", false, 6,
         [](const Results &, const Summary &s) {
             // Unset when the pair printed no value or the build has no total to lose from.
             return s.lost_median ? percent(*s.lost_median) : "-";
         },
         "total lost"},
        {"lost (95%)", true, 8,
         [](const Results &, const Summary &s) {
             return s.lost_interval ? percent_interval(*s.lost_interval) : "";
         },
         nullptr, "total lost (95%)"},
        {"exact", false, 7, [](const Results &, const Summary &s) { return exact_count(s); },
         "exact runs"},
        {"runs (95%)", true, 9, [](const Results &, const Summary &s) { return exact_bound(s); },
         nullptr, "exact runs (95%)"},
        {"allowed", true, 10,
         [](const Results &results, const Summary &s) {
             // A dash means that no outcome model is held for this build.
             const auto model = results.allowed.find(s.build);
             return model == results.allowed.end() ? std::string("-") : model->second.text();
         }},
        {"seen", false, 11,
         [](const Results &, const Summary &s) { return value_text(s.allowed_seen); }},
        {"median ms", false, 12,
         [](const Results &, const Summary &s) {
             // The asterisk points to the line emulator_note() writes below the table. There is at
             // least one time to take the median of, as summaries() keeps no pair without runs.
             return fmt::format("{:.1f}{}", median(s.wall_ms), s.build->emulated() ? "*" : "");
         }},
        {"max ms", false, 13,
         [](const Results &, const Summary &s) { return fmt::format("{:.1f}", s.wall_ms.back()); }},
    };
    return table;
}

// What the emulated builds' times are of: the emulators that ran them, and
// not the processors they are for ("qemu-arm", "an ARM processor").
std::string emulator_note(const std::vector<Summary> &all)
{
    // The caller must first check that some summary is of an emulated build: with none, `named`
    // below would be empty and have no first letter.
    std::vector<std::string> emulators, processors;
    const auto add = [](std::vector<std::string> &to, std::string what) {
        // Names keep the order in which they first appear, each once, however many CPU counts a
        // build has.
        if (std::find(to.begin(), to.end(), what) == to.end())
            to.push_back(std::move(what));
    };
    for (const Summary &s : all) {
        if (!s.build->emulated())
            continue;
        // The launcher's first word without its folder: /usr/bin/qemu-arm becomes qemu-arm.
        add(emulators, std::filesystem::path(s.build->launcher.front()).filename().string());
        // A processor the table of ABIs does not know goes by the build's own name for it.
        const Abi *entry = abi_named(s.build->processor);
        add(processors, entry ? std::string(entry->title) : s.build->processor);
    }
    const std::string named = fmt::format("{}", fmt::join(processors, " or "));
    // The article follows the first letter of the joined list. X counts as a vowel because it is
    // said "ex": "an x86 processor".
    const bool vowel_sound =
        std::string_view("AEIOUaeiouXx").find(named.front()) != std::string::npos;
    return fmt::format("* times under the emulator{} ({}), not of {} {} processor.",
                       emulators.size() > 1 ? "s" : "", fmt::join(emulators, ", "),
                       vowel_sound ? "an" : "a", named);
}

std::string column_header(std::size_t c, const std::vector<bool> &shown)
{
    const Column &column = summary_columns()[c];
    // The last column has no neighbour, which counts as one not shown.
    const bool next_shown = c + 1 < shown.size() && shown[c + 1];
    return column.header_alone && !next_shown ? column.header_alone : column.header;
}

std::string interrupted_note(const Results &results)
{
    return fmt::format("Interrupted (signal {}): these are the {} finished so far.",
                       results.interrupted_by, plural(results.runs.size(), "run", "runs"));
}

namespace {

// How wide each column is, with the headers the columns shown give them;
// 0 for one not shown.
std::vector<std::size_t> widths_of(const std::vector<std::vector<std::string>> &cells,
                                   const std::vector<bool> &shown)
{
    // Widths depend on which columns are shown, not only on the cells: hiding a column can give
    // the one before it a longer header. They must be worked out again whenever `shown` changes.
    std::vector<std::size_t> widths(shown.size(), 0);
    for (std::size_t c = 0; c < shown.size(); c++) {
        if (!shown[c])
            continue;
        widths[c] = column_header(c, shown).size();
        for (const std::string &cell : cells[c])
            widths[c] = std::max(widths[c], cell.size());
    }
    return widths;
}

std::size_t line_width(const std::vector<std::size_t> &widths, const std::vector<bool> &shown)
{
    std::size_t used = 0, count = 0;
    for (std::size_t c = 0; c < shown.size(); c++)
        if (shown[c])
            used += widths[c], count++;
    // One space stands between neighbours: widths of 5, 4 and 6 take 15 + 2 = 17. Without columns
    // the subtraction would wrap round, hence the zero.
    return count == 0 ? 0 : used + count - 1;
}

std::string table_text(const Results &results, const std::vector<Summary> &all, std::size_t width)
{
    const std::vector<Column> &table = summary_columns();
    // Indexed by column, then by row, so that widths_of() can measure a column in one pass.
    std::vector<std::vector<std::string>> cells(table.size());
    for (std::size_t c = 0; c < table.size(); c++)
        for (const Summary &s : all)
            cells[c].push_back(table[c].cell(results, s));
    std::vector<std::size_t> by_rank(table.size());
    for (std::size_t c = 0; c < table.size(); c++)
        by_rank[c] = c;
    std::sort(by_rank.begin(), by_rank.end(),
              [&](std::size_t a, std::size_t b) { return table[a].rank < table[b].rank; });
    std::vector<bool> shown(table.size(), false);
    std::vector<std::string> left_out;
    for (std::size_t c : by_rank) {
        // The first column that does not fit closes the choice: those of a higher rank number are
        // left out too, even if a narrower one would have fitted. What is shown is therefore
        // always an unbroken run of ranks from 0.
        if (left_out.empty()) {
            // The column is shown on trial and the whole line measured, because adding it can also
            // shorten its left neighbour's header: with "lost (95%)" beside it, "total lost" goes
            // back to "total".
            shown[c] = true;
            if (line_width(widths_of(cells, shown), shown) <= width)
                continue;
            shown[c] = false;
        }
        left_out.push_back(table[c].left_out_name());
    }
    const std::vector<std::size_t> widths = widths_of(cells, shown);
    // Lays out one line, header or row, from a function that gives the text of column c. Both go
    // through it, so they align.
    const auto line = [&](auto &&text_of) {
        std::string text;
        for (std::size_t c = 0; c < table.size(); c++)
            if (shown[c])
                text += (text.empty() ? "" : " ") +
                        (table[c].left ? fmt::format("{:<{}}", text_of(c), widths[c])
                                       : fmt::format("{:>{}}", text_of(c), widths[c]));
        // A left-aligned last column would otherwise leave its padding at the end of the line.
        text.erase(text.find_last_not_of(' ') + 1);
        return text + "\n";
    };
    std::string text = line([&](std::size_t c) { return column_header(c, shown); });
    for (std::size_t row = 0; row < all.size(); row++)
        text += line([&](std::size_t c) { return cells[c][row]; });
    if (!left_out.empty())
        text += wrapped_text(
            fmt::format("Left out at {} columns, in --json, --markdown and --html: {}.", width,
                        fmt::join(left_out, ", ")),
            width);
    // The emulator note explains the asterisks of the "median ms" column, so it goes when that
    // column does. The name is compared as text: renaming the column in summary_columns() means
    // changing it here.
    const bool times_shown =
        std::find(left_out.begin(), left_out.end(), std::string("median ms")) == left_out.end();
    if (times_shown &&
        std::any_of(all.begin(), all.end(), [](const Summary &s) { return s.build->emulated(); }))
        text += wrapped_text(emulator_note(all), width);
    return text;
}

// The cells the most runs ended while their budget lasted, each build once
// with its CPU counts: "fake-count on 1 and 2 CPUs".
std::string capped_text(const Results &results)
{
    std::vector<std::string> builds;
    // Follows the order of results.builds, so a build capped on several CPU counts makes one
    // entry.
    for (const Build *build : results.builds) {
        std::vector<unsigned> counts;
        for (const auto &[capped, cpus] : results.capped)
            if (capped == build)
                counts.push_back(cpus);
        if (counts.empty())
            continue;
        // The last count is taken off to stand after "and", and alone decides between CPU and
        // CPUs: 1, 2 and 4 give "1, 2 and 4 CPUs", a single 1 gives "1 CPU".
        const unsigned last = counts.back();
        counts.pop_back();
        builds.push_back(
            fmt::format("{} on {}{}", terminal_safe(build->name),
                        counts.empty() ? "" : fmt::format("{} and ", fmt::join(counts, ", ")),
                        plural(last, "CPU", "CPUs")));
    }
    return fmt::format("The cap of {} runs ended these before their time budget did: {}.",
                       results.settings.most_runs, fmt::join(builds, "; "));
}

} // namespace

// Puts the terminal report together: the table, the legend, then where they apply the note on
// capped builds, the histograms and the note on an interruption. The prose is wrapped to `width`;
// histogram lines are not.
std::string report_text(const Findings &findings, std::size_t width)
{
    const Results &results = findings.results;
    std::string text = table_text(results, findings.summaries, width);
    text +=
        "\n" +
        wrapped_text(
            fmt::format("total lost: the share of the total without loss that the median run's "
                        "total is short of; the median is the lower middle run. exact runs: how "
                        "many printed the total without loss. Intervals are 95%: a bootstrap of "
                        "the median's loss, Wilson for the share of exact runs, and for a known "
                        "total with no failure, the rule of three's bound on how often it can "
                        "fail unseen (fail <; shown where it is {} or less, from {} runs on). "
                        "allowed: what the outcome model of the build's machine code allows at "
                        "full size (racelab --model); seen: how many distinct allowed values "
                        "the runs printed.",
                        percent(useful_failure_bound), failure_bound_shown_from),
            width);
    if (!results.capped.empty())
        text += "\n" + wrapped_text(capped_text(results), width);
    // A build that does not measure additions has no total, so its loss and exact columns say
    // nothing; the spread of its values is shown instead.
    for (const Build *build : results.builds)
        if (!build->measures_additions)
            text += histogram(results, build);
    if (results.interrupted_by != 0)
        text += "\n" + wrapped_text(interrupted_note(results), width);
    return text;
}

// What the record holds is set by record_fields(), not here; this turns it into text, indented by
// two spaces and ended with a newline.
std::string json_text(const Findings &findings)
{
    using json = nlohmann::ordered_json;
    // What a program printed, or a manifest named, need not be UTF-8: each
    // byte that is not becomes U+FFFD, rather than the record being lost.
    return written_part(findings, record_fields())
               .dump(2, ' ', false, json::error_handler_t::replace) +
           "\n";
}

} // namespace racelab
