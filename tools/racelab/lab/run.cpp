// Running one program once: fork and exec, no shell in between, confined to
// the chosen CPUs, its output captured and its time limited; and what an
// interrupt does to a run in progress.
#include "lab/lab.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <sstream>
#include <system_error>

namespace racelab {

namespace {

// More output than any demo prints; the rest is read and dropped.
constexpr std::size_t max_captured = 1 << 20;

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
void drain(Descriptor &from, std::string &into)
{
    char buffer[65536];
    const ssize_t got = ::read(from.fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
        from.close();
        return;
    }
    const std::size_t room = max_captured - std::min(max_captured, into.size());
    into.append(buffer, std::min(static_cast<std::size_t>(got), room));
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

} // namespace

void catch_interrupts()
{
    if (interrupt_pipe[0] < 0 && pipe2(interrupt_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw_errno("pipe2");
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM})
        if (sigaction(signal, &action, nullptr) != 0)
            throw_errno("sigaction");
}

int interrupting_signal()
{
    return interrupted_by;
}

Outcome run_once(const Build &build, const std::vector<int> &cpus, double timeout_s)
{
    std::vector<std::string> words = build.launcher;
    words.push_back(build.file.string());
    return run_command(std::move(words), cpus, timeout_s);
}

Outcome run_command(std::vector<std::string> words, const std::vector<int> &cpus, double timeout_s)
{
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
    const pid_t pid = fork();
    // A run's time starts once it exists: the lab's own fork takes longer
    // the more memory the lab holds (the model's searches, while they go on
    // beside the first runs), and is no part of the program's run.
    const auto start = clock::now();
    const auto deadline = start + std::chrono::duration_cast<clock::duration>(
                                      std::chrono::duration<double>(timeout_s));
    if (pid < 0)
        throw_errno("fork");
    if (pid == 0) {
        // Its own process group, so that a timeout ends an emulator's
        // children too; confined before exec, so an emulator is confined
        // with the program it runs.
        setpgid(0, 0);
        if (!confine_this_thread(cpus) || dup2(no_input.fd, 0) < 0 || dup2(out.write.fd, 1) < 0 ||
            dup2(err.write.fd, 2) < 0)
            _exit(126);
        // execv, not execvp: the path was resolved up front, and a file
        // that is no program fails here instead of going to a shell.
        execv(argv[0], argv.data());
        const int why = errno;
        (void)!::write(exec_error.write.fd, &why, sizeof why);
        _exit(127);
    }
    setpgid(pid, pid); // also here, so that a kill never races the child's own call
    Reaper reaper{pid};
    out.write.close();
    err.write.close();
    exec_error.write.close();
    Outcome outcome;
    // End of file: the program runs (the pipe closed on exec); otherwise the
    // child is about to exit 127 for the reason it sent.
    int why = 0;
    ssize_t got;
    while ((got = ::read(exec_error.read.fd, &why, sizeof why)) < 0 && errno == EINTR) {
    }
    if (got == sizeof why)
        outcome.err = fmt::format("racelab: cannot start {}: {}\n", words[0], std::strerror(why));
    Descriptor child(open_pidfd(pid));

    bool exited = child.fd < 0; // without a pidfd, wait for the pipes alone
    while (out.read.fd >= 0 || err.read.fd >= 0 || !exited) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (interrupted_by != 0) {
            reaper.kill_all();
            outcome.interrupted = true;
            break;
        }
        if (left.count() <= 0) {
            reaper.kill_all();
            outcome.timed_out = true;
            break;
        }
        pollfd watched[4] = {{out.read.fd, POLLIN, 0},
                             {err.read.fd, POLLIN, 0},
                             {exited ? -1 : child.fd, POLLIN, 0},
                             {interrupt_pipe[0], POLLIN, 0}};
        if (poll(watched, 4, static_cast<int>(std::min<long long>(left.count() + 1, 1000))) < 0) {
            if (errno == EINTR)
                continue;
            throw_errno("poll");
        }
        if (watched[0].revents != 0)
            drain(out.read, outcome.out);
        if (watched[1].revents != 0)
            drain(err.read, outcome.err);
        if (watched[2].revents != 0)
            exited = true;
    }
    reaper.reap();
    const int status = reaper.status;
    outcome.wall_ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
    if (WIFEXITED(status))
        outcome.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status) && !outcome.timed_out && !outcome.interrupted)
        outcome.signal = WTERMSIG(status);
    return outcome;
}

void judge(Run &run, double timeout_s)
{
    const Build &build = *run.build;
    const Outcome &outcome = run.outcome;

    std::vector<std::string> lines;
    std::istringstream text(outcome.out);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    if (lines.size() == build.lines_before + 1 && lines.back().starts_with(build.result_prefix)) {
        const std::string number = lines.back().substr(build.result_prefix.size());
        long long value = 0;
        const auto [end, error] =
            std::from_chars(number.data(), number.data() + number.size(), value);
        if (error == std::errc() && end == number.data() + number.size() && !number.empty())
            run.value = value;
    }

    const auto first_line = [](const std::string &text) { return text.substr(0, text.find('\n')); };
    if (outcome.interrupted)
        run.failure = "stopped when the lab was interrupted";
    else if (outcome.timed_out)
        run.failure = fmt::format("killed after the time limit of {} s", timeout_s);
    else if (outcome.signal)
        run.failure =
            fmt::format("ended by signal {} ({})", *outcome.signal, strsignal(*outcome.signal));
    else if (outcome.exit_status != 0)
        run.failure = fmt::format("exit status {}", outcome.exit_status.value_or(-1)) +
                      (outcome.err.empty() ? "" : ": " + first_line(outcome.err));
    else if (!run.value)
        run.failure = fmt::format("no result line that can be read (last line: \"{}\")",
                                  lines.empty() ? "" : lines.back());
    else if (build.exact() && *run.value != build.result_min)
        run.failure = fmt::format("printed {}, expected {}", *run.value, build.result_min);
    else if (*run.value < build.result_min || *run.value > build.result_max)
        run.failure = fmt::format("printed {}, outside {} to {}", *run.value, build.result_min,
                                  build.result_max);
}

} // namespace racelab
