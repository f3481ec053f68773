// Counted words, the same in every part of the lab: "1 run", "2 runs".
#pragma once

#include <fmt/core.h>

#include <string>

namespace racelab {

template <typename N> std::string plural(N n, const char *one, const char *many)
{
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

} // namespace racelab
