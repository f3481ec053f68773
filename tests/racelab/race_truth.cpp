// The truth the model's tests hold it to, worked out apart from the lab: the
// final values of workers that each change one shared total a number of
// times, over every interleaving of their accesses.
//
//   race_truth plain|atomic BYTES signed|unsigned START ADDITIONS STEP...
//
// One STEP per worker, its change at each addition. plain: an addition is a
// load, then a separate store of what was loaded plus the step; atomic: it
// is one indivisible access. The total is BYTES bytes wide and wraps as its
// type does. Prints the values in increasing order, separated by commas.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

struct Total {
    unsigned bytes;
    bool is_signed;

    std::uint64_t wrapped(std::uint64_t raw) const
    {
        return bytes == 8 ? raw : raw & ((1ULL << (8 * bytes)) - 1);
    }
    long long value(std::uint64_t raw) const
    {
        raw = wrapped(raw);
        if (is_signed && bytes < 8 && (raw >> (8 * bytes - 1)) != 0)
            raw |= ~((1ULL << (8 * bytes)) - 1);
        return static_cast<long long>(raw);
    }
};

struct Race {
    Total total;
    bool plain;
    unsigned additions;
    std::vector<std::uint64_t> steps;
    std::set<long long> ends;
    std::set<std::vector<std::uint64_t>> seen;

    // state: the shared total, then for each worker its additions done, whether
    // it holds a loaded value, and that value.
    void explore(std::vector<std::uint64_t> &state)
    {
        if (!seen.insert(state).second)
            return;
        bool finished = true;
        for (std::size_t w = 0; w < steps.size(); w++) {
            std::uint64_t &done = state[1 + 3 * w], &holding = state[2 + 3 * w],
                          &loaded = state[3 + 3 * w];
            if (done == additions)
                continue;
            finished = false;
            const std::vector<std::uint64_t> before = state;
            if (!plain) {
                state[0] = total.wrapped(state[0] + steps[w]);
                done++;
            } else if (holding == 0) {
                loaded = state[0];
                holding = 1;
            } else {
                state[0] = total.wrapped(loaded + steps[w]);
                holding = 0;
                loaded = 0;
                done++;
            }
            explore(state);
            state = before;
        }
        if (finished)
            ends.insert(total.value(state[0]));
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: race_truth plain|atomic BYTES signed|unsigned START "
                             "ADDITIONS STEP...\n");
        return 2;
    }
    Race race{{static_cast<unsigned>(std::stoul(argv[2])), std::string(argv[3]) == "signed"},
              std::string(argv[1]) == "plain",
              static_cast<unsigned>(std::stoul(argv[5])),
              {},
              {},
              {}};
    for (int i = 6; i < argc; i++)
        race.steps.push_back(static_cast<std::uint64_t>(std::stoll(argv[i])));
    std::vector<std::uint64_t> state(1 + 3 * race.steps.size(), 0);
    state[0] = race.total.wrapped(static_cast<std::uint64_t>(std::stoll(argv[4])));
    race.explore(state);
    std::string text;
    for (long long v : race.ends)
        text += (text.empty() ? "" : ",") + std::to_string(v);
    std::printf("%s\n", text.c_str());
    return 0;
}
