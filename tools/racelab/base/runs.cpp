/*
 * Takes a run's result from its last line, once the line count and the prefix both match the
 * build's.
 */
#include "base/runs.hpp"

#include "base/number.hpp"

namespace racelab {

std::optional<long long> value_printed(const Build &build, const Outcome &outcome)
{
    if (outcome.out_lines != build.lines_before + 1 ||
        !outcome.last_line.starts_with(build.result_prefix))
        return std::nullopt;
    return number_in<long long>(outcome.last_line.substr(build.result_prefix.size()));
}

} // namespace racelab
