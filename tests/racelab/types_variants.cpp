// addup's worker with the changes a teacher makes first: the total's type
// (TOTAL), each worker's change (STEP, of its index v), how the change is
// made (UPDATE), where the total starts (START, which puts it in the file's
// initialised data) and a neighbour sharing a struct with it (NEIGHBOUR).
//
//   UPDATE 0: a relaxed load, then a separate relaxed store of it plus STEP
//   UPDATE 1: one fetch_add of STEP
//   UPDATE 2: a relaxed load, then a separate relaxed store of it less STEP
//   UPDATE 3: one fetch_sub of STEP
//
// With NEIGHBOUR the total is the first member of `shared`, whose second
// member each worker sets to 1 after every change: bytes of the same
// variable that are not the result.
#include "variant_workers.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#ifndef START
#define START 0
#endif
#ifndef NEIGHBOUR
#define NEIGHBOUR 0
#endif

namespace {

constexpr std::size_t NUM_THREADS = 10;
constexpr std::size_t NUM_ITER = 100000;

using total = TOTAL;

#if NEIGHBOUR
struct Totals {
    std::atomic<total> sum;
    std::atomic<total> other;
};
Totals shared{{START}, {0}};
#define SUM shared.sum
#else
std::atomic<total> sum{START};
#define SUM sum
#endif

total step([[maybe_unused]] std::size_t v)
{
    return static_cast<total>(STEP);
}

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
    for (std::size_t i = 0; i < NUM_ITER; i++) {
#if UPDATE == 0
        SUM.store(static_cast<total>(SUM.load(std::memory_order_relaxed) + step(v)),
                  std::memory_order_relaxed);
#elif UPDATE == 1
        SUM.fetch_add(step(v), std::memory_order_seq_cst);
#elif UPDATE == 2
        SUM.store(static_cast<total>(SUM.load(std::memory_order_relaxed) - step(v)),
                  std::memory_order_relaxed);
#else
        SUM.fetch_sub(step(v), std::memory_order_seq_cst);
#endif
#if NEIGHBOUR
        shared.other.store(1, std::memory_order_relaxed);
#endif
    }
    return nullptr;
}

} // namespace

int main()
{
    run_workers(thread_func, NUM_THREADS);
    if constexpr (std::is_signed_v<total>)
        std::printf("sum is: %lld\n", static_cast<long long>(SUM.load()));
    else
        std::printf("sum is: %llu\n", static_cast<unsigned long long>(SUM.load()));
    flush_stdout_or_exit();
    return 0;
}
