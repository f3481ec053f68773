// The end of racelab --help: a few examples and the programs, made from the
// builds the manifests describe, so that they name what is there.
#pragma once

#include "base/build.hpp"

#include <string>
#include <vector>

namespace racelab {

// Examples of each form on one build that loses updates (or the first
// build), and the names of all of them; empty without builds.
std::string help_examples(const std::vector<Build> &builds);

} // namespace racelab
