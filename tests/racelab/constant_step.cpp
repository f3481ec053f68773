// addup's plain worker adding a constant read from a table in the file's
// read-only data, 1 for every worker: the model must read the table as the
// processor does (not as 0), so that two workers adding 1 twice end at 2, 3
// or 4.
#include "variant_workers.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t NUM_THREADS = 10;
constexpr std::size_t NUM_ITER = 100000;

// Never written: it stays in the read-only data, and the worker loads from
// it for each addition.
const unsigned long step_of[2] = {1, 1};

// Touched by every worker: a relaxed load, then a separate relaxed store.
std::atomic<unsigned long> sum;

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
    for (std::size_t i = 0; i < NUM_ITER; i++)
        sum.store(sum.load(std::memory_order_relaxed) + step_of[v & 1], std::memory_order_relaxed);
    return nullptr;
}

} // namespace

int main()
{
    run_workers(thread_func, NUM_THREADS);
    std::printf("sum is: %lu\n", sum.load());
    return 0;
}
