// addup's plain addition made by two workers, and around them one fault of
// the program that the tracer must survive, chosen by FAULT:
//
//   dies          the total's page made read-only first: the first store of
//                 any worker, somewhere inside the schedule, is a SIGSEGV
//   forks         a child that leaves the process group and session and
//                 sleeps for ever
//   fails         the result line printed, then exit status 1
//   extra_thread  a thread that never enters a worker's routine, made
//                 before the workers, asleep until the program ends
//   wrapped       a thread made before the workers whose start routine
//                 calls the workers' routine, joined before the result line
//                 so that it gets there however late it is run
//   handed_routine  a thread made before the workers, given the workers'
//                 routine as its argument but never calling it, asleep
//                 until the program ends
//   chatters      one line of 256 MiB before the result line
//   complains     a line on standard error before the workers start
//   sleeps_first  half a second of sleep before the workers start: no CPU
//                 time, and no stop of the tracer's, while it lasts
//   spins_first   a loop without end before the workers start: CPU time,
//                 and no stop of the tracer's, for ever
//   exits_midway  a thread that ends the program with exit status 3 once the
//                 total is no longer 0, while the workers are held by the
//                 schedule or run it
//   execs_midway  the same thread running another program in its place, one
//                 that exits with status 3
//
// A thread that is late for the schedule still ends the program: main joins
// it after the result line.
#include "variant_workers.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

enum class faults {
    dies,
    forks,
    fails,
    extra_thread,
    wrapped,
    handed_routine,
    chatters,
    complains,
    sleeps_first,
    spins_first,
    exits_midway,
    execs_midway
};
constexpr faults fault = faults::FAULT;

constexpr std::size_t NUM_THREADS = 2;
constexpr std::size_t NUM_ITER = 1000;

// At the start of a page, which `dies` makes read-only whole.
alignas(4096) std::atomic<unsigned long> sum;

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
    for (std::size_t i = 0; i < NUM_ITER; i++) {
        const unsigned long seen = sum.load(std::memory_order_relaxed);
        sum.store(seen + v, std::memory_order_relaxed);
    }
    return nullptr;
}

// Never cleared; volatile, so that the workers after the spin stay in the
// file for the model to read.
volatile bool spinning = true;

void *sleeper(void *)
{
    for (;;)
        pause();
}

// Through a pointer the compiler cannot see through, so that the routine is
// called, not inlined.
void *(*volatile workers_routine)(void *) = thread_func;

void *wrapper(void *)
{
    return workers_routine(nullptr);
}

// The thread of `wrapped`: a program that ended before it ran would hide it.
pthread_t wrapper_thread;

void *ender(void *)
{
    while (sum.load() == 0) {
    }
    if constexpr (fault == faults::execs_midway)
        execl("/bin/sh", "sh", "-c", "exit 3", static_cast<char *>(nullptr));
    std::exit(3);
}

pthread_t ending;

void before_the_workers()
{
    if constexpr (fault == faults::dies) {
        exit_on_error(mprotect(&sum, 4096, PROT_READ) != 0, "mprotect", errno);
    } else if constexpr (fault == faults::forks) {
        const pid_t child = fork();
        exit_on_error(child < 0, "fork", errno);
        if (child == 0) {
            setsid();
            for (;;)
                pause();
        }
    } else if constexpr (fault == faults::exits_midway || fault == faults::execs_midway) {
        const int rc = pthread_create(&ending, nullptr, ender, nullptr);
        exit_on_error(rc != 0, "pthread_create", rc);
    } else if constexpr (fault == faults::handed_routine) {
        pthread_t extra;
        const int rc =
            pthread_create(&extra, nullptr, sleeper, reinterpret_cast<void *>(thread_func));
        exit_on_error(rc != 0, "pthread_create", rc);
    } else if constexpr (fault == faults::extra_thread || fault == faults::wrapped) {
        pthread_t extra;
        const int rc =
            pthread_create(&extra, nullptr, fault == faults::wrapped ? wrapper : sleeper, nullptr);
        exit_on_error(rc != 0, "pthread_create", rc);
        wrapper_thread = extra;
    } else if constexpr (fault == faults::chatters) {
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 256; i++)
            std::fwrite(chunk.data(), 1, chunk.size(), stdout);
        std::fputc('\n', stdout);
    } else if constexpr (fault == faults::complains) {
        std::fputs("faulty-complains: a line on standard error\n", stderr);
    } else if constexpr (fault == faults::sleeps_first) {
        const timespec half{0, 500'000'000};
        nanosleep(&half, nullptr);
    } else if constexpr (fault == faults::spins_first) {
        while (spinning) {
        }
    }
}

} // namespace

int main()
{
    before_the_workers();
    run_workers(thread_func, NUM_THREADS);
    if constexpr (fault == faults::wrapped) {
        const int rc = pthread_join(wrapper_thread, nullptr);
        exit_on_error(rc != 0, "pthread_join", rc);
    }
    std::printf("sum is: %lu\n", sum.load());
    flush_stdout_or_exit();
    if constexpr (fault == faults::exits_midway || fault == faults::execs_midway)
        pthread_join(ending, nullptr);
    return fault == faults::fails ? EXIT_FAILURE : EXIT_SUCCESS;
}
