// Checks the race lab's JSON record: it parses, describes the machine, and
// holds every run (runs x CPU counts x programs), each with all its fields.
//
//   check_json FILE PROGRAMS
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: check_json FILE PROGRAMS\n");
        return 2;
    }
    const auto record = nlohmann::json::parse(std::ifstream(argv[1]));
    const std::size_t programs = std::stoul(argv[2]);
    int failures = 0;
    const auto check = [&](bool ok, const std::string &what) {
        std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
        failures += ok ? 0 : 1;
    };

    check(record.at("machine").contains("cpus_allowed"), "describes the machine");
    const std::size_t expected = record.at("settings").at("runs").get<std::size_t>() *
                                 record.at("settings").at("cpus").size() * programs;
    const auto &runs = record.at("runs");
    check(runs.size() == expected,
          "holds every run: " + std::to_string(runs.size()) + " of " + std::to_string(expected));
    std::set<std::string> seen;
    bool complete = true;
    for (const auto &run : runs) {
        for (const char *field :
             {"program", "processor", "cpus", "run", "value", "exit_status", "wall_ms"})
            complete = complete && run.contains(field);
        seen.insert(run.value("program", ""));
    }
    check(complete, "every run has all its fields");
    check(seen.size() == programs, "every program is there");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
