// What the reader of machine code and the outcome model say of each build,
// for the page: read once, before any view, by the lab (lab/readings.hpp),
// so that the views only show it.
#pragma once

#include "lab/lab.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace racelab {

// The small exhaustive model of a build, and the schedule behind its lowest
// value.
struct SmallModel {
    std::string size; // "2 workers x 2 additions"
    bool exhaustive = false;
    std::size_t states = 0;
    std::string allowed; // "0..4", "=4", "{0, 1, 2}"
    struct Witness {
        long long value = 0;
        std::string schedule; // as --witness prints it
    };
    std::optional<Witness> lowest; // none when the model found no schedule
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
};

// A reading of each build read; a build left out was not read.
using Readings = std::map<const Build *, Reading>;

} // namespace racelab
