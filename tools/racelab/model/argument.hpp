// The argument that bounds the final value at any size, where no search
// can go.
#pragma once

#include "model/model.hpp"

namespace racelab {

// The sound bounds of the final value at `size`, and why they hold; the run
// of the workers one after another, in creation order, is kept as a witness
// (`first` says when). Throws NoProgress for a worker that cannot finish.
void bound(const Image &image, const Size &size, Model &model,
           FirstWitness first = FirstWitness::beside);

} // namespace racelab
