// Checks that a size is what it says: for each build named, at the size
// given, the model either refuses the size, in words that match the
// pattern given, or takes it; where it takes it, each worker run alone
// from the start must make exactly the additions the size's label names,
// counted here from the steps it takes (each addition is one write of the
// result: a store, a read-modify-write, or a compare-and-swap that took).
//
//   check_size_labels BIN_DIR SIZE NAME[=REFUSAL]...
//
// NAME alone: the model reads the build at SIZE. NAME=REFUSAL: it refuses
// it, with a message holding REFUSAL.
#include "base/errors.hpp"
#include "checks.hpp"
#include "lab/builds.hpp"
#include "lab/run.hpp"
#include "model/drive.hpp"
#include "model/model.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using checks::check;
using namespace racelab;

unsigned writes_of_result(const Image &image, const Size &size, std::size_t worker)
{
    const std::string result = image.build().result_variable;
    unsigned writes = 0;
    for (const Step &step : solo(image, size, worker, 0)) {
        if (step.writes() && step.variable == result)
            writes++;
    }
    return writes;
}

void check_build(const Build &build, const std::string &size_text, const std::string &refusal)
{
    const Image image(build, run_tool);
    const Size size = parse_size(build, size_text);
    const std::string label = fmt::format("{} at {}", build.name, size_phrase(build, size));
    std::string refused;
    try {
        check_description(image);
        argue(image, size);
    } catch (const UsageError &error) {
        refused = error.what();
    } catch (const InputError &error) {
        refused = error.what();
    }
    if (!refusal.empty()) {
        check(refused.find(refusal) != std::string::npos,
              fmt::format("{}: refused with \"{}\" (the model says: \"{}\")", label, refusal,
                          refused.empty() ? "nothing: it took the size" : refused));
        return;
    }
    // A size that is no whole number of the loop's passes is refused as
    // such (a compiler may test the count on one pass of two): never taken
    // under a label its workers do not make.
    const bool not_whole_passes =
        refused.find("give the additions as a multiple of") != std::string::npos;
    check(refused.empty() || not_whole_passes,
          fmt::format("{}: taken ({})", label, refused.empty() ? "" : refused));
    if (!refused.empty() || !size.iterations)
        return;
    for (std::size_t worker = 0; worker < size.counts[0]; worker++) {
        const unsigned made = writes_of_result(image, size, worker);
        check(made == *size.iterations,
              fmt::format("{}: worker {} alone makes {} additions", label, worker, made));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: check_size_labels BIN_DIR SIZE NAME[=REFUSAL]...\n");
        return 2;
    }
    const auto builds = read_builds(argv[1]);
    for (int i = 3; i < argc; i++) {
        const std::string item = argv[i];
        const std::size_t equals = item.find('=');
        const std::string name = item.substr(0, equals);
        const auto build = std::find_if(builds.begin(), builds.end(),
                                        [&](const Build &b) { return b.name == name; });
        if (build == builds.end()) {
            check(false, fmt::format("{}: a build of {}", name, argv[1]));
            continue;
        }
        check_build(*build, argv[2], equals == std::string::npos ? "" : item.substr(equals + 1));
    }
    return checks::verdict();
}
