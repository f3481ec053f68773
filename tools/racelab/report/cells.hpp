// The small pieces of text every view is made of, each written once: a share
// as a percentage, an interval, and text made safe for the page, the SVG file
// and the terminal. A count with its noun is base/words.hpp's, included here
// for every view.
#pragma once

#include "base/words.hpp"

#include "base/stats.hpp"

#include <fmt/core.h>

#include <cstddef>
#include <optional>
#include <string>

namespace racelab {

// 0.726 -> "72.6%".
std::string percent(double share);
// A share's interval: "[72.1%, 73.0%]".
std::string percent_interval(const Interval &interval);

// The text as lines of at most `width` columns, broken between words.
std::string wrapped_text(const std::string &text, std::size_t width);
// `first`, then `text` broken between words, its later lines begun under
// where it began: lines of at most `width` columns, or of 20 columns of text
// where `first` leaves fewer.
std::string hanging_text(const std::string &first, const std::string &text, std::size_t width);
// Each line of `text` wider than `width` broken between words, its later
// lines indented four columns more than its first: lines shown at a terminal
// that keep their shape.
std::string fitted_lines(const std::string &text, std::size_t width);

// Every view shows the rule of three's bound on a build's failure rate only
// where it says much: from this many runs on, not 60% after 5 runs.
inline constexpr std::size_t failure_bound_shown_from = 30;
inline constexpr double useful_failure_bound = 3.0 / failure_bound_shown_from;
// `bound` where it is useful, else none.
std::optional<double> useful_failure_rate_bound(const std::optional<double> &bound);

// Text for HTML and for XML 1.0 (the SVG file, and the SVG inline in the
// page), as text or as an attribute's value: the markup characters escaped,
// and what neither may hold (a byte that is not UTF-8, a control character
// other than tab and line breaks) replaced by U+FFFD.
std::string escaped(const std::string &text);

// Text as the JSON record holds it: each byte that is not UTF-8 replaced by
// U+FFFD, for the files whose readers expect UTF-8 (CSV, Markdown).
std::string valid_utf8(const std::string &text);

// Text for a terminal: a byte that would start an escape sequence or move
// the cursor (a control character other than a tab or a line break, or a
// byte that is not UTF-8) shown as \xNN instead.
std::string terminal_safe(const std::string &text);

} // namespace racelab
