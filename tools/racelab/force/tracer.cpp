// The tracer that makes a built x86 program follow a schedule: each new
// worker runs on its own to its routine's entry and on to its first shared
// step, where it is held (any other thread, and every process the program
// forks, runs freely, traced to its end); then the schedule's worker alone
// is let go, with one hardware execution breakpoint on the instruction it
// must stop at, counting the times it comes there, and held again. A
// worker's last run has no breakpoint at all. Debug registers are per
// thread, so no other thread ever stops at them, and nothing in the
// program's memory changes.
#include "base/build.hpp"
#include "base/capture.hpp"
#include "base/child.hpp"
#include "base/runs.hpp"
#include "force/force.hpp"
#include "force/threads.hpp"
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
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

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

// Whether thread `tid` of `pid` waits in the kernel on a futex: for a lock
// (a mutex's, in the library), a condition or another thread's end. The
// system call's number is the x86 one of the file's word: futex, i386's
// futex_time64, and futex_waitv.
bool waits_on_a_futex(pid_t pid, pid_t tid, unsigned word)
{
    std::ifstream in(fmt::format("/proc/{}/task/{}/syscall", pid, tid));
    long number = -1;
    if (!(in >> number)) // "running", or a thread gone
        return false;
    constexpr long futex_64 = 202, futex_32 = 240, futex_time64 = 422, futex_waitv = 449;
    return number == futex_waitv ||
           (word == 8 ? number == futex_64 : number == futex_32 || number == futex_time64);
}

// The read end of a pipe that one of the program's streams goes to, and
// what the lab keeps of it.
struct Stream {
    static constexpr std::size_t pipe_size = 1 << 20;
    explicit Stream(Capture &kept_in) : kept(kept_in) {}
    int fd = -1;
    Capture &kept;
    // Reads what is there now, closing the pipe at its end. A full pipe at
    // most, all it holds once no one writes: what writes without end, as
    // fast as it is read, must not keep the tracer from the program's stops.
    void drain()
    {
        char buffer[65536];
        std::size_t read_now = 0;
        while (fd >= 0 && read_now < pipe_size) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got > 0) {
                kept.add(buffer, static_cast<std::size_t>(got));
                read_now += static_cast<std::size_t>(got);
            } else if (got == 0) {
                close_it();
            } else if (errno != EINTR) {
                return;
            }
        }
    }
    void close_it()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

// SIGCHLD comes through a descriptor while the program runs, so that one
// poll waits for the program's stops, its output and the time limit; an
// interrupt cuts the poll short, or is seen when it ends, 50 ms at most.
class ChildSignals {
  public:
    ChildSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        sigprocmask(SIG_BLOCK, &set, &saved_);
        fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            sigprocmask(SIG_SETMASK, &saved_, nullptr);
            errno = error;
            trace_error("signalfd");
        }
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
    // Waits at most `ms`, or until a signal of a child, an interrupt, or
    // something to read on `output` or `errors`.
    void wait(int ms, const Stream &output, const Stream &errors) const
    {
        pollfd watched[3] = {{fd_, POLLIN, 0}, {output.fd, POLLIN, 0}, {errors.fd, POLLIN, 0}};
        if (poll(watched, 3, ms) > 0 && watched[0].revents != 0) {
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
    Tracer(const Image &image, const ForcedSchedule &forced, const ForceSettings &settings,
           ForceResult &result, Capture &printed, Capture &complained)
        : image_(image), forced_(forced), settings_(settings), result_(result), output_(printed),
          errors_(complained), deadline_(after(settings.timeout_s))
    {
    }
    ~Tracer()
    {
        kill_and_reap();
    }
    Tracer(const Tracer &) = delete;
    Tracer &operator=(const Tracer &) = delete;

    void start();
    void follow();
    // Kills the program and everything it forked, lets every thread it holds
    // go on to its death, and reaps them all, never waiting for ever on one.
    void kill_and_reap();

  private:
    const Image &image_;
    const ForcedSchedule &forced_;
    const ForceSettings &settings_;
    ForceResult &result_;
    Stream output_, errors_; // the program's standard output and error
    clock::time_point deadline_;
    ChildSignals signals_;
    pid_t pid_ = -1;
    ProgramThreads threads_;
    std::uint64_t bias_ = 0;
    int mem_fd_ = -1;
    bool ended_ = false;                 // the whole program has exited
    bool ending_ = false;                // a thread of it was ended with the whole program
    bool replaced_ = false;              // it ran another program in its place (an exec)
    const ForcedRun *current_ = nullptr; // the run in progress
    std::size_t done_steps_ = 0;         // of the schedule, by the runs that ended
    // The instructions of each worker's steps, relocated, while they fit
    // the debug registers.
    std::map<std::size_t, std::vector<std::uint64_t>> instructions_;

    template <typename Ready> void await(Ready ready, const std::string &waiting_for);
    void wait_for_exec(const std::string &file);
    void dispatch(pid_t tid, int status);
    void on_event(pid_t tid, int event);
    ProgramThread &worker(std::size_t w);
    void check_value(const ForcedRun &run);
    Breakpoints breakpoints_for(const ForcedRun &run);
    void run(const ForcedRun &run);
    void end_program();
    void drain_output();
    double cpu_seconds() const;
    bool run_waits_on_a_futex();
    std::string where_in_schedule() const;
    bool past_schedule() const;
};

void Tracer::start()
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
    // Pipes read as the program runs, not files: what it prints may be
    // more than the lab can hold, and only the head and the tail are kept.
    // The tracer reads them whenever it waits, so a program that prints
    // while it is held never waits for long for the room to write. Its
    // standard error too: in a process group of its own, a program that
    // wrote to the lab's terminal would be stopped there where the terminal
    // says `tostop`.
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(no_input);
        trace_error("pipe2");
    }
    output_.fd = out[0];
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(no_input);
        close(out[1]);
        trace_error("pipe2");
    }
    errors_.fd = err[0];
    for (const int read_end : {out[0], err[0]}) {
        fcntl(read_end, F_SETFL, O_NONBLOCK);
        fcntl(read_end, F_SETPIPE_SZ, static_cast<int>(Stream::pipe_size));
    }
    // Its own process group, as the lab's runs: an interrupt at the
    // terminal reaches the tracer, which then kills it.
    const ChildStart child{argv, no_input, out[1], err[1], nullptr, &signals_.saved(), true, -1};
    try {
        pid_ = start_child(child);
    } catch (const std::system_error &) {
        close(no_input);
        close(out[1]);
        close(err[1]);
        throw;
    }
    close(no_input);
    close(out[1]);
    close(err[1]);
    wait_for_exec(words.front());
    // Every thread the program makes, and every process it forks, is traced
    // from its first instruction, so that none outlives the run; each stops
    // at its exit, where the memory it leaves can still be read before main,
    // joining it, goes on; should the tracer die, they all die with it.
    if (ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
               reinterpret_cast<void *>(PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK |
                                        PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC |
                                        PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)) != 0)
        trace_error("PTRACE_SETOPTIONS");
    mem_fd_ = open(fmt::format("/proc/{}/mem", pid_).c_str(), O_RDONLY | O_CLOEXEC);
    if (mem_fd_ < 0)
        trace_error("/proc/PID/mem");
    bias_ = load_bias(pid_, settings_.program.value_or(build.file), image_.abi().word);
    threads_.setup(image_, forced_, bias_, mem_fd_);
    threads_.add_main(pid_);
    resume(pid_, 0);
}

// The stop at the program's exec, or its end where it could not start.
void Tracer::wait_for_exec(const std::string &file)
{
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid_, &status, __WALL | WNOHANG);
        if (got == pid_)
            break;
        if (got < 0 && errno != EINTR)
            trace_error("waitpid");
        if (settings_.cancel.signal() != 0)
            throw Interrupted{};
        if (clock::now() >= deadline_)
            throw Failure(fmt::format("killed after the time limit of {} s, while {} started",
                                      settings_.timeout_s, file));
        signals_.wait(50, output_, errors_);
    }
    if (!WIFSTOPPED(status)) {
        ended_ = true;
        throw Failure(fmt::format("cannot start {}", file));
    }
}

void Tracer::kill_and_reap()
{
    if (pid_ > 0)
        end_program();
    drain_output();
    output_.close_it();
    errors_.close_it();
    if (mem_fd_ >= 0)
        close(mem_fd_);
    mem_fd_ = -1;
    pid_ = -1;
}

void Tracer::end_program()
{
    // A program that a signal is already killing ignores another kill: what
    // keeps it from its end then is the tracer's own stops, so every thread
    // is let go as well.
    for (pid_t process : threads_.live_processes())
        kill(process, SIGKILL);
    if (!ended_)
        kill(-pid_, SIGKILL);
    for (pid_t tid : threads_.live_threads())
        ptrace(PTRACE_CONT, tid, nullptr, nullptr);
    // Until every thread it knows of, the leader last, is gone and nothing
    // more is reported. A stop now is a thread on its way to its death, or
    // one just made, killed with its process; the time is a backstop, after
    // which the tracer's own end kills what is left.
    constexpr double reap_s = 5;
    const auto give_up = after(reap_s);
    for (;;) {
        int status = 0;
        const pid_t tid = waitpid(-1, &status, __WALL | WNOHANG);
        if (tid < 0 && errno == ECHILD)
            break;
        if (tid > 0 && WIFSTOPPED(status)) {
            kill(tid, SIGKILL);
            ptrace(PTRACE_CONT, tid, nullptr, nullptr);
        } else if (tid > 0) {
            threads_.gone(tid);
            ended_ = ended_ || tid == pid_;
        } else if (ended_ && threads_.live_threads().empty()) {
            break; // the lab may have children of its own, not the tracer's to wait for
        } else if (clock::now() < give_up) {
            signals_.wait(10, output_, errors_);
            drain_output();
        } else {
            break;
        }
    }
}

void Tracer::drain_output()
{
    output_.drain();
    errors_.drain();
}

// The CPU time the program's threads have had, all together: a run that is
// slow because the machine is busy is no stall.
double Tracer::cpu_seconds() const
{
    std::ifstream in(fmt::format("/proc/{}/stat", pid_));
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return 0;
    // From the state, the third field, on to utime and stime, the 14th and 15th.
    std::istringstream fields(stat.substr(name_end + 1));
    std::string skipped;
    for (int field = 3; field < 14; field++)
        fields >> skipped;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Whether the worker of the run in progress waits in the kernel on a futex.
// A run of the schedule is one worker's alone, the others held: where it
// waits for a lock one of them holds, nothing gives it back. The model's
// schedules never ask for a lock held (the notation refuses such a step),
// so this is a program that is not what the model read: a lock its main
// holds, or one the library takes inside.
bool Tracer::run_waits_on_a_futex()
{
    if (current_ == nullptr)
        return false;
    const ProgramThread *thread = threads_.worker(current_->worker);
    return thread && waits_on_a_futex(pid_, thread->tid, image_.abi().word);
}

// The schedule's steps the program was at: those of the run in progress.
std::string Tracer::where_in_schedule() const
{
    if (current_ != nullptr) {
        const std::size_t first = done_steps_ + 1;
        if (first == current_->last_step)
            return fmt::format("at step {}", first);
        return fmt::format("between steps {} and {}", first, current_->last_step);
    }
    if (done_steps_ == 0)
        return "before step 1";
    return fmt::format("after step {}", done_steps_);
}

bool Tracer::past_schedule() const
{
    return current_ == nullptr && !forced_.runs.empty() &&
           done_steps_ == forced_.runs.back().last_step;
}

// Handles the program's stops until `ready()`, failing when the program
// ends first, when a run makes no progress, or at the time limit.
template <typename Ready> void Tracer::await(Ready ready, const std::string &waiting_for)
{
    // The CPU time is read only every so often, from the first time a stop
    // is slow to come: a stop usually comes within microseconds.
    constexpr auto cpu_check_every = std::chrono::milliseconds(100);
    auto next_cpu_check = clock::now() + cpu_check_every;
    std::optional<double> cpu_start;
    // Since when the worker run has waited on a futex, at every check: a
    // wait that takes no CPU time, which the stall's measure never sees.
    constexpr auto not_waiting = clock::time_point::max();
    auto futex_since = not_waiting;
    for (;;) {
        if (settings_.cancel.signal() != 0)
            throw Interrupted{};
        // Past the schedule, a signal that ends the program is its own end,
        // which the verdict tells.
        if (result_.signal && !past_schedule()) {
            const char *name = sigabbrev_np(*result_.signal);
            throw Failure(fmt::format("the program was killed by {} {}",
                                      name ? fmt::format("SIG{}", name)
                                           : fmt::format("signal {}", *result_.signal),
                                      where_in_schedule()));
        }
        if (const pid_t tid = threads_.unplaced())
            throw Failure(fmt::format("thread {} came to a worker's routine, though its start "
                                      "routine is none: it cannot be placed among the workers",
                                      tid));
        // Once its threads are ending with it, where each one stops tells
        // nothing of the schedule: what ends the program is the reason.
        const bool told_by_threads = !(ending_ || replaced_) || past_schedule();
        if (told_by_threads && ready())
            return;
        if (ended_)
            throw Failure(fmt::format("the program ended with exit status {} while {}",
                                      result_.exit_status.value_or(-1), waiting_for));
        if (replaced_ && !told_by_threads)
            throw Failure(
                fmt::format("the program ran another program in its place while {}", waiting_for));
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
        drain_output();
        const auto now = clock::now();
        if (now >= deadline_)
            throw Failure(fmt::format("killed after the time limit of {} s, while {}",
                                      settings_.timeout_s, waiting_for));
        if (now >= next_cpu_check) {
            next_cpu_check = now + cpu_check_every;
            const double cpu = cpu_seconds();
            if (!cpu_start)
                cpu_start = cpu;
            if (cpu - *cpu_start >= settings_.stall_s)
                throw Failure(fmt::format("no progress in {} s of the program's CPU time while {}",
                                          settings_.stall_s, waiting_for));
            if (!run_waits_on_a_futex())
                futex_since = not_waiting;
            else if (futex_since == not_waiting)
                futex_since = now;
            else if (now - futex_since >= std::chrono::duration<double>(settings_.stall_s))
                throw Failure(fmt::format("worker {} waited {} s in the kernel on a futex (a lock "
                                          "that a thread the schedule holds, or one the model "
                                          "does not follow, has taken) while {}",
                                          current_->worker, settings_.stall_s, waiting_for));
        }
        signals_.wait(50, output_, errors_);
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
    if (signal == SIGTRAP && (status >> 16) != 0) {
        on_event(tid, status >> 16);
        return;
    }
    ProgramThread &thread = threads_.get(tid);
    if (thread.phase == ProgramThread::Phase::new_thread && signal == SIGSTOP &&
        !thread.first_stopped) {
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

void Tracer::on_event(pid_t tid, int event)
{
    unsigned long message = 0;
    if (ptrace(PTRACE_GETEVENTMSG, tid, nullptr, &message) != 0) {
        // A SIGKILL took the thread from its stop, and with it the event's
        // message: its death is reported all the same.
        if (errno == ESRCH)
            return;
        trace_error("PTRACE_GETEVENTMSG");
    }
    const auto other = static_cast<pid_t>(message);
    switch (event) {
    case PTRACE_EVENT_EXIT: {
        // The message is the thread's wait status to come: a signal or an
        // exit that ends the program shows here first, before the leader
        // can be reaped, which waits for every thread.
        const int exit = static_cast<int>(message);
        ProgramThread &thread = threads_.get(tid);
        const bool with_the_program = !ends_on_its_own(tid);
        if (with_the_program && !thread.foreign) {
            ending_ = true;
            if (WIFSIGNALED(exit))
                result_.signal = WTERMSIG(exit);
        }
        threads_.at_exit(thread, with_the_program);
        return;
    }
    case PTRACE_EVENT_CLONE:
        threads_.created(other, tid);
        break;
    case PTRACE_EVENT_FORK:
    case PTRACE_EVENT_VFORK:
        threads_.forked(other);
        break;
    default: // an exec: the new program runs freely, traced to its end
        // A thread but the leader that runs it takes the leader's ID, and
        // its own is heard of no more.
        if (other != tid)
            threads_.gone(other);
        replaced_ = replaced_ || !threads_.get(tid).foreign;
        break;
    }
    resume(tid, 0);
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
    if (found->kind != forced_.kinds[w])
        throw Failure(fmt::format("worker {} of the program runs {}; the model's worker {} runs {}",
                                  w, image_.build().worker_kinds[found->kind].routine, w,
                                  image_.build().worker_kinds[forced_.kinds[w]].routine));
    return *found;
}

void Tracer::run(const ForcedRun &run)
{
    ProgramThread &thread = worker(run.worker);
    const auto &executions = forced_.executions[run.worker];
    const std::uint64_t at = executions[run.first].address + bias_;
    if (thread.address != at)
        throw Failure(fmt::format("worker {} is held at {:#x}, not at its step before step {} "
                                  "({:#x})",
                                  run.worker, thread.address, run.last_step, at));
    result_.runs++;
    current_ = &run;
    if (run.finishes) {
        threads_.let_finish(thread);
        const pid_t tid = thread.tid;
        await([&] { return threads_.ended(tid); },
              fmt::format("worker {} goes on to its end after step {}", run.worker, run.last_step));
    } else {
        threads_.run_to(thread, breakpoints_for(run));
        const pid_t tid = thread.tid;
        await(
            [&] {
                if (threads_.ended(tid))
                    throw Failure(fmt::format("worker {} ended before step {} ({})", run.worker,
                                              run.last_step, run.last_text));
                return thread.phase == ProgramThread::Phase::held;
            },
            fmt::format("worker {} runs to step {} ({})", run.worker, run.last_step,
                        run.last_text));
    }
    current_ = nullptr;
    done_steps_ = run.last_step;
}

// Where a run stops, and how many times: on the instruction of the next
// run alone, each time the worker comes to it on the way and the last time
// held there; or, where that costs at most one stop more (a run of a step
// or two, or one that comes to that instruction at almost every step), on
// every instruction of the worker's steps, which stay in its debug
// registers from one run to the next. A debug register written costs more than a stop here, and a
// schedule of one step at a time would write them at every switch.
Breakpoints Tracer::breakpoints_for(const ForcedRun &run)
{
    const auto &executions = forced_.executions[run.worker];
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
    const Variable &variable = image_.result_variable();
    const ResultType type = image_.result_type();
    const long long value = read_result(mem_fd_, variable.address + bias_, type);
    if (type.raw(value) != type.raw(run.expected))
        throw Failure(fmt::format("after step {} (worker {}, {}) {} is {} in the program, {} in "
                                  "the model",
                                  run.last_step, run.worker, run.last_text, variable.name, value,
                                  run.expected));
}

void Tracer::follow()
{
    for (const ForcedRun &run : forced_.runs) {
        this->run(run);
        check_value(run);
        // A finished worker is held at its exit until its last value is read.
        if (run.finishes)
            if (const ProgramThread *finished = threads_.worker(run.worker))
                resume(finished->tid, 0);
    }
    if (const ProgramThread *extra = threads_.worker(forced_.executions.size()))
        throw Failure(fmt::format("the program has more workers than the model's {} (thread {})",
                                  forced_.executions.size(), extra->tid));
    await([&] { return ended_; }, "the program goes on to its end");
}

} // namespace

ForceResult force(const Image &image, const ForcedSchedule &forced, const ForceSettings &settings)
{
    if (const std::string why = cannot_force(image.build()); !why.empty())
        throw CannotForce(why);
    if (image.abi().instruction_set->name != "x86")
        throw CannotForce(
            fmt::format("{}: the tracer knows x86 debug registers only", image.build().name));
    ForceResult result;
    Capture printed(kept_of_a_run), complained(kept_of_a_run);
    const auto start = clock::now();
    {
        Tracer tracer(image, forced, settings, result, printed, complained);
        try {
            tracer.start();
            tracer.follow();
        } catch (const Failure &failure) {
            result.failure = failure.what();
        } catch (const Interrupted &) {
            result.interrupted_by = settings.cancel.signal();
        }
        tracer.kill_and_reap();
        result.wall_s = std::chrono::duration<double>(clock::now() - start).count();
    }
    result.out = printed.text();
    result.err = complained.text();
    // Its value is read as a measured run's is: its status is told beside.
    Outcome outcome;
    outcome.out_lines = printed.lines();
    outcome.last_line = printed.last_line();
    result.value = value_printed(image.build(), outcome);
    return result;
}

ForceResult force(const Image &image, const Size &size, const Schedule &schedule,
                  const ForceSettings &settings)
{
    return force(image, forced_schedule(image, size, schedule), settings);
}

} // namespace racelab
