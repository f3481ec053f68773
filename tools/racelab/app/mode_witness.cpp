// --witness NAME=VALUE: a schedule of NAME's workers that ends with VALUE.
#include "app/budgets.hpp"
#include "app/modes.hpp"
#include "lab/number.hpp"
#include "model/model.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace racelab {

int witness_mode(const std::vector<Build> &builds, const std::string &request,
                 const std::string &size_text)
{
    const auto equals = request.find('=');
    if (equals == std::string::npos)
        throw UsageError(fmt::format("--witness: \"{}\" is not NAME=VALUE", request));
    const std::string name = request.substr(0, equals), number = request.substr(equals + 1);
    const auto build =
        std::find_if(builds.begin(), builds.end(), [&](const Build &b) { return b.name == name; });
    if (build == builds.end())
        throw UsageError(fmt::format("--witness: no program named \"{}\"", name));
    if (!std::filesystem::is_regular_file(build->file))
        throw UsageError(fmt::format("{} is missing: `make` builds it", build->file.string()));
    const std::optional<long long> read = number_in<long long>(number);
    if (!read)
        throw UsageError(fmt::format("--witness: \"{}\" is not a number", number));
    const long long value = *read;
    if (build->worker_kinds.empty())
        throw UsageError(fmt::format("--witness: {} names no workers to model", name));
    const Image image(*build);
    const Size size = size_text.empty() ? small_size(image) : parse_size(*build, size_text);
    const Model model = explore(image, size, model_state_budget);
    const auto found = model.witnesses.find(value);
    if (found == model.witnesses.end()) {
        if (!model.allows(value))
            fmt::print(stderr, "racelab: {} at {}: {} is not allowed (allowed: {})\n", name,
                       racelab::size_text(*build, size), value, model.allowed_text());
        else
            fmt::print(stderr,
                       "racelab: {} at {}: {} lies within the bounds {}, but no schedule tried "
                       "reaches it, and the exact set at this size is not known\n",
                       name, racelab::size_text(*build, size), value, model.allowed_text());
        return 1;
    }
    print_out(fmt::format("{} at {}: a schedule that ends with {}\n\n", name,
                          racelab::size_text(*build, size), value) +
              witness_text(image, size, found->second));
    return 0;
}

} // namespace racelab
