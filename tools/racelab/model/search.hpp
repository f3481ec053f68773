// The exhaustive search of every order of the workers' steps.
#pragma once

#include "model/engines.hpp"

namespace racelab {

// Every state reachable by some order of steps, each counted once; workers
// of a kind in the same local state count once. Where it finishes, the
// set of every final value, a witness for each, and the states counted;
// otherwise no set, with `budget_ran_out`, where the budget's time passed
// or more than its states were reached first. Throws ModelInterrupted
// where the budget's token asks to stop.
Proved search(const Image &image, const Size &size, const SearchBudget &budget);

} // namespace racelab
