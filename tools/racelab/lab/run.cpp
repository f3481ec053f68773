// Running one program once: fork and exec, no shell in between, confined to
// the chosen CPUs, its output captured and its time limited; and what an
// interrupt does to a run in progress.
#include "lab/run.hpp"

#include "base/capture.hpp"
#include "base/child.hpp"
#include "base/cpus.hpp"
#include "base/errors.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace racelab {

namespace {

// A tool's, whose output the lab reads from the start (an objdump's listing,
// some 5 MB for a statically linked file): more than any of them prints;
// the caller can tell by the lines counted where more came, and the rest is
// read and dropped.
constexpr Kept kept_of_a_tool{64 << 20, 0};
// glibc's own pidfd_open wrapper is declared without C linkage in some
// releases' headers, so a C++ program cannot link against it there; the
// system call itself is the same everywhere.
int open_pidfd(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

[[noreturn]] void throw_errno(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        close();
    }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

struct Pipe {
    Descriptor read, write;
    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw_errno("pipe2");
        read.fd = fds[0];
        write.fd = fds[1];
    }
};

// Reads what is there, and closes the descriptor at end of file.
void drain(Descriptor &from, Capture &into)
{
    char buffer[65536];
    const ssize_t got = ::read(from.fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
        from.close();
        return;
    }
    into.add(buffer, static_cast<std::size_t>(got));
}

// Written by the signal handler, so that the wait for a run wakes at once.
int interrupt_pipe[2] = {-1, -1};
volatile sig_atomic_t interrupted_by = 0;

extern "C" void on_interrupt(int signal)
{
    if (interrupted_by == 0)
        interrupted_by = signal;
    const int saved = errno;
    (void)!::write(interrupt_pipe[1], "!", 1);
    errno = saved;
}

// Kills the run's whole process group (an emulator's children too) and
// reaps it, however run_command is left.
struct Reaper {
    pid_t pid;
    int status = 0;
    bool reaped = false;
    void kill_all() const
    {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    void reap()
    {
        while (!reaped) {
            if (waitpid(pid, &status, 0) >= 0 || errno != EINTR)
                reaped = true;
        }
    }
    ~Reaper()
    {
        if (!reaped) {
            kill_all();
            reap();
        }
    }
};

// The runs in progress, each its own process group led by the lab's child:
// the sweep after a run leaves theirs alone. Forks are made under the same
// lock, so that no sweep sees a run's child before it is listed.
std::mutex runs_lock;
std::vector<pid_t> running; // guarded by runs_lock

bool is_running(pid_t group)
{
    return std::find(running.begin(), running.end(), group) != running.end();
}

// A run, listed from its fork until what it started is swept away.
struct Listed {
    pid_t pid;
    bool listed = true;
    void forget()
    {
        std::lock_guard lock(runs_lock);
        if (listed)
            running.erase(std::find(running.begin(), running.end(), pid));
        listed = false;
    }
    ~Listed()
    {
        forget();
    }
};

// The lab's children, of each of its threads: those it started and those it
// inherited, as their subreaper, when their parents ended.
std::vector<pid_t> lab_children()
{
    std::vector<pid_t> children;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return children;
    while (const dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream list(fmt::format("/proc/self/task/{}/children", task->d_name));
        for (pid_t child; list >> child;)
            children.push_back(child);
    }
    closedir(tasks);
    return children;
}

// Kills and reaps what a run left once its group was killed and its leader
// reaped: the members still dying, and the descendants that left the group
// (setsid) and came to the lab when their parents ended. The groups of the
// runs still in progress are left alone.
void end_descendants(pid_t group)
{
    for (int round = 0; round < 2000; round++) {
        std::vector<pid_t> orphans;
        {
            std::lock_guard lock(runs_lock);
            if (is_running(group)) // the number now leads another run
                return;
            for (pid_t child : lab_children())
                if (!is_running(child) && !is_running(getpgid(child)) && kill(child, SIGKILL) == 0)
                    orphans.push_back(child);
        }
        for (pid_t orphan : orphans)
            while (waitpid(orphan, nullptr, 0) < 0 && errno == EINTR) {
            }
        if (orphans.empty()) {
            if (kill(-group, 0) != 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// Whether the child has ended, leaving it to be reaped: the wait where the
// system gives no pidfd (an older kernel, a filter that denies the call).
bool has_ended(pid_t pid)
{
    siginfo_t info;
    info.si_pid = 0;
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

} // namespace

void catch_interrupts()
{
    if (interrupt_pipe[0] < 0 && pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw_errno("pipe2");
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // A closed terminal's SIGHUP ends the lab as SIGTERM does.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        if (sigaction(signal, &action, nullptr) != 0)
            throw_errno("sigaction");
}

int interrupting_signal()
{
    return interrupted_by;
}

namespace {

// The wait for a run: reads its output while it runs, until it has ended
// and nothing holds its output open, the time is up, or the lab is
// interrupted. `end_run` kills and reaps what is left of it, once it has
// ended; its own exit, not a child that keeps the output, is what it is
// judged by.
void wait_for(pid_t pid, Pipe &out, Pipe &err, Capture &out_text, Capture &err_text,
              std::chrono::steady_clock::time_point deadline, Outcome &outcome,
              const std::function<void()> &end_run)
{
    using clock = std::chrono::steady_clock;
    Descriptor child(open_pidfd(pid));
    bool exited = false, ended = false;
    while (out.read.fd >= 0 || err.read.fd >= 0 || !exited) {
        if (exited && !ended) {
            end_run();
            ended = true;
        }
        // Rounded up: a limit is never cut short by the part of a millisecond.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
        if (interrupted_by != 0) {
            outcome.interrupted = true;
            break;
        }
        if (left.count() <= 0) {
            outcome.timed_out = !exited;
            break;
        }
        // Without a pidfd the child's end is looked for every few
        // milliseconds; the time limit and interrupts still wake the wait.
        const bool polling = child.fd < 0 && !exited;
        pollfd watched[4] = {{out.read.fd, POLLIN, 0},
                             {err.read.fd, POLLIN, 0},
                             {exited ? -1 : child.fd, POLLIN, 0},
                             {interrupt_pipe[0], POLLIN, 0}};
        if (poll(watched, 4,
                 static_cast<int>(std::min<long long>(left.count(), polling ? 10 : 1000))) < 0) {
            if (errno == EINTR)
                continue;
            throw_errno("poll");
        }
        if (watched[0].revents != 0)
            drain(out.read, out_text);
        if (watched[1].revents != 0)
            drain(err.read, err_text);
        if (watched[2].revents != 0 || (polling && has_ended(pid)))
            exited = true;
    }
}

// Forks the run's child, listed among the runs in progress, and in the
// child execs the program in a process group of its own, so that a timeout
// ends an emulator's children too.
pid_t start_run(std::vector<char *> &argv, const std::vector<int> &cpus, Pipe &out, Pipe &err,
                Pipe &exec_error, const Descriptor &no_input)
{
    ChildStart start{argv,  no_input.fd, out.write.fd, err.write.fd,
                     &cpus, nullptr,     false,        exec_error.write.fd};
    std::lock_guard lock(runs_lock);
    const pid_t pid = start_child(start);
    running.push_back(pid);
    return pid;
}

Outcome run_kept(std::vector<std::string> words, const std::vector<int> &cpus, double timeout_s,
                 Kept kept)
{
    // Whatever a run starts is the lab's to end: a descendant that outlives
    // its parent comes to the lab, not to init.
    static std::once_flag subreaper;
    std::call_once(subreaper, [] { prctl(PR_SET_CHILD_SUBREAPER, 1); });

    // Everything the child needs is made before the fork.
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // The child says through this pipe why it could not exec, as an error
    // number: after a fork in a process with other threads running, it may
    // not format or allocate anything.
    Pipe out, err, exec_error;
    Descriptor no_input(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (no_input.fd < 0)
        throw_errno("/dev/null");

    using clock = std::chrono::steady_clock;
    const pid_t pid = start_run(argv, cpus, out, err, exec_error, no_input);
    // A run's time starts once it exists: the lab's own fork takes longer
    // the more memory the lab holds (the model's searches, while they go on
    // beside the first runs), and is no part of the program's run.
    const auto start = clock::now();
    const auto deadline = start + std::chrono::duration_cast<clock::duration>(
                                      std::chrono::duration<double>(timeout_s));
    Listed listed{pid};
    Reaper reaper{pid};
    out.write.close();
    err.write.close();
    exec_error.write.close();
    Outcome outcome;
    Capture out_text(kept), err_text(kept);
    // End of file: the program runs (the pipe closed on exec); otherwise the
    // child is about to exit 127 for the reason it sent.
    int why = 0;
    ssize_t got;
    while ((got = ::read(exec_error.read.fd, &why, sizeof why)) < 0 && errno == EINTR) {
    }
    if (got == sizeof why) {
        const std::string message =
            fmt::format("cannot start {}: {}\n", words[0], std::strerror(why));
        err_text.add(message.data(), message.size());
    }

    // The group is killed while its leader is unreaped, so that its number
    // cannot yet name another process's group.
    const auto end_run = [&] {
        if (reaper.reaped)
            return;
        reaper.kill_all();
        reaper.reap();
        listed.forget();
        end_descendants(pid);
    };
    wait_for(pid, out, err, out_text, err_text, deadline, outcome, end_run);
    end_run();
    const int status = reaper.status;
    outcome.wall_ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
    if (WIFEXITED(status))
        outcome.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status) && !outcome.timed_out && !outcome.interrupted)
        outcome.signal = WTERMSIG(status);
    outcome.out = out_text.text();
    outcome.out_lines = out_text.lines();
    outcome.last_line = out_text.last_line();
    outcome.err = err_text.text();
    return outcome;
}

} // namespace

Outcome run_once(const Build &build, const std::vector<int> &cpus, double timeout_s)
{
    std::vector<std::string> words = build.launcher;
    words.push_back(build.file.string());
    // A run the system refuses (a limit of processes or of descriptors,
    // reached now, maybe only for a moment) is that run failed, with the
    // reason: the runs made so far, and those the system allows after it,
    // still count.
    try {
        return run_kept(std::move(words), cpus, timeout_s, kept_of_a_run);
    } catch (const std::system_error &error) {
        Outcome outcome;
        outcome.not_run = error.what();
        return outcome;
    }
}

Outcome run_command(std::vector<std::string> words, const std::vector<int> &cpus, double timeout_s)
{
    const std::string tool = words.front();
    try {
        return run_kept(std::move(words), cpus, timeout_s, kept_of_a_tool);
    } catch (const std::system_error &error) {
        throw LabFailure(fmt::format("cannot run {}: {}", tool, error.what()));
    }
}

Outcome run_tool(std::vector<std::string> words)
{
    return run_command(std::move(words), allowed_cpus(), 60);
}

} // namespace racelab
