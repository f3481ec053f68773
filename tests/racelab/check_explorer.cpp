// Checks the page's explorer against the model: for each build named, at
// the size given, its walk of every state, each worker told apart, ends at
// exactly the final values of the model's exhaustive search, its start
// says they are all still possible, each state's set is what its moves
// lead to, and the graph read back from its text is the one written.
//
//   check_explorer BIN_DIR NAME=A,B...
#include "checks.hpp"
#include "lab/builds.hpp"
#include "lab/run.hpp"
#include "model/explorer.hpp"
#include "model/model.hpp"
#include "model/sizes.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

namespace {

using checks::check;

// A set as the lab writes it, "0..2, 5", read back.
std::set<long long> values_in(const std::string &text)
{
    std::set<long long> values;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(", ", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string range = text.substr(at, end - at);
        const std::size_t dots = range.find("..");
        const long long low = std::stoll(range.substr(0, dots));
        const long long high = dots == std::string::npos ? low : std::stoll(range.substr(dots + 2));
        for (long long v = low; v <= high; v++)
            values.insert(v);
        at = end + 2;
    }
    return values;
}

// Each state's set, checked against its neighbours': a finished state's
// is its value, another's the union of those of the states its moves lead
// to.
bool sets_follow_the_moves(const racelab::ExplorerGraph &graph)
{
    const std::uint64_t all = (std::uint64_t{1} << graph.workers) - 1;
    for (const racelab::ExplorerState &state : graph.states) {
        std::set<long long> expected;
        if (state.done == all)
            expected.insert(state.shared);
        for (const racelab::ExplorerMove &move : state.moves)
            expected.merge(values_in(graph.possible.at(graph.states.at(move.to).still)));
        if (values_in(graph.possible.at(state.still)) != expected)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: check_explorer BIN_DIR NAME=A,B...\n");
        return 2;
    }
    const auto builds = racelab::read_builds(argv[1]);
    for (int i = 2; i < argc; i++) {
        const std::string arg = argv[i];
        const std::string name = arg.substr(0, arg.find('=')),
                          size_text = arg.substr(name.size() + 1);
        const auto build = std::find_if(builds.begin(), builds.end(),
                                        [&](const racelab::Build &b) { return b.name == name; });
        if (build == builds.end()) {
            check(false, "a build named " + name);
            continue;
        }
        const racelab::Image image(*build, racelab::run_tool);
        const racelab::Size size = racelab::parse_size(*build, size_text);
        const racelab::Model model = racelab::explore(image, size, racelab::limits.state_budget);
        const std::string at = name + " at " + size_text;
        check(model.exhaustive(), at + ": the model's search is exhaustive");
        const auto graph = racelab::explorer_graph(image, size, 10000000);
        check(graph.has_value(), at + ": the explorer walks every state");
        if (!graph)
            continue;
        const std::vector<long long> finals = racelab::final_values(*graph);
        const std::string model_text = racelab::ranges_text(model.values.allowed);
        const std::string walked = racelab::ranges_text(racelab::ranges_of(finals));
        check(walked == model_text, at + ": " + std::to_string(graph->states.size()) + " states (" +
                                        std::to_string(graph->encoded().size()) +
                                        " bytes) end at " + walked + ", the model's " + model_text);
        check(graph->possible.at(graph->states.at(0).still) == model_text,
              at + ": all of them still possible at the start");
        check(sets_follow_the_moves(*graph), at + ": each state's set is what its moves allow");
        check(racelab::ExplorerGraph::decoded(graph->encoded()) == *graph,
              at + ": the graph read back from its text is the one written");
    }
    return checks::verdict();
}
