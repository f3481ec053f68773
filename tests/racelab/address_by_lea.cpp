// addup's plain worker, reaching the total through an address that lea
// computes in the loop: lea names the variable but touches no memory, so the
// model's steps are the load and the store alone, as in addup-plain.
#include "variant_workers.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t NUM_THREADS = 10;
constexpr std::size_t NUM_ITER = 100000;

// Touched by every worker, through the address each computes.
unsigned long sum;

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
    for (std::size_t i = 0; i < NUM_ITER; i++) {
        volatile unsigned long *total;
        asm volatile("lea %1, %0" : "=r"(total) : "m"(sum));
        *total = *total + v;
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
