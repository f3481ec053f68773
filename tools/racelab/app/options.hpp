// The lab's command line: its options, each declared once, the forms it
// takes, its synopsis, and the values its options hold, read and checked.
#pragma once

#include "base/build.hpp"
#include "base/errors.hpp"
#include "base/runs.hpp"

#include <CLI/CLI.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace racelab {

// What racelab does, in one sentence: the head of --help and of the man page.
inline constexpr const char *lab_summary =
    "Runs the shared-variable demos many times, on chosen numbers of CPUs, and shows what "
    "sharing one variable did to their results.";

// The options as the command line gave them, each declared once in
// declare_options with the placeholder its synopsis shows.
struct Options {
    std::string runs, budget = "0.25", timeout = "60", cpus = "1,2,all", only, bin, size, witness,
                      force, from;
    std::string schedule;                       // NAME=SCHED
    std::map<std::string, std::string> outputs; // --json -> FILE
    std::vector<std::string> compare;           // the two records --compare reads
    bool force_ends = false;
};

void declare_options(CLI::App &app, Options &o);

// The forms of the command line: the option that chooses each (none for a
// run of the programs) and what else it accepts, each item a choice of
// options. The synopsis is made from this table, and any other option is
// refused, so that nothing given is silently ignored.
struct Form {
    const char *lead; // nullptr: a run of the programs
    std::vector<std::vector<std::string>> items;

    std::string name() const
    {
        return lead ? lead : "a run of the programs";
    }
    bool accepts(const std::string &option) const;
};
const std::vector<Form> &forms();

// The synopsis, made from the forms and the options as they are declared.
std::string synopsis(const CLI::App &app);
// Whether the synopsis shows an option's placeholder: where it has one, and
// its value may not be left out or it leads its form. One whose value may be
// left out (--force after --schedule) is shown bare beside another form's
// lead.
bool placeholder_shown(const CLI::Option &option, bool lead);

// --help begins with the synopsis instead of CLI11's own usage line.
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App *app, std::string) const override
    {
        return synopsis(*app);
    }
    // An option of two values shows them as its placeholder names them
    // ("A.json B.json"), without CLI11's count after it.
    std::string make_option_opts(const CLI::Option *option) const override
    {
        std::string text = CLI::Formatter::make_option_opts(option);
        if (const std::string count = " x 2"; text.ends_with(count))
            text.erase(text.size() - count.size());
        return text;
    }
    // The lab's summary and each option's description broken between words
    // to end by column 80 (CLI11 indents an option's later lines under its
    // first).
    std::string make_description(const CLI::App *app) const override;
    std::string make_option_desc(const CLI::Option *option) const override;
};

// What the command line held that is no option, with the nearest option
// when it looks like a slip of the fingers.
UsageError unexpected(const CLI::App &app, const std::string &word);

// The form the command line chose, every option it gave checked against it.
const Form &chosen_form(const CLI::App &app);

// The builds --only names (all of them without it), in the order of their
// experiments; each must be a program that can be run.
std::vector<const Build *> chosen_builds(const std::vector<Build> &builds,
                                         const std::optional<std::string> &only);

// Refuses (UsageError) an output option given an empty name: no output is
// the option left out, never an empty name.
void check_output_names(const CLI::App &app, const Options &o);

// Refuses (UsageError) two outputs that name one file, and an output that
// would replace what the lab reads or runs: a manifest or a program in
// `bin`, or racelab itself.
void check_outputs_apart(const Options &o, const std::vector<Build> &builds);

// "NAME=VALUE" of --witness and --force: the build of that name, with its
// file and workers, and the value. Throws UsageError naming the option.
struct BuildValue {
    const Build *build = nullptr;
    long long value = 0;
};
BuildValue build_value(const char *option, const std::vector<Build> &builds,
                       const std::string &request);

// "NAME=TEXT", TEXT being `what`: the build of that name, checked as
// build_value checks it, and the text. Throws UsageError naming the option.
struct BuildText {
    const Build *build = nullptr;
    std::string text;
};
BuildText build_text(const char *option, const std::vector<Build> &builds,
                     const std::string &request, const char *what);

// How the runs are chosen, from the options of a run, for a process that
// may use `allowed` CPUs.
Settings run_settings(const CLI::App &app, const Options &o, std::size_t allowed);

} // namespace racelab
