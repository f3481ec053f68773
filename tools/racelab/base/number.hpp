// A number read from text, whole: the one way the lab's command line and
// its views read one, so that "12x", "2.5" as a count, or "" is never taken
// for a number.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace racelab {

// What text held, when read as a number of type T.
template <typename T> struct NumberRead {
    std::optional<T> value;    // set when the text is a number of T, and nothing more
    bool out_of_range = false; // it is a number, too large or small for T
};

template <typename T> NumberRead<T> read_number(std::string_view text)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size())
        return {};
    if (error == std::errc::result_out_of_range)
        return {std::nullopt, true};
    return {value, false};
}

// The number the text is, or nothing when it is not one that fits T.
template <typename T> std::optional<T> number_in(std::string_view text)
{
    return read_number<T>(text).value;
}

} // namespace racelab
