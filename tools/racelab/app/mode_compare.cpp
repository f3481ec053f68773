// --compare: two saved sessions side by side, read from their JSON records.
#include "app/modes.hpp"
#include "app/status.hpp"
#include "report/compare.hpp"

namespace racelab {

int compare_mode(const std::vector<std::string> &files)
{
    try {
        const SavedRecord a = read_saved_record(files.at(0));
        const SavedRecord b = read_saved_record(files.at(1));
        print_out(comparison_text(a, b));
        return status_done;
    } catch (const RecordError &error) {
        // A file given is wrong, not the command line: one line, without
        // the synopsis.
        say("racelab: {}\n", error.what());
        return status_bad_input;
    }
}

} // namespace racelab
