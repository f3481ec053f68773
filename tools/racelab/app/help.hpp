// The end of racelab --help: a few examples and the programs, made from the
// builds the manifests describe, so that they name what is there.
#pragma once

#include "base/build.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace racelab {

// The columns --help keeps to: every terminal has 80.
inline constexpr std::size_t help_width = 80;

// Examples of each form on one build that loses updates (or the first
// build), and the names of all of them; empty without builds.
std::string help_examples(const std::vector<Build> &builds);

} // namespace racelab
