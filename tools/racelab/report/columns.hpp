// The columns of the summary table, each defined once, for the report on
// the terminal and the Markdown table alike.
#pragma once

#include "base/runs.hpp"
#include "report/statistics.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace racelab {

// A column of the table. The narrower the report, the fewer columns: they
// are taken by rank, lowest first, while they fit, so that the counts a
// class reads a rare loss from stay when the intervals, the processor and
// the times do not fit. An interval is a column of its own beside its
// value, and the two headers read as one ("total" "lost (95%)"); where the
// interval is left out, its value's header says it all ("total lost").
struct Column {
    const char *header;
    bool left;
    unsigned rank;
    std::function<std::string(const Results &, const Summary &)> cell;
    const char *header_alone = nullptr; // where the next column is not shown
    const char *name = nullptr;         // in the line of what was left out, if not the header

    std::string left_out_name() const
    {
        return name ? name : header;
    }
};
const std::vector<Column> &summary_columns();

// The header of column `c`, as the columns shown make it read.
std::string column_header(std::size_t c, const std::vector<bool> &shown);

// What the emulated builds' times are of, for the line under a table that
// shows them.
std::string emulator_note(const std::vector<Summary> &all);

// Where the session was interrupted, what the views of it say: the signal,
// and how many runs had finished.
std::string interrupted_note(const Results &results);

} // namespace racelab
