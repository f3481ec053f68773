// The modes of the command line, one a form (app/options.hpp), each in a
// file of its own: the options are parsed and checked, the builds read,
// and one of these does the rest and returns the exit status
// (app/status.hpp). What they throw is given its status in main: bad input
// (UsageError) 2, a report not written (WriteError) 1, anything else the
// lab's own failure, 4.
#pragma once

#include "app/options.hpp"
#include "base/build.hpp"
#include "base/runs.hpp"
#include "model/model.hpp"
#include "report/outputs.hpp"
#include "report/views.hpp"

#include <fmt/core.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace racelab {

// A run of the programs: every output checked before the first run, the
// runs, and what they showed.
int measure_mode(const CLI::App &app, const Options &o, const std::vector<const Build *> &chosen);
// --model: what each build's machine code allows, side by side.
int model_mode(const Options &o, const std::vector<const Build *> &chosen);
// --witness NAME=VALUE: a schedule that ends with VALUE; exit 1 when the
// model rules VALUE out, 3 when it cannot tell.
int witness_mode(const std::vector<Build> &builds, const std::string &request,
                 const std::string &size_text);
// --force NAME=VALUE: the built program made to follow the full-size
// schedule that ends with VALUE (app/force_mode.cpp).
int force_mode(const std::vector<Build> &builds, const std::string &request);
// --schedule NAME=SCHED: the model follows a schedule in the notation
// (model/notation.hpp) and prints the line the program would print; with
// `forced`, the real program follows it too, as under --force.
int schedule_mode(const std::vector<Build> &builds, const std::string &request,
                  const std::string &size_text, bool forced);
// The built program made to follow `schedule` at `size`, which the model
// says ends with `value`: what it printed, and whether that is the value
// (app/force_mode.cpp). The status is --force's.
int force_and_tell(const Image &image, const Size &size, const Schedule &schedule, long long value);
// --compare A.json B.json: two saved sessions side by side; exit 2 where
// either is no record of runs the lab wrote, or of a schema it does not know.
int compare_mode(const std::vector<std::string> &files);
// --explain: the instructions behind each result.
int explain_mode(const std::vector<const Build *> &chosen);
// --from FILE: the report and outputs of the runs a record saved, running
// nothing (app/mode_from.cpp).
int from_mode(const Options &o);

using Output = std::pair<const OutputKind *, OutputFile>; // a file asked for, and its kind

// Every output the options name, each checked before anything is done.
std::vector<Output> outputs_asked(const Options &o);

// The width the report may use: the terminal's, or COLUMNS, or a layout
// that fits 100 columns; never below 80, which every terminal has.
std::size_t report_width();

// Each output, made from `findings` or, for a kind that shows the readings,
// from `page`; then the report on standard output, and the path of the file
// to open next. What could not be written, as lines for standard error.
std::string show(const std::vector<Output> &outputs, const Findings &findings,
                 const Findings &page);

// The runs that did not do what their build promises, as lines for
// standard error; empty where none.
std::string failed_runs(const Results &results);

// Writes to standard output, which must take all of it: a report that could
// not be written is a failure.
void print_out(const std::string &text);

// The columns of the terminal that descriptor `fd` is; none where it is no
// terminal.
std::optional<std::size_t> terminal_columns(int fd);

// Writes to standard error. What cannot be written there is lost, never a
// failure of its own: a closed or full standard error leaves the exit status
// to what was being told.
template <typename... Args> void say(fmt::format_string<Args...> format, Args &&...args) noexcept
{
    try {
        const std::string text = fmt::format(format, std::forward<Args>(args)...);
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
    }
}

} // namespace racelab
