// The pieces of text the views share.
#include "report/cells.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <functional>
#include <sstream>

namespace racelab {

// Formats shares and intervals, breaks text into lines and rewrites characters an output cannot
// hold, keeping no state between calls. hanging_text builds on wrapped_text with a reduced width,
// while fitted_lines has its own loop so that it can keep indents. escaped, valid_utf8 and
// terminal_safe share one walk, rewritten, which asks character_length where each UTF-8 character
// ends and passes the pieces to two callbacks. Widths count bytes, so a multi-byte character uses
// up more than one.
std::string percent(double share)
{
    return fmt::format("{:.1f}%", 100 * share);
}

std::string percent_interval(const Interval &interval)
{
    return fmt::format("[{}, {}]", percent(interval.first), percent(interval.second));
}

// Splitting on whitespace drops line breaks and repeated spaces in the input. Every line returned
// ends in a newline, and empty text gives an empty string.
std::string wrapped_text(const std::string &text, std::size_t width)
{
    std::string out, line;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // A word longer than the width is never cut: it gets a line of its own that runs over.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return line.empty() ? out : out + line + "\n";
}

std::string hanging_text(const std::string &first, const std::string &text, std::size_t width)
{
    const std::size_t at = first.size();
    // Comparing before subtracting keeps the unsigned difference from wrapping round. With 8 bytes
    // in `first`, a width of 80 leaves 72 for text, and a width of 25 falls back to 20.
    std::istringstream parts(wrapped_text(text, width > at + 20 ? width - at : 20));
    std::string out;
    for (std::string part; std::getline(parts, part);)
        out += (out.empty() ? first : std::string(at, ' ')) + part + "\n";
    return out;
}

std::string fitted_lines(const std::string &text, std::size_t width)
{
    std::istringstream lines(text);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        // A blank line has no such position, so the search gives npos and min turns it into the
        // line's own length.
        const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
        const std::string later_indent(indent + 4, ' ');
        // With an indent of 2, later lines start at 6, so below a width of 26 the line is left
        // whole.
        if (line.size() <= width || later_indent.size() + 20 > width) {
            out += line + "\n";
            continue;
        }
        std::istringstream words(line);
        std::string part(indent, ' ');
        // Counted because `part` already holds the indent and so cannot be tested for emptiness.
        std::size_t words_in_part = 0;
        for (std::string word; words >> word;) {
            if (words_in_part > 0 && part.size() + 1 + word.size() > width) {
                out += part + "\n";
                part = later_indent;
                words_in_part = 0;
            }
            part += (words_in_part++ > 0 ? " " : "") + word;
        }
        out += part + "\n";
    }
    // getline hides whether the last line ended in a newline, so the one added above is taken off
    // where the input had none. The empty check keeps size() - 1 from wrapping.
    return text.ends_with('\n') || out.empty() ? out : out.substr(0, out.size() - 1);
}

std::optional<double> useful_failure_rate_bound(const std::optional<double> &bound)
{
    // The limit is 3.0 / 30 = 0.1 and is itself accepted: 3 / 30 passes, 3 / 5 = 0.6 gives none.
    return bound && *bound <= useful_failure_bound ? bound : std::nullopt;
}

namespace {

// The length of the well-formed UTF-8 character at `at`, or 0 where the
// byte there starts none (RFC 3629: no overlong form, no surrogate, nothing
// above U+10FFFF).
std::size_t character_length(const std::string &text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // be a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test must come first: it keeps the reads of later bytes inside the text, and a
    // character cut off at the end counts as malformed.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; i++)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

bool control(unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

// Each character of `text` as `keep` says, each byte that starts none as
// `bad` says.
std::string rewritten(const std::string &text,
                      const std::function<void(std::string &, const std::string &)> &keep,
                      const std::function<void(std::string &, unsigned char)> &bad)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t length = character_length(text, at); length != 0) {
            keep(out, text.substr(at, length));
            at += length;
        } else {
            // Only one byte is skipped, so a good character after a broken one survives: E2 82 41
            // gives two bad bytes, then "A".
            bad(out, static_cast<unsigned char>(text[at++]));
        }
    }
    return out;
}

const char *const replacement = "\xEF\xBF\xBD"; // U+FFFD

} // namespace

std::string escaped(const std::string &text)
{
    const auto keep = [](std::string &out, const std::string &c) {
        // The first byte is enough, since the lead byte of a longer character is never ASCII.
        // Escaping twice would turn "&amp;" into "&amp;amp;".
        switch (c[0]) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += control(static_cast<unsigned char>(c[0])) ? std::string(replacement) : c;
        }
    };
    return rewritten(text, keep, [](std::string &out, unsigned char) { out += replacement; });
}

std::string valid_utf8(const std::string &text)
{
    return rewritten(
        text, [](std::string &out, const std::string &c) { out += c; },
        [](std::string &out, unsigned char) { out += replacement; });
}

std::string terminal_safe(const std::string &text)
{
    const auto shown = [](std::string &out, unsigned char c) {
        out += fmt::format("\\x{:02x}", c);
    };
    return rewritten(
        text,
        [&](std::string &out, const std::string &c) {
            const auto first = static_cast<unsigned char>(c[0]);
            // C1 controls (U+0080 to U+009F) act as escapes on some terminals.
            const bool c1 =
                c.size() == 2 && first == 0xC2 && static_cast<unsigned char>(c[1]) < 0xA0;
            // control lets a carriage return through, but here it would move the cursor back over
            // printed text. Each byte is shown separately, so U+009B becomes \xc2\x9b.
            if (control(first) || first == '\r' || c1)
                for (char byte : c)
                    shown(out, static_cast<unsigned char>(byte));
            else
                out += c;
        },
        shown);
}

} // namespace racelab
