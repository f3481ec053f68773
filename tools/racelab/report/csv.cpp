// Every run as a row of CSV (RFC 4180), for a spreadsheet or a script.
#include "report/cells.hpp"
#include "report/fields.hpp"
#include "report/views.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace racelab {

namespace {

// A field quoted where it holds what would end it (a comma, a quote, a line
// break), its quotes doubled.
std::string csv_field(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A value of the JSON record's fields as a cell: null is empty, text is
// itself, a number or a flag as the JSON record writes it.
std::string cell_of(const nlohmann::ordered_json &value)
{
    if (value.is_null())
        return "";
    if (value.is_string())
        return csv_field(valid_utf8(value.get<std::string>()));
    return value.dump();
}

std::string record_line(const std::vector<std::string> &cells)
{
    std::string line;
    for (const std::string &cell : cells)
        line += (line.empty() ? "" : ",") + cell;
    return line + "\r\n";
}

} // namespace

// The columns are the JSON record's fields of a run, in its order, then
// verdict ("ok" or "failed", why in failure) and partial, true on every row
// of an interrupted session.
std::string csv_text(const Findings &findings)
{
    const Results &results = findings.results;
    std::vector<std::string> header;
    for (const auto &field : run_fields())
        header.push_back(field.name);
    header.insert(header.end(), {"verdict", "partial"});
    std::string text = record_line(header);
    const std::string partial = results.interrupted_by != 0 ? "true" : "false";
    for (const Run &run : results.runs) {
        std::vector<std::string> cells;
        for (const auto &field : run_fields())
            cells.push_back(cell_of(kept_value(field, run)));
        cells.insert(cells.end(), {run.failure.empty() ? "ok" : "failed", partial});
        text += record_line(cells);
    }
    return text;
}

} // namespace racelab
