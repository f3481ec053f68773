// The tracer that makes a built x86 program follow a schedule: each new
// thread runs on its own to its routine's entry and on to its first shared
// step, where it is held; then the schedule's worker alone is let go, with
// one hardware execution breakpoint on the instruction it must stop at,
// counting the times it comes there, and held again. A worker's last run
// has no breakpoint at all. Debug registers are per thread, so no other
// thread ever stops at them, and nothing in the program's memory changes.
#include "force/force.hpp"
#include "force/threads.hpp"
#include "lab/capture.hpp"
#include "machine/cpu.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

namespace racelab {

namespace {

using clock = std::chrono::steady_clock;

constexpr int spin_waits = 2000;

// Why a forced run stopped before the program ended on its own.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Interrupted {};

clock::time_point after(double seconds)
{
    return clock::now() +
           std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
}

// SIGCHLD comes through a descriptor while the program runs, so that one
// poll waits for the program's stops, an interrupt and the time limit.
class ChildSignals {
  public:
    ChildSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        sigprocmask(SIG_BLOCK, &set, &saved_);
        fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        if (fd_ < 0)
            trace_error("signalfd");
    }
    ~ChildSignals()
    {
        close(fd_);
        sigprocmask(SIG_SETMASK, &saved_, nullptr);
    }
    ChildSignals(const ChildSignals &) = delete;
    ChildSignals &operator=(const ChildSignals &) = delete;
    const sigset_t &saved() const
    {
        return saved_;
    }
    // Waits at most `ms`, or until a signal of a child or an interrupt.
    void wait(int ms) const
    {
        pollfd watched{fd_, POLLIN, 0};
        if (poll(&watched, 1, ms) > 0) {
            signalfd_siginfo info;
            while (read(fd_, &info, sizeof info) == sizeof info) {
            }
        }
    }

  private:
    sigset_t saved_;
    int fd_ = -1;
};

class Tracer {
  public:
    Tracer(const Image &image, const ForcePlan &plan, const ForceSettings &settings,
           ForceResult &result)
        : image_(image), plan_(plan), settings_(settings), result_(result),
          deadline_(after(settings.timeout_s))
    {
    }
    ~Tracer()
    {
        kill_and_reap();
    }
    Tracer(const Tracer &) = delete;
    Tracer &operator=(const Tracer &) = delete;

    void start(int out_fd);
    void follow();
    void kill_and_reap();

  private:
    const Image &image_;
    const ForcePlan &plan_;
    const ForceSettings &settings_;
    ForceResult &result_;
    clock::time_point deadline_;
    ChildSignals signals_;
    pid_t pid_ = -1;
    ProgramThreads threads_;
    std::uint64_t bias_ = 0;
    int mem_fd_ = -1;
    bool ended_ = false; // the whole program has exited
    // The instructions of each worker's steps, relocated, while they fit
    // the debug registers.
    std::map<std::size_t, std::vector<std::uint64_t>> instructions_;

    template <typename Ready> void await(Ready ready, const std::string &waiting_for);
    void dispatch(pid_t tid, int status);
    void on_breakpoint(ProgramThread &thread);
    ProgramThread &worker(std::size_t w);
    void check_value(const ForcedRun &run);
    Breakpoints breakpoints_for(const ForcedRun &run);
    void run(const ForcedRun &run);
};

void Tracer::start(int out_fd)
{
    const Build &build = image_.build();
    std::vector<std::string> words = build.launcher;
    words.push_back(settings_.program.value_or(build.file).string());
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const int no_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (no_input < 0)
        trace_error("/dev/null");
    pid_ = fork();
    if (pid_ < 0)
        trace_error("fork");
    if (pid_ == 0) {
        // Its own process group, as the lab's runs: an interrupt at the
        // terminal reaches the tracer, which then kills it.
        setpgid(0, 0);
        sigprocmask(SIG_SETMASK, &signals_.saved(), nullptr);
        if (dup2(no_input, 0) < 0 || dup2(out_fd, 1) < 0 ||
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(no_input);
    setpgid(pid_, pid_);
    int status = 0;
    while (waitpid(pid_, &status, __WALL) < 0)
        if (errno != EINTR)
            trace_error("waitpid");
    if (!WIFSTOPPED(status)) {
        ended_ = true;
        throw Failure(fmt::format("cannot start {}", words.front()));
    }
    // Every thread the program makes is traced from its first instruction,
    // and stops at its exit, where the memory it leaves can still be read
    // before main, joining it, goes on; should the tracer die, the program
    // dies with it.
    if (ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
               reinterpret_cast<void *>(PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXIT |
                                        PTRACE_O_EXITKILL)) != 0)
        trace_error("PTRACE_SETOPTIONS");
    mem_fd_ = open(fmt::format("/proc/{}/mem", pid_).c_str(), O_RDONLY | O_CLOEXEC);
    if (mem_fd_ < 0)
        trace_error("/proc/PID/mem");
    bias_ = load_bias(pid_, settings_.program.value_or(build.file), image_.abi().word);
    threads_.setup(image_, plan_, bias_);
    threads_.add_main(pid_);
    resume(pid_, 0);
}

void Tracer::kill_and_reap()
{
    if (pid_ <= 0)
        return;
    if (!ended_) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
    }
    // Each traced thread is reaped by the tracer; the leader comes last.
    int status = 0;
    while (!ended_) {
        const pid_t tid = waitpid(-1, &status, __WALL);
        if (tid < 0 && errno == EINTR)
            continue;
        if (tid < 0 || (tid == pid_ && (WIFEXITED(status) || WIFSIGNALED(status))))
            ended_ = true;
        else if (tid > 0 && WIFSTOPPED(status))
            resume(tid, 0); // to its death: the kill is pending
    }
    while (waitpid(-1, &status, __WALL | WNOHANG) > 0) {
    }
    if (mem_fd_ >= 0)
        close(mem_fd_);
    mem_fd_ = -1;
    pid_ = -1;
}

// Handles the program's stops until `ready()`, failing when the program
// ends first, when a run makes no progress, or at the time limit.
template <typename Ready> void Tracer::await(Ready ready, const std::string &waiting_for)
{
    const auto stall = std::min(after(settings_.stall_s), deadline_);
    while (!ready()) {
        if (ended_ && result_.signal)
            throw Failure(fmt::format("the program was ended by signal {} ({}) while {}",
                                      *result_.signal, strsignal(*result_.signal), waiting_for));
        if (ended_)
            throw Failure(fmt::format("the program ended while {}", waiting_for));
        int status = 0;
        pid_t tid = waitpid(-1, &status, __WALL | WNOHANG);
        // A stop usually comes within microseconds, on another CPU: asking
        // again for a moment answers it sooner than a wake-up by SIGCHLD.
        for (int spin = 0; tid == 0 && spin < spin_waits; spin++)
            tid = waitpid(-1, &status, __WALL | WNOHANG);
        if (tid > 0) {
            dispatch(tid, status);
            continue;
        }
        if (tid < 0 && errno != EINTR)
            trace_error("waitpid");
        if (interrupting_signal() != 0)
            throw Interrupted{};
        const auto now = clock::now();
        if (now >= deadline_)
            throw Failure(fmt::format("killed after the time limit of {} s, while {}",
                                      settings_.timeout_s, waiting_for));
        if (now >= stall)
            throw Failure(
                fmt::format("no progress in {} s while {}", settings_.stall_s, waiting_for));
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stall - now);
        signals_.wait(static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 50)));
    }
}

void Tracer::dispatch(pid_t tid, int status)
{
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
        if (tid == pid_) {
            ended_ = true;
            if (WIFEXITED(status))
                result_.exit_status = WEXITSTATUS(status);
            else
                result_.signal = WTERMSIG(status);
        }
        threads_.gone(tid);
        return;
    }
    if (!WIFSTOPPED(status))
        return;
    const int signal = WSTOPSIG(status);
    if (signal == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
        threads_.at_exit(threads_.get(tid));
        return;
    }
    if (signal == SIGTRAP && (status >> 16) == PTRACE_EVENT_CLONE) {
        unsigned long created = 0;
        if (ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &created) == 0)
            threads_.created(static_cast<pid_t>(created));
        resume(tid, 0);
        return;
    }
    ProgramThread &thread = threads_.get(tid);
    if (thread.phase == ProgramThread::Phase::new_thread && signal == SIGSTOP) {
        threads_.first_stop(thread);
        return;
    }
    if (signal == SIGTRAP && threads_.at_breakpoint(thread)) {
        result_.stops++;
        return;
    }
    // Anything else is the program's own: it gets its signal, and a fault
    // ends it as it would have ended.
    resume(tid, signal);
}

ProgramThread &Tracer::worker(std::size_t w)
{
    ProgramThread *found = nullptr;
    await(
        [&] {
            found = threads_.worker(w);
            return found && found->phase == ProgramThread::Phase::held;
        },
        fmt::format("waiting for worker {} to reach its first step", w));
    if (found->kind != plan_.kinds[w])
        throw Failure(fmt::format("worker {} of the program runs {}; the model's worker {} runs {}",
                                  w, image_.build().worker_kinds[found->kind].routine, w,
                                  image_.build().worker_kinds[plan_.kinds[w]].routine));
    return *found;
}

void Tracer::run(const ForcedRun &run)
{
    ProgramThread &thread = worker(run.worker);
    const auto &executions = plan_.executions[run.worker];
    const std::uint64_t at = executions[run.first].address + bias_;
    if (thread.address != at)
        throw Failure(fmt::format("worker {} is held at {:#x}, not at its step before step {} "
                                  "({:#x})",
                                  run.worker, thread.address, run.last_step, at));
    result_.runs++;
    if (run.finishes) {
        threads_.let_finish(thread);
        const pid_t tid = thread.tid;
        await([&] { return threads_.ended(tid); },
              fmt::format("worker {} goes on to its end after step {}", run.worker, run.last_step));
        return;
    }
    threads_.run_to(thread, breakpoints_for(run));
    const pid_t tid = thread.tid;
    await(
        [&] {
            if (threads_.ended(tid))
                throw Failure(fmt::format("worker {} ended before step {} ({})", run.worker,
                                          run.last_step, run.last_text));
            return thread.phase == ProgramThread::Phase::held;
        },
        fmt::format("worker {} runs to step {} ({})", run.worker, run.last_step, run.last_text));
}

// Where a run stops, and how many times: on the instruction of the next
// run alone, each time the worker comes to it on the way and the last time
// held there; or, for a run of only a step or two, on every instruction of
// the worker's steps, which stay in its debug registers from one run to the
// next. A debug register written costs more than a stop here, and a
// schedule of one step at a time would write them at every switch.
Breakpoints Tracer::breakpoints_for(const ForcedRun &run)
{
    const auto &executions = plan_.executions[run.worker];
    const std::uint64_t target = executions[run.end].address;
    const auto hits = static_cast<std::size_t>(
        std::count_if(executions.begin() + static_cast<long>(run.first) + 1,
                      executions.begin() + static_cast<long>(run.end) + 1,
                      [&](const Execution &e) { return e.address == target; }));
    auto &every = instructions_[run.worker];
    if (every.empty())
        for (const Execution &e : executions)
            if (std::find(every.begin(), every.end(), e.address + bias_) == every.end())
                if (every.push_back(e.address + bias_); every.size() > breakpoint_slots)
                    break;
    if (every.size() <= breakpoint_slots && run.end - run.first <= hits + 1)
        return {every, run.end - run.first};
    return {{target + bias_}, hits};
}

void Tracer::check_value(const ForcedRun &run)
{
    const Variable *variable = image_.variable(image_.build().result_variable);
    const long long value =
        read_variable(mem_fd_, variable->address + bias_, static_cast<unsigned>(variable->size),
                      image_.build().result_min < 0);
    const std::uint64_t mask = variable->size >= 8 ? ~0ull : (1ull << (8 * variable->size)) - 1;
    if ((static_cast<std::uint64_t>(value) & mask) !=
        (static_cast<std::uint64_t>(run.expected) & mask))
        throw Failure(fmt::format("after step {} (worker {}, {}) {} is {} in the program, {} in "
                                  "the model",
                                  run.last_step, run.worker, run.last_text, variable->name, value,
                                  run.expected));
}

void Tracer::follow()
{
    for (const ForcedRun &run : plan_.runs) {
        this->run(run);
        check_value(run);
        // A finished worker is held at its exit until its last value is read.
        if (run.finishes)
            resume(threads_.worker(run.worker)->tid, 0);
    }
    if (const ProgramThread *extra = threads_.worker(plan_.executions.size()))
        throw Failure(fmt::format("the program has more workers than the model's {} (thread {})",
                                  plan_.executions.size(), extra->tid));
    await([&] { return ended_; }, "the program goes on to its end");
}

// The program's standard output goes to a file in memory: it cannot fill
// up and stop the program, however long the tracer holds it.
std::string read_all(int fd)
{
    std::string text;
    char buffer[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

} // namespace

ForceResult force(const Image &image, const ForcePlan &plan, const ForceSettings &settings)
{
    if (const std::string why = cannot_force(image.build()); !why.empty())
        throw CannotForce(why);
    if (image.abi().instruction_set->name != "x86")
        throw CannotForce(
            fmt::format("{}: the tracer knows x86 debug registers only", image.build().name));
    ForceResult result;
    const int out = memfd_create("forced-output", MFD_CLOEXEC);
    if (out < 0)
        trace_error("memfd_create");
    const auto start = clock::now();
    try {
        Tracer tracer(image, plan, settings, result);
        try {
            tracer.start(out);
            tracer.follow();
        } catch (const Failure &failure) {
            result.failure = failure.what();
        } catch (const Interrupted &) {
            result.interrupted_by = interrupting_signal();
        }
        tracer.kill_and_reap();
        result.wall_s = std::chrono::duration<double>(clock::now() - start).count();
    } catch (...) {
        close(out);
        throw;
    }
    result.out = read_all(out);
    close(out);
    Run run{&image.build(), 0, 0, {}, {}, {}};
    Capture printed({result.out.size(), 0});
    printed.add(result.out.data(), result.out.size());
    run.outcome.out = result.out;
    run.outcome.out_lines = printed.lines();
    run.outcome.last_line = printed.last_line();
    run.outcome.exit_status = 0;
    judge(run, settings.timeout_s);
    result.value = run.value;
    return result;
}

ForceResult force(const Image &image, const Size &size, const Schedule &schedule,
                  const ForceSettings &settings)
{
    return force(image, plan_force(image, size, schedule), settings);
}

} // namespace racelab
