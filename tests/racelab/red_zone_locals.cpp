// addup's plain worker as a build without optimisation writes it: a leaf
// routine whose index and loop counter live in memory below the stack
// pointer (x86-64's red zone), reloaded at every use. The model must keep
// them as part of the worker's state, or two workers at different additions
// would count as one.
#include "variant_workers.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t NUM_THREADS = 10;
constexpr std::size_t NUM_ITER = 100000;

// Touched by every worker: a relaxed load, then a separate relaxed store.
// (std::atomic's members are calls without optimisation; the builtins keep
// the worker a leaf.)
unsigned long sum;

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
    for (std::size_t i = 0; i < NUM_ITER; i++)
        __atomic_store_n(&sum, __atomic_load_n(&sum, __ATOMIC_RELAXED) + v, __ATOMIC_RELAXED);
    return nullptr;
}

} // namespace

int main()
{
    run_workers(thread_func, NUM_THREADS);
    std::printf("sum is: %lu\n", __atomic_load_n(&sum, __ATOMIC_SEQ_CST));
    return 0;
}
