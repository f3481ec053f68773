// What the reader of machine code and the outcome model say of each build,
// for the page: read once, before any view, by the lab (lab/readings.hpp),
// so that the views only show it.
#pragma once

#include "base/build.hpp"
#include "base/value_set.hpp"
#include "model/explorer.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace racelab {

// The small exhaustive model of a build, and the schedule behind its lowest
// value.
struct SmallModel {
    std::string size;          // "the small size 2 workers x 2 additions"
    std::string size_argument; // "2,2", as --size takes it
    bool exhaustive = false;
    std::size_t states = 0;
    ValueSet allowed;
    struct Witness {
        long long value = 0;
        std::string schedule; // as --witness prints it
        // The command that replays it, in the notation of --schedule;
        // empty where that is too long to paste.
        std::string replay;
        // Each step, as the page's player shows it, and the result before
        // the first; empty where the record that held it is older.
        std::vector<ShownStep> steps;
        long long start = 0;
    };
    std::optional<Witness> lowest; // none when the model found no schedule
    // Every state of the workers, each told apart, for the page's explorer;
    // none where they would make the page large, or the model did not
    // reach them all, for the reason in explorer_left_out ("its workers,
    // each told apart, reach more than 13653 states ..."; empty where the record that held it is
    // older).
    std::optional<ExplorerGraph> explorer;
    std::string explorer_left_out;
};

// A schedule of the model at full size that the real program was made to
// follow under the tracer (racelab --force), and what it printed.
struct ForcedEnd {
    long long value = 0;   // what the schedule ends with, by the model
    std::string printed;   // the program's last line, as it printed it
    bool followed = false; // it followed the schedule and printed the value
    std::string failure;   // otherwise, why not
    std::size_t stops = 0; // breakpoint stops the tracer made
    double seconds = 0;    // the forced run, from start to end
    std::string replay;    // the command that replays it on the model; empty: too long
};

struct Reading {
    // The small model; without it, the build names no workers, or the model
    // could not read it, for the reason in model_failure.
    std::optional<SmallModel> model;
    std::string model_failure;
    // What --explain says of it, or why its instructions cannot be read.
    std::optional<std::string> explanation;
    std::string explanation_failure;
    std::string compiler; // what made the file, from its .comment; empty when unknown
    std::string emulator; // for a build that runs under one: its command and version
    // Where forcing was asked for: the ends of its full-size model that the
    // real program was made to reach, or why none could be forced.
    std::vector<ForcedEnd> forced;
    std::string not_forced;
};

// A reading of each build read; a build left out was not read.
using Readings = std::map<const Build *, Reading>;

} // namespace racelab
