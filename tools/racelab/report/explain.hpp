// What the lab says of a build's instructions: the worker's few instructions
// that make an addition, with the steps the outcome model takes at them, and
// what they show. --explain prints it; the page reads it from the Readings.
#pragma once

#include "base/build.hpp"
#include "machine/machine.hpp"

#include <string>
#include <vector>

namespace racelab {

// One build's explanation; throws std::runtime_error where its code cannot
// be read or its kind of code has no explanation.
std::string explanation(const Image &image);

// The explanation of each build, in turn: what --explain prints.
std::string explain_text(const std::vector<const Build *> &builds, const ToolRunner &run_tool);

} // namespace racelab
