// The exhaustive search of every order of the workers' steps.
#pragma once

#include "model/model.hpp"

namespace racelab {

// Every state reachable by some order of steps, each counted once; workers
// of a kind in the same local state count once. Fills in the allowed final
// values, a witness for each, and the states counted; false, with
// `model.budget_ran_out`, where the budget's time passed or more than its
// states were reached first. Throws ModelInterrupted when an interrupt came.
bool search(const Image &image, const Size &size, const SearchBudget &budget, Model &model);

} // namespace racelab
