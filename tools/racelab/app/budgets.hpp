// The most states a search of the outcome model visits before it stops and
// says so, for each use the command line makes of it.
#pragma once

#include <cstddef>

namespace racelab {

// --model and --witness: the search the reader asked for.
constexpr std::size_t model_state_budget = 500000;
// The page: the small model of each build, beside its runs.
constexpr std::size_t page_state_budget = 200000;

} // namespace racelab
