// "1 step", "2 steps": the model's own, until the lab has one for all its
// views.
#pragma once

#include <fmt/core.h>

#include <cstddef>
#include <string>

namespace racelab::model {

inline std::string plural(std::size_t n, const char *one, const char *many)
{
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

} // namespace racelab::model
