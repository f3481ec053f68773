// Checks the argument alone (what the lab argues beside every run) of one
// build at one size: its bounds must be exactly the ones given, and exact
// only where they are one value.
//
//   check_argument BIN_DIR NAME SIZE LOW HIGH
//
// SIZE: "full", or A,B as --size takes it.
#include "base/build.hpp"
#include "checks.hpp"
#include "lab/builds.hpp"
#include "lab/run.hpp"
#include "model/model.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: check_argument BIN_DIR NAME SIZE LOW HIGH\n");
        return 2;
    }
    const auto builds = racelab::read_builds(argv[1]);
    const auto build = std::find_if(builds.begin(), builds.end(),
                                    [&](const racelab::Build &b) { return b.name == argv[2]; });
    if (build == builds.end()) {
        std::fprintf(stderr, "check_argument: no build %s\n", argv[2]);
        return 2;
    }
    racelab::Size size = racelab::full_size(*build);
    if (std::string(argv[3]) != "full") {
        const std::string both = argv[3];
        const auto comma = both.find(',');
        const unsigned a = static_cast<unsigned>(std::stoul(both.substr(0, comma)));
        const unsigned b = static_cast<unsigned>(std::stoul(both.substr(comma + 1)));
        if (size.iterations)
            size = racelab::Size{{a}, b};
        else
            size.counts = {a, b};
    }
    const long long low = std::stoll(argv[4]), high = std::stoll(argv[5]);
    const racelab::Image image(*build, racelab::run_tool);
    const racelab::Model model = racelab::argue(image, size);
    const racelab::ValueSet &set = model.values;
    checks::check(set.bounds.first == low && set.bounds.second == high,
                  std::string(argv[2]) + ": bounds " + std::to_string(set.bounds.first) + ".." +
                      std::to_string(set.bounds.second) + " (" + set.bounds_why + ")");
    checks::check(set.one_value() == (low == high),
                  std::string(argv[2]) + (set.one_value() ? ": exact" : ": not exact"));
    return checks::verdict();
}
