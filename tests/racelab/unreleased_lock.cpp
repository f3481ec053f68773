// A lock that is taken and never given back: lock/'s compare-and-swap lock
// with its release left out. Worker 0 takes it for its first addition and
// then waits for it for ever; every other worker waits from the start. The
// race lab must say so, naming the worker, and never wait along with it.
#include "variant_workers.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t NUM_THREADS = 2;
constexpr std::size_t NUM_ITER = 100000;

std::atomic<std::uint32_t> glock;
unsigned long sum;

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
    for (std::size_t i = 0; i < NUM_ITER; i++) {
        std::uint32_t expected = 0;
        while (!glock.compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
            expected = 0;
        sum = sum + v;
        // lock/ gives the lock back here: glock.store(0, std::memory_order_release).
    }
    return nullptr;
}

} // namespace

int main()
{
    run_workers(thread_func, NUM_THREADS);
    std::printf("sum is: %lu\n", sum);
    return 0;
}
