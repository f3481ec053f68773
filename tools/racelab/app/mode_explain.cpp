// --explain: runs nothing, and shows the instructions behind each result.
#include "app/modes.hpp"
#include "app/status.hpp"
#include "lab/run.hpp"
#include "report/explain.hpp"

namespace racelab {

int explain_mode(const std::vector<const Build *> &chosen)
{
    print_out(explain_text(chosen, run_tool));
    return status_done;
}

} // namespace racelab
