// The argument that bounds the final value at any size, where no search
// can go.
#pragma once

#include "model/engines.hpp"

namespace racelab {

// Whether the argument runs the workers one after another in creation
// order beside the paths it proves of each, and keeps that run as its
// first witness: a caller that has it already need not.
enum class FirstWitness { beside, none };

// The sound bounds of the final value at `size` (one value where none of
// the workers' changes is lost), and why they hold, with what each worker
// does over every path; the run of the workers one after another, in
// creation order, is kept as a witness (`first` says when). Throws
// NoProgress for a worker that cannot finish, and ModelInterrupted where
// `cancel` asks to stop.
Proved bound(const Image &image, const Size &size, FirstWitness first, const Cancellation &cancel);

} // namespace racelab
