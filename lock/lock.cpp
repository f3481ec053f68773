// lock: ten workers each add their own index to one shared total a hundred
// thousand times, every addition inside a busy-waiting lock, and the program
// prints the total.
//
// LOCK_KIND=atomic guards the additions with a lock made by hand from one
// compare-and-swap on a single word; LOCK_KIND=spin with the POSIX spin lock.
// Either way no addition is lost and the program prints "sum is: 4500000"
// (100000 * (0 + 1 + ... + 9)). Neither lock is fair and neither ever sleeps:
// a waiting worker keeps its CPU busy until the holder lets go.

#include "exit_on_error.hpp"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

// Chosen by the build: LOCK_KIND is atomic or spin. Both lock pairs are
// compiled either way, and main sets up and tears down the spin lock in both.
enum class lock_kinds { atomic, spin };
constexpr lock_kinds lock_kind = lock_kinds::LOCK_KIND;

constexpr std::size_t NUM_THREADS = 10;
constexpr std::size_t NUM_ITER = 100000;

// The compare-and-swap lock's word: 0 when free, 1 when held. Touched by the
// workers only through atomic operations.
std::atomic<std::uint32_t> glock;

// The POSIX spin lock: initialised by main before the first worker starts,
// destroyed after the last one is joined.
pthread_spinlock_t spin;

// The total. A plain variable: workers touch it only while holding the chosen
// lock, and main reads it after joining them all.
unsigned long sum;

void atomic_lock()
{
    // Sequentially consistent, which includes the acquire that makes the
    // previous holder's total visible. A failed swap is retried at once, with
    // no pause, back-off or read-only wait, so the lock stays the bare
    // compare-and-swap loop it is meant to show.
    std::uint32_t expected = 0;
    while (!glock.compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
        expected = 0;
}

void atomic_unlock()
{
    // Release is all the next holder needs to see this holder's total; on
    // x86-64 it is a plain store with no fence.
    glock.store(0, std::memory_order_release);
}

void spin_lock()
{
    pthread_spin_lock(&spin);
}

void spin_unlock()
{
    pthread_spin_unlock(&spin);
}

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
    for (std::size_t i = 0; i < NUM_ITER; i++) {
        if constexpr (lock_kind == lock_kinds::atomic)
            atomic_lock();
        else
            spin_lock();
        sum = sum + v;
        if constexpr (lock_kind == lock_kinds::atomic)
            atomic_unlock();
        else
            spin_unlock();
    }
    return nullptr;
}

} // namespace

int main()
{
    pthread_t th[NUM_THREADS];
    int rc;

    pthread_spin_init(&spin, PTHREAD_PROCESS_PRIVATE);
    for (std::size_t i = 0; i < NUM_THREADS; i++) {
        rc = pthread_create(&th[i], nullptr, thread_func, reinterpret_cast<void *>(i));
        exit_on_error(rc != 0, "pthread_create", rc);
    }
    for (std::size_t i = 0; i < NUM_THREADS; i++) {
        rc = pthread_join(th[i], nullptr);
        exit_on_error(rc != 0, "pthread_join", rc);
    }
    pthread_spin_destroy(&spin);

    std::printf("sum is: %lu\n", sum);
    flush_stdout_or_exit();
    return 0;
}
