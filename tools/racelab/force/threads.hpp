// The traced program's threads as the tracer sees them: which are workers,
// numbered in creation order as the model numbers them, where each is held,
// and the ptrace calls that move them (x86 debug registers, the registers
// of 32-bit and 64-bit threads alike).
#pragma once

#include "base/result_type.hpp"
#include "force/force.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace racelab {

[[noreturn]] void trace_error(const char *what);

// x86 has four execution breakpoints per thread, in DR0 to DR3.
constexpr std::size_t breakpoint_slots = 4;

// Where a run of steps stops: the instructions, and how many times the
// worker comes to any of them before it is held at the last.
struct Breakpoints {
    std::vector<std::uint64_t> addresses;
    std::size_t hits = 0;
};

struct ProgramThread {
    // new_thread until its first stop and the event of its creation have
    // both come; to_entry while it runs to a worker routine; to_first_step
    // from there on to its first shared step; held while the schedule holds
    // it; running a run of steps; finishing its last run; exiting, held at
    // its exit while the memory it leaves is read; free, the threads that
    // are no worker (main, a thread the program starts for itself, every
    // thread of a process it forks); gone.
    enum class Phase {
        new_thread,
        to_entry,
        to_first_step,
        held,
        running,
        finishing,
        exiting,
        free,
        gone
    };
    pid_t tid = 0;
    Phase phase = Phase::new_thread;
    bool announced = false;     // the event of its creation came
    bool first_stopped = false; // its first stop came, and it waits there
    bool foreign = false;       // of a process the program forked
    bool is_worker = false;
    std::size_t kind = 0;                   // of a worker
    std::uint64_t address = 0;              // where it is held
    std::uint64_t target = 0;               // where a run stops
    std::size_t hits_left = 0;              // times it comes to the target before it stops there
    std::vector<std::uint64_t> breakpoints; // in its debug registers now
};

class ProgramThreads {
  public:
    // The addresses the workers are recognised and first held at, relocated;
    // the program's memory, where a new thread's start routine is read.
    void setup(const Image &image, const ForcedSchedule &forced, std::uint64_t bias, int mem_fd);
    void add_main(pid_t tid);
    // A clone event of thread `by`: the program's threads in creation order.
    void created(pid_t tid, pid_t by);
    // A fork or vfork event: a process of the program's, whose threads all
    // run freely.
    void forked(pid_t pid);
    // The thread, recorded now where its first stop came before the event
    // of its creation.
    ProgramThread &get(pid_t tid);
    void first_stop(ProgramThread &thread);
    // Handles a SIGTRAP that one of the tracer's breakpoints made; false
    // when it is the program's own. A thread killed since it stopped is
    // left to its exit.
    bool at_breakpoint(ProgramThread &thread);
    // Worker `w` in creation order, once every thread made before it is
    // known to be a worker or not; nullptr until then.
    ProgramThread *worker(std::size_t w);
    void let_finish(ProgramThread &thread);
    void run_to(ProgramThread &thread, const Breakpoints &stops);
    // A thread at its exit: a worker that finished its last run is held
    // there; any other goes on, and so does every thread that ends with the
    // whole program.
    void at_exit(ProgramThread &thread, bool with_the_program);
    void gone(pid_t tid);
    // At its exit or past it.
    bool ended(pid_t tid) const;
    // A thread taken for no worker by its start routine that came to a
    // worker's routine all the same; 0 while none did.
    pid_t unplaced() const
    {
        return unplaced_;
    }
    // Every thread not yet gone, and the processes they belong to.
    std::vector<pid_t> live_threads() const;
    std::vector<pid_t> live_processes() const;

  private:
    std::map<pid_t, ProgramThread> threads_;
    std::vector<pid_t> order_;                            // of creation
    std::vector<pid_t> processes_;                        // the program's, then those it forked
    std::vector<std::uint64_t> entries_;                  // of each kind's routine
    std::vector<std::vector<std::uint64_t>> first_steps_; // of each kind
    int mem_fd_ = -1;
    unsigned word_ = 8;
    pid_t unplaced_ = 0;
    void set_breakpoints(ProgramThread &thread, const std::vector<std::uint64_t> &addresses);
    void start(ProgramThread &thread);
    bool starts_elsewhere(pid_t tid) const;
};

// Continues a stopped thread, with a signal of its own or none; a thread
// already gone is no error.
void resume(pid_t tid, int signal);
// Where a position-independent file was loaded: AT_ENTRY less its entry,
// read from an auxiliary vector of the program's `word`-byte words.
std::uint64_t load_bias(pid_t pid, const std::filesystem::path &file, unsigned word);
// Where a stopped thread is; none once it is on its way to its death.
std::optional<std::uint64_t> instruction_pointer(pid_t tid);
// Whether a thread at its exit ends by its own exit call, not with the
// whole program (an exit of any of its threads, a signal, an exec).
bool ends_on_its_own(pid_t tid);
// The program's result variable, of `type`, as it prints it.
long long read_result(int mem_fd, std::uint64_t address, const ResultType &type);

} // namespace racelab
