// The one way the lab starts a program, for its runs and for the tracer: a
// fork and an exec, no shell in between, the program in a process group of
// its own so that whatever it starts can be ended with it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <vector>

namespace racelab {

// Everything the child needs, made before the fork: after a fork in a
// process with other threads running, the child may not allocate.
struct ChildStart {
    std::vector<char *> argv;                // ends with a null; its path resolved up front
    int input = -1, output = -1, error = -1; // its standard streams
    const std::vector<int> *cpus = nullptr;  // where given, confined to these before exec
    const sigset_t *signal_mask = nullptr;   // where given, its signal mask
    bool traced = false;                     // it asks to be traced, and stops at its exec
    int exec_error = -1; // where given, a failed exec writes its error number here
};

// Forks and execs the program; its pid, in the group it leads. Throws
// std::system_error where the system will not fork. A child that cannot
// set up its streams exits 126, one that cannot exec 127.
pid_t start_child(const ChildStart &start);

} // namespace racelab
