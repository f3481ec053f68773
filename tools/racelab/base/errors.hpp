// The kinds of failure the lab tells apart, each with an exit status of its
// own (app/status.hpp).
#pragma once

#include <stdexcept>

namespace racelab {

// A mistake in what the lab was given (its command line, a manifest, an
// output it cannot create): said as bad input (app/status.hpp), before any
// run.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file the lab was given to read that is not what it must be (a saved
// record of another layout, or of another tool): bad input, exit status 2,
// said in one line, for the command line that named it was right.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The report or a file that could not be written (a full disk, a closed
// standard output): what was measured stands, but not all of it reached
// where it was asked to go.
struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The lab itself could not do its work: a tool it could not start, for
// want of processes or descriptors, say. Not the program's fault, nor a
// mistake in what the lab was given.
struct LabFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace racelab
