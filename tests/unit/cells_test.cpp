// The cells the lab's views share, on the text that is hardest to show: bytes
// that are not UTF-8, control characters and markup; and the one reader of
// numbers, on what is almost a number.
#include "base/number.hpp"
#include "report/cells.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(Escaped, KeepsEveryWellFormedCharacterAndReplacesEveryOtherByte)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<b>\"a\" & 'b'</b>", "&lt;b&gt;&quot;a&quot; &amp; &#39;b&#39;&lt;/b&gt;"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
        {"sum \xFF\xFE", "sum " + fffd + fffd},
        {"\xC0\xAF", fffd + fffd},                       // an overlong "/"
        {"\xED\xA0\x80", fffd + fffd + fffd},            // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {"\xE2\x82", fffd + fffd},                       // cut short at the end
        {"a\x01"
         "b\x1B\x7F",
         "a" + fffd + "b" + fffd + fffd},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(racelab::escaped(text), expected) << text;
}

TEST(TerminalSafe, ShowsWhatWouldActOnTheTerminalAsText)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sum is: 42\n", "sum is: 42\n"},
        {"caf\xC3\xA9\t", "caf\xC3\xA9\t"},
        {"\x1B[2J", "\\x1b[2J"},
        {"a\rb", "a\\x0db"},
        {"\xC2\x9B"
         "31m",
         "\\xc2\\x9b31m"}, // a C1 control sequence introducer
        {"\xFF\xFE", "\\xff\\xfe"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(racelab::terminal_safe(text), expected) << text;
}

TEST(FittedLines, BreaksOnlyWhatIsTooWideAndKeepsEachLinesIndent)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"short\n  also short\n", "short\n  also short\n"},
        {"one two three four five six seven\n", "one two three four five six\n    seven\n"},
        {"  bounds: 0..6 (sound: one line of stores)\n",
         "  bounds: 0..6 (sound: one\n      line of stores)\n"},
        {"a-word-wider-than-the-width-itself and more\n",
         "a-word-wider-than-the-width-itself\n    and more\n"},
        {"no line end at the end of the text", "no line end at the end of the\n    text"},
        {"\n\nblank lines stay\n", "\n\nblank lines stay\n"},
        // Too deep to break under itself: left whole rather than a word a line.
        {"                one two three four\n", "                one two three four\n"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(racelab::fitted_lines(text, 30), expected) << text;
}

TEST(HangingText, BeginsAfterItsFirstPartAndGoesOnUnderIt)
{
    EXPECT_EQ(racelab::hanging_text("  cmd  ", "one two three four five six", 30),
              "  cmd  one two three four five\n       six\n");
    // Where the first part leaves fewer than 20 columns, 20 of text all the same.
    EXPECT_EQ(racelab::hanging_text("a first part wider", "one two three four five", 24),
              "a first part widerone two three four\n                  five\n");
    EXPECT_EQ(racelab::hanging_text("x ", "", 80), "");
}

TEST(Cells, CountsAndShares)
{
    EXPECT_EQ(racelab::plural(1u, "run", "runs"), "1 run");
    EXPECT_EQ(racelab::plural(0u, "run", "runs"), "0 runs");
    EXPECT_EQ(racelab::plural(2.0, "run", "runs"), "2 runs");
    EXPECT_EQ(racelab::percent_interval({0.721, 0.7305}), "[72.1%, 73.0%]");
}

TEST(ReadNumber, TakesOnlyTheWholeText)
{
    EXPECT_EQ(racelab::number_in<unsigned>("12"), 12u);
    EXPECT_EQ(racelab::number_in<long long>("-5"), -5);
    for (const char *text : {"", "12x", "2.5", " 1", "-1", "abc"})
        EXPECT_FALSE(racelab::number_in<unsigned>(text)) << text;
    const auto large = racelab::read_number<unsigned>("99999999999");
    EXPECT_FALSE(large.value);
    EXPECT_TRUE(large.out_of_range);
    EXPECT_FALSE(racelab::read_number<unsigned>("9x").out_of_range);
}

} // namespace
