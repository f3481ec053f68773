// --compare: two saved sessions side by side, read from their JSON records.
#include "app/modes.hpp"
#include "app/status.hpp"
#include "report/compare.hpp"

namespace racelab {

int compare_mode(const std::vector<std::string> &files)
{
    const ComparedRecord a{files.at(0), read_record_file(files.at(0))};
    const ComparedRecord b{files.at(1), read_record_file(files.at(1))};
    print_out(comparison_text(a, b));
    return status_done;
}

} // namespace racelab
