#include "base/child.hpp"

#include "base/cpus.hpp"

#include <sys/ptrace.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace racelab {

namespace {

[[noreturn]] void exec_in_child(const ChildStart &start)
{
    setpgid(0, 0);
    if (start.signal_mask != nullptr)
        sigprocmask(SIG_SETMASK, start.signal_mask, nullptr);
    // Confined before exec, so that an emulator is confined with the
    // program it runs.
    if ((start.cpus != nullptr && !confine_this_thread(*start.cpus)) || dup2(start.input, 0) < 0 ||
        dup2(start.output, 1) < 0 || dup2(start.error, 2) < 0 ||
        (start.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0))
        _exit(126);
    // execv, not execvp: the path was resolved up front, and a file that is
    // no program fails here instead of going to a shell.
    execv(start.argv[0], start.argv.data());
    if (start.exec_error >= 0) {
        const int why = errno;
        (void)!::write(start.exec_error, &why, sizeof why);
    }
    _exit(127);
}

} // namespace

pid_t start_child(const ChildStart &start)
{
    const pid_t pid = fork();
    if (pid < 0)
        throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0)
        exec_in_child(start);
    // Also here, so that a kill of the group never races the child's own call.
    setpgid(pid, pid);
    return pid;
}

} // namespace racelab
