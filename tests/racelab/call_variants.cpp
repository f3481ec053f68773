// Workers that call: a helper of the program's own, kept out of line and
// given the total by pointer, and the library's mutex and locks tried
// without waiting. CALL_VARIANT selects one:
//   1  a helper that adds by a plain load and a separate store
//   2  a helper that adds by one fetch-and-add
//   3  every addition inside pthread_mutex_lock and pthread_mutex_unlock
//   4  the same in a helper given the total and the mutex by pointer
//   5  pthread_mutex_trylock tried again until it takes the mutex
//   6  pthread_spin_trylock tried again until it takes the spin lock
//   7  pthread_mutex_trylock once, in a helper: an addition it cannot make
//      is dropped
//   8  pthread_mutex_trylock once, in a helper: where it fails, the addition
//      is made anyway, without the mutex
//   9  the mutex around each addition, and worker 0, whose additions are
//      of 0, gives it back once more after each: a normal mutex is given
//      back whoever holds it, and the others' sections overlap
//  10  the mutex around each addition, which main takes before it starts
//      the workers and never gives back: no worker ever takes it, and the
//      program never ends (only the tracer runs it, which must say so)
//  11  the mutex around each addition, and sched_yield after it: the
//      library's code, which the model does not follow
#include "variant_workers.hpp"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t NUM_THREADS = 10;
constexpr std::size_t NUM_ITER = 100000;

#if CALL_VARIANT <= 2
std::atomic<long> sum;
#else
long sum;
#endif
[[maybe_unused]] pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_spinlock_t spin;

[[maybe_unused]] __attribute__((noinline)) void add_to(std::atomic<long> *total, long v)
{
#if CALL_VARIANT == 1
    total->store(total->load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
#else
    total->fetch_add(v);
#endif
}

[[maybe_unused]] __attribute__((noinline)) void add_locked(long *total, pthread_mutex_t *m, long v)
{
    pthread_mutex_lock(m);
    *total += v;
    pthread_mutex_unlock(m);
}

// Out of line, so that the worker's loop keeps its one exit.
[[maybe_unused]] __attribute__((noinline)) void try_add(long *total, pthread_mutex_t *m, long v)
{
    if (pthread_mutex_trylock(m) == 0) {
        *total += v;
        pthread_mutex_unlock(m);
    }
#if CALL_VARIANT == 8
    else {
        *total += v;
    }
#endif
}

[[maybe_unused]] __attribute__((noinline)) void add_or_give_back(long *total, pthread_mutex_t *m,
                                                                 long v)
{
    pthread_mutex_lock(m);
    *total += v;
    pthread_mutex_unlock(m);
    if (v == 0)
        pthread_mutex_unlock(m);
}

void add(long v)
{
#if CALL_VARIANT <= 2
    add_to(&sum, v);
#elif CALL_VARIANT == 3 || CALL_VARIANT == 10 || CALL_VARIANT == 11
    pthread_mutex_lock(&mutex);
    sum += v;
    pthread_mutex_unlock(&mutex);
    if (CALL_VARIANT == 11)
        sched_yield();
#elif CALL_VARIANT == 4
    add_locked(&sum, &mutex, v);
#elif CALL_VARIANT == 5
    while (pthread_mutex_trylock(&mutex) != 0) {
    }
    sum += v;
    pthread_mutex_unlock(&mutex);
#elif CALL_VARIANT == 6
    while (pthread_spin_trylock(&spin) != 0) {
    }
    sum += v;
    pthread_spin_unlock(&spin);
#elif CALL_VARIANT <= 8
    try_add(&sum, &mutex, v);
#else
    add_or_give_back(&sum, &mutex, v);
#endif
}

void *thread_func(void *arg)
{
    const long v = static_cast<long>(reinterpret_cast<std::uintptr_t>(arg));
    for (std::size_t i = 0; i < NUM_ITER; i++)
        add(v);
    return nullptr;
}

} // namespace

int main()
{
    pthread_spin_init(&spin, PTHREAD_PROCESS_PRIVATE);
    if (CALL_VARIANT == 10)
        pthread_mutex_lock(&mutex);
    run_workers(thread_func, NUM_THREADS);
    pthread_spin_destroy(&spin);
    std::printf("sum is: %ld\n", static_cast<long>(sum));
    return 0;
}
