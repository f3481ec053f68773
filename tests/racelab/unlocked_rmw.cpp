// addup's worker with its addition made by one x86 read-modify-write
// instruction written without the lock prefix: xadd, or a cmpxchg retried
// until it succeeds. Without the prefix the instruction's read and write are
// two accesses, and another worker's store can fall between them, so the
// outcome model must find every total the plain load and store can lose.
//
// UNLOCKED_XADD selects the xadd; otherwise the cmpxchg loop.
#include "variant_workers.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t NUM_THREADS = 10;
constexpr std::size_t NUM_ITER = 100000;

// Touched by every worker, only through the instructions below.
unsigned long sum;

void add(unsigned long v)
{
#if UNLOCKED_XADD
    asm volatile("xadd %0, %1" : "+r"(v), "+m"(sum) : : "cc");
#else
    // cmpxchg leaves the accumulator as it was where it stored, and sets it
    // to what it found where it did not.
    unsigned long seen = sum;
    for (;;) {
        const unsigned long expected = seen;
        asm volatile("cmpxchg %2, %1" : "+a"(seen), "+m"(sum) : "r"(expected + v) : "cc");
        if (seen == expected)
            return;
    }
#endif
}

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
    for (std::size_t i = 0; i < NUM_ITER; i++)
        add(v);
    return nullptr;
}

} // namespace

int main()
{
    run_workers(thread_func, NUM_THREADS);
    std::printf("sum is: %lu\n", sum);
    return 0;
}
