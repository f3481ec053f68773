// Reading each build for the page: its instructions, its small model, the
// compiler that made it and the emulator it runs under, read once, before
// any view, so that the views only show them.
#pragma once

#include "base/build.hpp"
#include "lab/judge.hpp"
#include "model/limits.hpp"
#include "report/readings.hpp"

#include <cstddef>
#include <vector>

namespace racelab {

// The reading of each build, side by side, from its file in `read` where it
// was read already; the small model stops where `state_budget` runs out.
// With `force_ends`, each build that loses updates or counts what is left is
// then made to follow its full-size model's lowest and highest schedules
// (the count only its lowest), one build after another: the tracer must be
// the lab's only parent of a running program. Never throws for one build:
// what cannot be read or forced is said in its reading.
Readings readings_of(const std::vector<const Build *> &builds, const Images &read,
                     const SearchBudget &state_budget, bool force_ends = false);

} // namespace racelab
