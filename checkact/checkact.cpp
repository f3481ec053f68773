// checkact: fifty producers each add one item to a shared count; ten consumers
// each look at the count and, if it shows more than four items, wait and then
// take five away without looking again.
//
// Nothing guards the count, and two faults meet in it. What a consumer saw
// can be stale by the time it acts, so it may take five from a count below
// five. And each update is a load and a separate store, so a worker that
// loaded the count before producers added stores over their additions, and
// they are lost, as in addup-plain. Either fault alone leaves the count at 0
// or above: were every update indivisible, it would end at 50 - 5k for the k
// consumers that passed their check; were a consumer to take five from the
// count it checked, no store would be negative. Both together can end it
// below zero, at -49 at the lowest. Every worker starts with the same 50 ms
// pause, so most consumers look after most producers have added, and the
// final count differs from run to run, typically near 0 and sometimes
// negative.

#include "exit_on_error.hpp"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <iterator>

namespace {

constexpr int NUM_PRODUCERS = 50;
constexpr int NUM_CONSUMERS = 10;

// Every pause is 50 ms.
constexpr struct timespec PAUSE = {0, 50000000};

// The count of items, shared by all workers with no lock. Each update is a
// relaxed load followed by a separate relaxed store, never one
// read-modify-write: a store that lands between another worker's load and
// store is overwritten. Relaxed order is enough because the count publishes
// nothing else; main reads it after joining every worker.
std::atomic<int> num_items;

void *produce(void *)
{
    struct timespec ts = PAUSE;
    nanosleep(&ts, nullptr);
    num_items.store(num_items.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return nullptr;
}

void *consume(void *)
{
    struct timespec ts = PAUSE;
    nanosleep(&ts, nullptr);
    if (num_items.load(std::memory_order_relaxed) > 4) {
        // The check-then-act gap: the count is not looked at again after
        // this pause, and the removal starts from a fresh load.
        nanosleep(&ts, nullptr);
        num_items.store(num_items.load(std::memory_order_relaxed) - 5, std::memory_order_relaxed);
    }
    return nullptr;
}

} // namespace

int main()
{
    pthread_t p_threads[NUM_PRODUCERS];
    pthread_t c_threads[NUM_CONSUMERS];
    int rc;

    for (std::size_t i = 0; i < std::size(p_threads); i++) {
        rc = pthread_create(&p_threads[i], nullptr, produce, nullptr);
        exit_on_error(rc != 0, "pthread_create", rc);
    }
    std::printf("Created %d producers.\n", NUM_PRODUCERS);
    std::puts("Each producer creates one item.");

    for (std::size_t i = 0; i < std::size(c_threads); i++) {
        rc = pthread_create(&c_threads[i], nullptr, consume, nullptr);
        exit_on_error(rc != 0, "pthread_create", rc);
    }
    std::printf("Created %d consumers.\n", NUM_CONSUMERS);
    std::puts("Each consumer that sees more than four items takes five away.");

    for (std::size_t i = 0; i < std::size(p_threads); i++) {
        rc = pthread_join(p_threads[i], nullptr);
        exit_on_error(rc != 0, "pthread_join", rc);
    }
    for (std::size_t i = 0; i < std::size(c_threads); i++) {
        rc = pthread_join(c_threads[i], nullptr);
        exit_on_error(rc != 0, "pthread_join", rc);
    }

    std::printf("Num items at the end: %d\n", num_items.load(std::memory_order_relaxed));
    flush_stdout_or_exit();
    return 0;
}
