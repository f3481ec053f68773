// The exhaustive search of every order of the workers' steps.
#pragma once

#include "model/model.hpp"

#include <cstddef>

namespace racelab {

// Every state reachable by some order of steps, each counted once; workers
// of a kind in the same local state count once. Fills in the allowed final
// values, a witness for each, and the states counted; false, with
// `model.budget_ran_out`, where more than `budget` states were reached.
// Throws ModelInterrupted when an interrupt came.
bool search(const Image &image, const Size &size, std::size_t budget, Model &model);

} // namespace racelab
