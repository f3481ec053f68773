// Checks the race lab's CSV of a session against its JSON record of the same
// session: one row for each run, in the same order, every field of the run a
// column with the same value, read back as RFC 4180 says.
//
//   check_csv FILE.csv FILE.json
#include "checks.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;
using checks::check;
using Row = std::vector<std::string>;

std::string contents(const char *file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The records of RFC 4180 text, each ended by CRLF; a field in quotes may
// hold commas, line breaks and doubled quotes. Where the text is not such,
// `well_formed` is false.
std::vector<Row> records(const std::string &text, bool &well_formed)
{
    std::vector<Row> rows;
    Row row;
    std::string field;
    well_formed = true;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '"') {
            for (at++;; at++) {
                if (at >= text.size())
                    return well_formed = false, rows;
                if (text[at] == '"' && at + 1 < text.size() && text[at + 1] == '"')
                    field += '"', at++;
                else if (text[at] == '"')
                    break;
                else
                    field += text[at];
            }
            at++;
        } else {
            while (at < text.size() && text[at] != ',' && text[at] != '\r' && text[at] != '"' &&
                   text[at] != '\n')
                field += text[at++];
        }
        row.push_back(field);
        field.clear();
        if (text.compare(at, 2, "\r\n") == 0) {
            rows.push_back(row);
            row.clear();
            at += 2;
        } else if (at < text.size() && text[at] == ',') {
            at++;
        } else {
            return well_formed = false, rows;
        }
    }
    well_formed = well_formed && row.empty();
    return rows;
}

// A value of the JSON record as its cell must read: null or absent empty,
// text as it is, anything else as JSON writes it.
std::string cell_of(const json &run, const std::string &name)
{
    if (!run.contains(name) || run.at(name).is_null())
        return "";
    const json &value = run.at(name);
    return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: check_csv FILE.csv FILE.json\n");
        return 2;
    }
    bool well_formed = false;
    const std::vector<Row> rows = records(contents(argv[1]), well_formed);
    const json record = json::parse(contents(argv[2]));
    const json &runs = record.at("runs");
    check(well_formed, "the CSV is RFC 4180: quoted fields, records ended by CRLF");
    check(!rows.empty(), "the CSV has a header");
    if (rows.empty())
        return checks::verdict();
    const Row &header = rows.front();
    const Row leading = {"program", "processor", "cpus", "run", "value", "exit_status", "wall_ms"};
    check(header.size() >= leading.size() &&
              std::equal(leading.begin(), leading.end(), header.begin()),
          "the header begins with the run's fields: program, processor, cpus, run, value, "
          "exit_status, wall_ms");
    const auto column = [&](const std::string &name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) -
                                        header.begin());
    };
    for (const std::string name : {"verdict", "partial"})
        check(column(name) < header.size(), "a column " + name);
    bool every_field = true;
    for (const json &run : runs)
        for (const auto &[name, value] : run.items())
            every_field = every_field && column(name) < header.size();
    check(every_field, "every field a run of the JSON record has is a column");
    check(rows.size() - 1 == runs.size(),
          "a row for each of the JSON record's " + std::to_string(runs.size()) + " runs");
    bool same = rows.size() - 1 == runs.size(), sized = true;
    for (std::size_t i = 0; same && i < runs.size(); i++) {
        const Row &row = rows[i + 1];
        sized = sized && row.size() == header.size();
        if (!sized)
            break;
        for (std::size_t c = 0; c < header.size(); c++) {
            std::string expected = cell_of(runs[i], header[c]);
            if (header[c] == "verdict")
                expected = runs[i].contains("failure") ? "failed" : "ok";
            else if (header[c] == "partial")
                expected = record.at("partial").dump();
            if (row[c] != expected) {
                std::printf("run %zu, %s: \"%s\" in the CSV, \"%s\" in the JSON\n", i + 1,
                            header[c].c_str(), row[c].c_str(), expected.c_str());
                same = false;
            }
        }
    }
    check(sized, "every row has a field for each column");
    check(same, "each row holds its run's fields as the JSON record has them");
    return checks::verdict();
}
