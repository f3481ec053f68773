// Work done side by side on a thread of its own where one can be had, and
// otherwise where its result is asked for: a process or memory limit that
// leaves no room for another thread slows the lab down, never stops it.
#pragma once

#include <future>
#include <system_error>
#include <utility>

namespace racelab {

// As std::async(std::launch::async, work, arguments...), falling back to
// std::launch::deferred where the thread cannot be made.
template <typename Work, typename... Arguments> auto beside(Work &&work, Arguments &&...arguments)
{
    try {
        return std::async(std::launch::async, work, arguments...);
    } catch (const std::system_error &) {
        return std::async(std::launch::deferred, std::forward<Work>(work),
                          std::forward<Arguments>(arguments)...);
    }
}

} // namespace racelab
