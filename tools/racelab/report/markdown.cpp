// The summary table as Markdown, every column whatever the terminal's width,
// for a page of notes or a pull request.
#include "report/cells.hpp"
#include "report/columns.hpp"
#include "report/views.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace racelab {

namespace {

// Text that reads as itself in a table's cell: the characters Markdown
// gives a meaning (emphasis, code, markup, the cell's end) escaped. An
// underscore within a word (x86_64) is none, and stays as it is; nor are
// brackets, where the page defines no link.
std::string markdown_safe(const std::string &text)
{
    constexpr std::string_view marked = "\\`*_<|~";
    const std::string valid = valid_utf8(text);
    const auto in_word = [&](std::size_t i) {
        return i < valid.size() && std::isalnum(static_cast<unsigned char>(valid[i]));
    };
    std::string out;
    for (std::size_t i = 0; i < valid.size(); i++) {
        const char c = valid[i];
        const bool inside_a_word = c == '_' && i > 0 && in_word(i - 1) && in_word(i + 1);
        if (marked.find(c) != std::string_view::npos && !inside_a_word)
            out += '\\';
        out += c;
    }
    return out;
}

std::string table_row(const std::vector<std::string> &cells)
{
    std::string row = "|";
    for (const std::string &cell : cells)
        row += " " + cell + " |";
    return row + "\n";
}

} // namespace

std::string markdown_text(const Findings &findings)
{
    const std::vector<Column> &table = summary_columns();
    const std::vector<bool> shown(table.size(), true);
    std::vector<std::string> headers, rule;
    for (std::size_t c = 0; c < table.size(); c++) {
        headers.push_back(markdown_safe(column_header(c, shown)));
        rule.push_back(table[c].left ? ":---" : "---:");
    }
    std::string text = table_row(headers) + table_row(rule);
    for (const Summary &s : findings.summaries) {
        std::vector<std::string> cells;
        for (const Column &column : table)
            cells.push_back(markdown_safe(column.cell(findings.results, s)));
        text += table_row(cells);
    }
    const auto &all = findings.summaries;
    if (std::any_of(all.begin(), all.end(), [](const Summary &s) { return s.build->emulated(); }))
        text += "\n" + markdown_safe(emulator_note(all)) + "\n";
    if (findings.results.interrupted_by != 0)
        text += "\n" + markdown_safe(interrupted_note(findings.results)) + "\n";
    return text;
}

} // namespace racelab
