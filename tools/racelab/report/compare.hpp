// Two saved sessions side by side: the table racelab --compare makes of two
// JSON records, each read as --from reads it.
#pragma once

#include "report/fields.hpp"

#include <string>

namespace racelab {

// A record read back, and the file it was read from, which the comparison
// names.
struct ComparedRecord {
    std::string file;
    SavedSession saved;
};

// The machines of A and B and which of them was interrupted, then for each
// program and CPU count in both the two medians, the total lost and the
// exact runs with their intervals and whether they differ beyond them, and
// what is only in one of the two.
// The summaries are made again from each record's runs by the statistics
// every view uses, as --from makes them: the statistics a record keeps are
// never read (of an older record's summaries, only what they say of its
// builds), so that a record whose summaries disagree with its runs cannot
// mislead.
std::string comparison_text(const ComparedRecord &a, const ComparedRecord &b);

} // namespace racelab
