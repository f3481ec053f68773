// The lab's exit statuses: one meaning each, the same in every mode.
#pragma once

namespace racelab {

enum ExitStatus : int {
    // Everything asked for was done, and every run did what its build
    // promises (a forced program printed its value, a witness was found).
    status_done = 0,
    // A run failed, a value is ruled out, a forced program left its
    // schedule or printed another value, or the report or a file could
    // not be written.
    status_failed = 1,
    // A mistake in what the lab was given: the command line, a manifest
    // (also where its row does not fit the program's code), an output that
    // cannot be made, a build that cannot be forced (for a value the model
    // allows: one it rules out is a failure).
    status_bad_input = 2,
    // The model cannot tell whether a run can end with the value asked for.
    status_unknown = 3,
    // The lab itself failed: a tool, a thread or memory it could not have,
    // a program whose code the model cannot read or whose worker alone
    // can never finish.
    status_lab_failed = 4,
};

// Interrupted by `signal`: the shell's way, 128 and the signal.
constexpr int status_interrupted(int signal)
{
    return 128 + signal;
}

} // namespace racelab
