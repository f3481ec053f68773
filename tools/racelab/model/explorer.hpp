// Every state of a build's workers at a small size, each worker told apart,
// with the step each worker would take from it and the final values still
// possible from there: what the page's explorer lets a student walk
// through, naming the worker that takes each step. The walk is its own, not
// the search's: the search folds interchangeable workers into one state,
// where a student names each one.
#pragma once

#include "base/cancel.hpp"
#include "machine/machine.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace racelab {

// A step as the page shows it.
struct ShownStep {
    std::string what;        // as the step tables write it: "load sum: 2"
    std::string instruction; // the instruction that makes it
    // The value the worker holds after it, as the program prints it: what a
    // load of the result read, or what a store of it wrote; none otherwise.
    std::optional<long long> holds;
    // Its line of the source, "addup.cpp:51  sum.store(seen + v, ...);": its
    // place and the line itself (machine/source_lines.hpp), the place alone
    // where the file is not at hand; empty where no line is known.
    std::string source;
    bool operator==(const ShownStep &) const = default;
};

// The step `s` of a worker of `image`, as the page shows it.
ShownStep shown_step(const Image &image, const Step &s);

struct ExplorerMove {
    std::size_t worker = 0;
    std::size_t to = 0;   // the state it leads to
    std::size_t step = 0; // in ExplorerGraph::steps
    bool operator==(const ExplorerMove &) const = default;
};

struct ExplorerState {
    long long shared = 0;            // the result variable, as the program prints it
    std::uint64_t done = 0;          // a bit for each worker that has finished
    std::size_t still = 0;           // the final values still possible, in ExplorerGraph::possible
    std::vector<ExplorerMove> moves; // one for each worker that can take a step
    bool operator==(const ExplorerState &) const = default;
};

struct ExplorerGraph {
    std::size_t workers = 0;
    std::vector<ShownStep> steps;      // each step some move takes, once
    std::vector<std::string> possible; // each set of final values some state has, as text
    std::vector<ExplorerState> states; // the first is the start
    bool operator==(const ExplorerGraph &) const = default;

    // The graph as compact JSON, what the page carries and the record
    // keeps; and read back, throwing std::runtime_error, its what() said
    // of the text ("has a move to ..."), where the text is not such a graph
    // (a move to no state, a step or a set that is not there).
    std::string encoded() const;
    static ExplorerGraph decoded(const std::string &text);
};

// The most workers a state's `done` tells apart: as many as the page's
// script tests the bits of.
constexpr std::size_t explorer_most_workers = 32;

// Walks every state reachable from the start at `size`, each worker told
// apart; none where there are more than `most_states`, or more workers than
// explorer_most_workers. Throws ModelInterrupted where `cancel` asks to
// stop, and std::runtime_error where the workers' code cannot be read.
std::optional<ExplorerGraph> explorer_graph(const Image &image, const Size &size,
                                            std::size_t most_states,
                                            const Cancellation &cancel = {});

// The final values of the states where every worker has finished, reached
// from the start by the graph's moves: walked again, apart from the sets
// the walk wrote into each state.
std::vector<long long> final_values(const ExplorerGraph &graph);

} // namespace racelab
