// The unit tests' one way to a built program: a build of a folder of
// programs and their manifests (SHIPPED_BIN, the demo's), each folder read
// once.
#pragma once

#include "base/build.hpp"
#include "lab/builds.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace racelab {

inline const Build &build_in(const char *dir, const std::string &name)
{
    static std::map<std::string, std::vector<Build>> read;
    auto [at, fresh] = read.try_emplace(dir);
    if (fresh)
        at->second = read_builds(dir);
    for (const Build &build : at->second)
        if (build.name == name)
            return build;
    throw std::runtime_error(name + " is not in " + dir);
}

} // namespace racelab
