// The examples and the programs at the end of racelab --help.
#include "app/help.hpp"
#include "report/cells.hpp"

#include <fmt/core.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace racelab {

namespace {

// The build a lesson starts from: one whose updates get lost, where there
// is one.
const Build &lesson_build(const std::vector<Build> &builds)
{
    const auto lossy = std::find_if(builds.begin(), builds.end(), [](const Build &b) {
        // A build without worker kinds is passed over even if it loses updates: help_examples
        // would have to leave the model, witness, force and schedule examples out for it.
        return b.experiment() == Build::Experiment::lost_updates && !b.worker_kinds.empty();
    });
    // front() needs at least one build; help_examples returns before this call when there is none.
    return lossy != builds.end() ? *lossy : builds.front();
}

} // namespace

std::string help_examples(const std::vector<Build> &builds)
{
    if (builds.empty())
        return "";
    const Build &build = lesson_build(builds);
    const std::string name = build.name;
    // One NAME=VALUE serves both --witness and --force, so the two examples speak of the same
    // result.
    const std::string witness = fmt::format("{}={}", name, build.result_min);
    std::vector<std::pair<std::string, std::string>> examples = {
        {"racelab", "run every program on 1 CPU, 2 and all"},
        {"racelab --only " + name + " --runs 20", "20 runs of one program per CPU count"},
        {"racelab --explain --only " + name, "the instructions behind its result"},
    };
    // Tested again because the fallback, the first build, may have no worker kinds.
    if (!build.worker_kinds.empty()) {
        examples.push_back(
            {"racelab --model --only " + name, "every result its machine code allows"});
        examples.push_back(
            {"racelab --witness " + witness,
             fmt::format("a schedule of its workers ending in {}", build.result_min)});
        examples.push_back({"racelab --force " + witness, "the real program made to follow it"});
        examples.push_back(
            {"racelab --schedule " + name + "=\"1 0*\"", "what a schedule of one's own prints"});
    }
    std::size_t widest = 0;
    for (const auto &example : examples)
        widest = std::max(widest, example.first.size());
    std::string text = "Examples:\n";
    // Each command is padded to the widest, so every description starts at column widest + 4,
    // counting the two spaces on either side.
    for (const auto &[command, what] : examples)
        text += hanging_text(fmt::format("  {:<{}}  ", command, widest), what, help_width);
    // The names in lines that fit.
    std::string line = "The programs:";
    text += "\n";
    for (std::size_t i = 0; i < builds.size(); i++) {
        const std::string word =
            fmt::format(" {}{}", builds[i].name, i + 1 < builds.size() ? "," : ".");
        // The word's space and comma count too: a line of 75 takes " abc," to reach exactly 80,
        // while a line of 76 is ended first.
        if (line.size() + word.size() > help_width) {
            text += fmt::format("{}\n", line);
            // With the space each word brings, later lines are indented by two.
            line.assign(1, ' ');
        }
        line.append(word);
    }
    // The loop writes a line only when the next word does not fit, so the last one is still
    // pending here.
    return fmt::format("{}{}\n", text, line);
}

} // namespace racelab
