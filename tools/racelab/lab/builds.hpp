// The builds beside the programs: the manifests their build wrote.
#pragma once

#include "base/build.hpp"
#include <filesystem>
#include <vector>

namespace racelab {

// Every build described in `dir`, checked field by field, in the order of
// their experiments; throws UsageError naming the file, the line and the
// field of the first bad value.
std::vector<Build> read_builds(const std::filesystem::path &dir);

} // namespace racelab
