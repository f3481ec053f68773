// addup's plain worker between calls of two functions of its own that are
// named like the library's spin lock and do nothing: no lock at all. The
// model must follow them as code, by the symbols they are, and find every
// total the plain load and store can lose.
#include "variant_workers.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t NUM_THREADS = 10;
constexpr std::size_t NUM_ITER = 100000;

// Touched by every worker: a relaxed load, then a separate relaxed store.
std::atomic<unsigned long> sum;
int glock; // passed to the functions below, which never touch it

__attribute__((noinline)) void pthread_spin_lock_alike(int *lock)
{
    asm volatile("" : : "r"(lock) : "memory");
}

__attribute__((noinline)) void pthread_spin_unlock_alike(int *lock)
{
    asm volatile("" : : "r"(lock) : "memory");
}

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
    for (std::size_t i = 0; i < NUM_ITER; i++) {
        pthread_spin_lock_alike(&glock);
        sum.store(sum.load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
        pthread_spin_unlock_alike(&glock);
    }
    return nullptr;
}

} // namespace

int main()
{
    run_workers(thread_func, NUM_THREADS);
    std::printf("sum is: %lu\n", sum.load());
    return 0;
}
