// Checks the outcome model's JSON against the programs it describes: every
// witness is replayed from the start and must reach its value, an
// exhaustive model has a witness for every allowed value, each written in
// the notation of --schedule is that witness, and the bounds hold every
// allowed value.
//
//   check_model BIN_DIR MODELS_JSON [CHECK...]
//
// CHECK:
//   NAME=V1,V2,...  NAME's allowed values are exactly these
//   NAME=exact      NAME allows only the total of every addition at its size
//   NAME=lossy      NAME allows a total below that, with a witness for it
//   NAME=ends       NAME's witnesses reach both ends of its bounds
//   NAME=set:RANGES NAME's set is exact and is RANGES ("-49..50", "0..2,5")
//   NAME=holds:V,.. NAME claims no one value, and its bounds hold each V
//   sizes           (alone) only print each model's size, one line each: NAME A B
#include "base/build.hpp"
#include "checks.hpp"
#include "lab/builds.hpp"
#include "lab/run.hpp"
#include "model/drive.hpp"
#include "model/model.hpp"
#include "model/notation.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

using json = nlohmann::json;
using checks::check;

racelab::Size size_of(const racelab::Build &build, const json &size)
{
    racelab::Size s = racelab::full_size(build);
    if (size.contains("workers")) {
        s.counts = {size.at("workers").get<unsigned>()};
        s.iterations = size.at("additions").get<unsigned>();
    } else {
        s.counts = {size.at("producers").get<unsigned>(), size.at("consumers").get<unsigned>()};
    }
    return s;
}

// The total of every addition: worker i adds i, once per iteration.
long long every_addition(const racelab::Size &size)
{
    const long long n = size.counts.at(0);
    return static_cast<long long>(size.iterations.value_or(0)) * n * (n - 1) / 2;
}

std::set<long long> expanded(const json &ranges)
{
    std::set<long long> values;
    for (const auto &r : ranges)
        for (long long v = r[0]; v <= r[1].get<long long>(); v++)
            values.insert(v);
    return values;
}

// The chains of updates, worked out beside the search, against what it
// found: an exact set must be the search's, and otherwise every value shown
// reachable must be reachable and every value ruled out never found.
void check_chains(const std::string &name, const json &model)
{
    const json &chains = model.at("chains");
    if (!chains.contains("exact"))
        return;
    const auto allowed = model.at("allowed").get<std::set<long long>>();
    const auto shown = expanded(chains.at("ranges"));
    if (chains.at("exact") == true)
        check(shown == allowed,
              name + ": the chains' exact set is the search's, " + chains.at("ranges").dump());
    for (long long v : shown)
        check(allowed.count(v) != 0,
              name + ": the chains reach " + std::to_string(v) + ", which the search does not");
    for (const auto &e : chains.at("excluded"))
        for (long long v = e.at("values")[0]; v <= e.at("values")[1].get<long long>(); v++)
            check(allowed.count(v) == 0,
                  name + ": the chains rule out " + std::to_string(v) + ", which the search finds");
}

// One CHECK of the command line on the model of its build.
void check_request(const std::string &name, const std::string &what, const json &model,
                   const racelab::Build &build)
{
    const long long total = every_addition(size_of(build, model.at("size")));
    const long long low = model.at("bounds")[0], high = model.at("bounds")[1];
    if (what == "exact") {
        check(low == total && high == total, name + ": allows only " + std::to_string(total) +
                                                 ", bounds " + model.at("bounds").dump());
    } else if (what == "lossy") {
        bool witnessed = false;
        for (const auto &[value, schedule] : model.at("witnesses").items())
            witnessed = witnessed || std::stoll(value) < total;
        check(low < total && witnessed,
              name + ": a total below " + std::to_string(total) + " is allowed and witnessed");
    } else if (what.starts_with("set:")) {
        json expected = json::array();
        std::istringstream ranges(what.substr(4));
        for (std::string r; std::getline(ranges, r, ',');) {
            const auto dots = r.find("..", 1);
            expected.push_back({std::stoll(r.substr(0, dots)),
                                std::stoll(dots == std::string::npos ? r : r.substr(dots + 2))});
        }
        check(model.at("set").at("exact") == true && model.at("set").at("ranges") == expected,
              name + ": the exact set is " + expected.dump() + ", got " + model.at("set").dump());
    } else if (what.starts_with("holds:")) {
        std::istringstream values(what.substr(6));
        for (std::string v; std::getline(values, v, ',');)
            check(std::stoll(v) >= low && std::stoll(v) <= high,
                  name + ": the bounds " + model.at("bounds").dump() + " hold " + v);
        check(low < high,
              name + ": no exact value is claimed, bounds " + model.at("bounds").dump());
    } else if (what == "ends") {
        check(model.at("witnesses").contains(std::to_string(low)) &&
                  model.at("witnesses").contains(std::to_string(high)),
              name + ": witnesses for both ends of " + model.at("bounds").dump());
    } else {
        json expected = json::array();
        std::istringstream values(what);
        for (std::string v; std::getline(values, v, ',');)
            expected.push_back(std::stoll(v));
        check(model.at("exhaustive") == true && model.at("allowed") == expected,
              name + ": allows exactly " + expected.dump() + ", got " +
                  model.value("allowed", json()).dump());
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: check_model BIN_DIR MODELS_JSON [CHECK...]\n");
        return 2;
    }
    const auto builds = racelab::read_builds(argv[1]);
    const auto record = json::parse(std::ifstream(argv[2]));
    check(record.at("schema") == 2, "schema version 2");
    std::map<std::string, json> models;
    for (const auto &model : record.at("models"))
        models[model.at("build")] = model;
    if (argc == 4 && std::string(argv[3]) == "sizes") {
        for (const auto &[name, model] : models) {
            const json &s = model.at("size");
            const bool loops = s.contains("workers");
            std::printf("%s %u %u\n", name.c_str(),
                        s.at(loops ? "workers" : "producers").get<unsigned>(),
                        s.at(loops ? "additions" : "consumers").get<unsigned>());
        }
        return EXIT_SUCCESS;
    }

    for (const auto &[name, model] : models) {
        const auto build = std::find_if(builds.begin(), builds.end(),
                                        [&](const racelab::Build &b) { return b.name == name; });
        if (build == builds.end()) {
            check(false, "a model of an unknown build " + name);
            continue;
        }
        const racelab::Image image(*build, racelab::run_tool);
        const racelab::Size size = size_of(*build, model.at("size"));
        const long long low = model.at("bounds")[0], high = model.at("bounds")[1];
        for (const auto &[value, schedule] : model.at("witnesses").items()) {
            racelab::Schedule steps;
            for (const auto &pair : schedule)
                steps.emplace_back(pair[0].get<std::size_t>(), pair[1].get<std::size_t>());
            const auto reached = racelab::replay(image, size, steps);
            check(reached && *reached == std::stoll(value),
                  name + ": the witness of " + value + " replays to " +
                      (reached ? std::to_string(*reached) : "no end"));
            check(std::stoll(value) >= low && std::stoll(value) <= high,
                  name + ": " + value + " lies within the bounds");
            // The same schedule in the notation of --schedule, read back and
            // followed, is the witness step for step.
            const std::string text = model.at("schedules").at(value).get<std::string>();
            const auto followed = racelab::follow(image, size, racelab::TypedSchedule::parse(text));
            check(followed.complete == steps && followed.value == std::stoll(value),
                  name + ": the schedule \"" + text.substr(0, 80) + "\" is the witness of " +
                      value);
        }
        if (model.at("exhaustive") == true)
            check_chains(name, model);
        if (model.at("exhaustive") == true) {
            for (const auto &value : model.at("allowed"))
                check(model.at("witnesses").contains(value.dump()),
                      name + ": a witness for the allowed value " + value.dump());
            check(model.at("allowed").front() == low && model.at("allowed").back() == high,
                  name + ": the bounds are the lowest and highest allowed values");
        }
    }

    for (int i = 3; i < argc; i++) {
        const std::string request = argv[i];
        const auto equals = request.find('=');
        const std::string name = request.substr(0, equals), what = request.substr(equals + 1);
        if (!models.contains(name)) {
            check(false, "no model of " + name);
            continue;
        }
        const json &model = models.at(name);
        const auto build = std::find_if(builds.begin(), builds.end(),
                                        [&](const racelab::Build &b) { return b.name == name; });
        check_request(name, what, model, *build);
    }
    return checks::verdict();
}
