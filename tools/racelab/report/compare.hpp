// Two saved sessions side by side: what racelab --compare reads of each JSON
// record, and the table it makes of them.
#pragma once

#include "base/stats.hpp"
#include "report/machine_info.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace racelab {

// A summary of a saved record, as far as a comparison needs it.
struct SavedSummary {
    std::string program;
    unsigned cpus = 0;
    std::size_t runs = 0;
    std::optional<long long> median;
    std::optional<double> lost_median;
    std::optional<Interval> lost_interval;
    std::optional<std::size_t> exact_runs;
    std::optional<Interval> exact_interval;
};

// What a JSON record the lab wrote says of where it was made and what the
// runs of each program on each CPU count showed.
struct SavedRecord {
    std::filesystem::path file;
    MachineInfo machine;
    std::vector<SavedSummary> summaries;
};

// A file that is no record the lab wrote, or one of a schema it does not
// know: said in one line, as bad input.
struct RecordError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The schema, the machine and the summaries of the record in `file`; throws
// RecordError where it cannot be read, is not JSON, is not the lab's record
// of runs or is of another schema.
SavedRecord read_saved_record(const std::filesystem::path &file);

// The machines of A and B, then for each program and CPU count in both
// the two medians, the total lost and the exact runs with their intervals
// and whether they differ beyond them, and what is only in one of the two.
std::string comparison_text(const SavedRecord &a, const SavedRecord &b);

} // namespace racelab
