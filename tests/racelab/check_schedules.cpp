// Checks racelab --schedule's notation against the exhaustive search: for
// each build named, at its small size, random complete schedules are drawn
// (seeded, so every run draws the same), written in the notation, read
// back and followed from the start. Each must read back as written, follow
// step for step to the schedule drawn, and end with the value the schedule
// replays to, one the search allows. The same schedules cut short must end,
// once the rest finish in creation order, with an allowed value too, and
// have finished them in that order.
//
//   check_schedules BIN_DIR NAME...
#include "checks.hpp"
#include "lab/builds.hpp"
#include "lab/run.hpp"
#include "model/drive.hpp"
#include "model/notation.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

using checks::check;
using namespace racelab;

constexpr int schedules_per_build = 200;
constexpr std::size_t most_run = 4; // steps one worker takes in a row, at most

// A random complete schedule: again and again a worker that can move takes
// up to a few steps, until every worker has finished.
Schedule drawn(const Image &image, const Size &size, std::mt19937 &random)
{
    Machine machine(image, size);
    Schedule schedule;
    while (!machine.all_done()) {
        std::vector<std::size_t> able;
        for (std::size_t w = 0; w < machine.workers(); w++)
            if (machine.enabled(w))
                able.push_back(w);
        if (able.empty())
            throw std::runtime_error("no worker can move, and not all have finished");
        const std::size_t w = able[random() % able.size()];
        const std::size_t run = 1 + random() % most_run;
        std::size_t taken = 0;
        for (; taken < run && machine.enabled(w); taken++)
            machine.step(w);
        append(schedule, w, taken);
    }
    return schedule;
}

// The workers a schedule left unfinished finished in creation order, after
// the steps it took: where none waits for a lock, lowest first.
bool in_creation_order(const Build &build, const FollowedSchedule &followed)
{
    const auto &after = followed.finished_after;
    const bool after_the_steps =
        followed.complete.size() >= followed.typed.size() &&
        std::equal(followed.typed.begin(), followed.typed.end() - (followed.typed.empty() ? 0 : 1),
                   followed.complete.begin());
    return after_the_steps && (build.locked() || std::is_sorted(after.begin(), after.end()));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: check_schedules BIN_DIR NAME...\n");
        return 2;
    }
    const std::vector<Build> builds = read_builds(argv[1]);
    for (int i = 2; i < argc; i++) {
        const std::string name = argv[i];
        const auto build = std::find_if(builds.begin(), builds.end(),
                                        [&](const Build &b) { return b.name == name; });
        if (build == builds.end()) {
            check(false, "no build named " + name);
            continue;
        }
        const Image image(*build, run_tool);
        const Size size = small_size(image);
        const Model model = explore(image, size, limits.page_state_budget);
        check(model.exhaustive(),
              name + ": the search at " + size_phrase(*build, size) + " is exhaustive");
        std::mt19937 random(20270101);
        int agreed = 0, cut_agreed = 0;
        for (int s = 0; s < schedules_per_build; s++) {
            const Schedule schedule = drawn(image, size, random);
            const std::string text = TypedSchedule::of_complete(schedule).text();
            const std::optional<long long> replayed = replay(image, size, schedule);
            const TypedSchedule read = TypedSchedule::parse(text);
            const FollowedSchedule followed = follow(image, size, read);
            const bool ok = read.items == TypedSchedule::of_complete(schedule).items &&
                            followed.complete == schedule && followed.finished_after.empty() &&
                            replayed && followed.value == *replayed &&
                            model.values.contains(followed.value);
            if (!ok)
                check(false, fmt::format("{}: \"{}\" reads back as \"{}\" and ends with {}, "
                                         "where it replays to {} (allowed: {})",
                                         name, text, read.text(), followed.value,
                                         replayed ? fmt::format("{}", *replayed) : "no end",
                                         model.values.text()));
            agreed += ok;
            // The first half of its items, the rest of the workers then
            // finishing in creation order.
            TypedSchedule cut = read;
            cut.items.resize(cut.items.size() / 2);
            const FollowedSchedule rest = follow(image, size, cut);
            const bool cut_ok = model.values.contains(rest.value) &&
                                replay(image, size, rest.complete) == rest.value &&
                                in_creation_order(*build, rest);
            if (!cut_ok)
                check(false, fmt::format("{}: \"{}\", finished in creation order, ends with {} "
                                         "(allowed: {})",
                                         name, cut.text(), rest.value, model.values.text()));
            cut_agreed += cut_ok;
        }
        check(agreed == schedules_per_build,
              fmt::format("{}: {} of {} random schedules read back, follow as drawn and end "
                          "with an allowed value ({})",
                          name, agreed, schedules_per_build, model.values.text()));
        check(cut_agreed == schedules_per_build,
              fmt::format("{}: {} of {} cut short end with an allowed value", name, cut_agreed,
                          schedules_per_build));
    }
    return checks::verdict();
}
