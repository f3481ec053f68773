// A stretch of the lab's values: of a set of final values, of what a type
// holds, of what an engine proves.
#pragma once

#include <utility>

namespace racelab {

// Values from .first to .second, both included.
using Range = std::pair<long long, long long>;

} // namespace racelab
