// The report and the files asked for, as every form that reports on runs
// writes them: a run of the programs, and runs read back from a record.
#include "app/modes.hpp"
#include "base/number.hpp"
#include "base/words.hpp"
#include "report/cells.hpp"

#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cstdlib>

namespace racelab {

// Follows the order of output_kinds(), not that of the command line. Every kind's option needs an
// entry in o.outputs, empty when it was not given, because at() throws on a missing key.
std::vector<Output> outputs_asked(const Options &o)
{
    std::vector<Output> outputs;
    for (const OutputKind &kind : output_kinds())
        if (const std::string &path = o.outputs.at(kind.option); !path.empty())
            outputs.emplace_back(&kind, OutputFile(path));
    return outputs;
}

std::size_t report_width()
{
    // These limits bind COLUMNS on both sides, so 40 gives 80 and 5000 gives 1000, while a
    // terminal's own width is only raised to 80 and has no upper limit here.
    constexpr std::size_t narrowest = 80, unknown = 100, widest = 1000;
    if (const std::optional<std::size_t> terminal = terminal_columns(STDOUT_FILENO))
        return std::max(narrowest, *terminal);
    std::size_t columns = unknown;
    if (const char *text = std::getenv("COLUMNS"); text != nullptr)
        if (const std::optional<std::size_t> parsed = number_in<std::size_t>(text))
            columns = std::clamp(*parsed, narrowest, widest);
    return columns;
}

std::string show(const std::vector<Output> &outputs, const Findings &findings, const Findings &page)
{
    // What was measured is reported even when something cannot be written.
    std::string trouble;
    // Each file has its own try, so one that fails leaves its message in trouble and the next is
    // still written.
    for (const auto &[kind, file] : outputs) {
        try {
            file.write(kind->make(kind->needs_readings ? page : findings));
        } catch (const std::exception &error) {
            trouble += fmt::format("racelab: {}\n", error.what());
        }
    }
    // The report is printed even after a file failed, but the paths of announced files follow only
    // when all were written. A failure to print joins the same text, so an empty return means that
    // everything succeeded.
    try {
        print_out(report_text(findings, report_width()));
        if (trouble.empty())
            for (const auto &[kind, file] : outputs)
                if (kind->announced)
                    print_out(fmt::format("\nThe report: {}\n",
                                          std::filesystem::absolute(file.path()).string()));
    } catch (const std::exception &error) {
        trouble += fmt::format("racelab: {}\n", error.what());
    }
    return trouble;
}

std::string failed_runs(const Results &results)
{
    std::string failures;
    for (const Run &run : results.runs)
        if (!run.failure.empty()) {
            // The heading is added with the first failure, so the result stays empty when no run
            // failed.
            if (failures.empty())
                failures = "\nRuns that did not do what their build promises:\n";
            failures +=
                fmt::format("  {} run {} on {}: {}\n", terminal_safe(run.build->name), run.number,
                            plural(run.cpus, "CPU", "CPUs"), terminal_safe(run.failure));
        }
    return failures;
}

} // namespace racelab
