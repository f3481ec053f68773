// Workers whose loops are not one count and one exit: a smaller size is made
// of them only where the workers then make the additions the size names, and
// is refused otherwise. LOOP_VARIANT selects one:
//   1  two additions a pass, the count tested after each: two exits
//   2  a compare-and-swap lock taken on even passes only, a plain addition
//      on odd ones
//   3  an addition of the index after the loop, once
//   4  the odd passes skipped: an addition on even passes only
//   5  the count kept in a local, which a build without optimisation keeps
//      in memory and reloads at every pass
//   6  the count's exit taken from the middle of the loop (break)
//   7  a count of passes left, stepped down to 0 (in memory, without
//      optimisation, its test a flag set into a register)
#include "variant_workers.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t NUM_THREADS = 10;
constexpr std::size_t NUM_ITER = 100000;

std::atomic<unsigned long> sum;
[[maybe_unused]] std::atomic<std::uint32_t> glock;

// A plain load, then a separate store: the addition two workers can lose.
void add(unsigned long v)
{
    sum.store(sum.load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
}

[[maybe_unused]] void lock()
{
    std::uint32_t expected = 0;
    while (!glock.compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
        expected = 0;
}

[[maybe_unused]] void unlock()
{
    glock.store(0, std::memory_order_release);
}

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
#if LOOP_VARIANT == 1
    for (std::size_t i = 0; i < NUM_ITER; i++) {
        add(v);
        if (++i == NUM_ITER)
            break;
        add(v);
    }
#elif LOOP_VARIANT == 2
    for (std::size_t i = 0; i < NUM_ITER; i++) {
        if (i % 2 == 0) {
            lock();
            add(v);
            unlock();
        } else {
            add(v);
        }
    }
#elif LOOP_VARIANT == 3
    for (std::size_t i = 0; i < NUM_ITER; i++)
        add(v);
    add(v);
#elif LOOP_VARIANT == 4
    for (std::size_t i = 0; i < NUM_ITER; i++) {
        if (i % 2 != 0)
            continue;
        add(v);
    }
#elif LOOP_VARIANT == 5
    std::size_t count = NUM_ITER;
    for (std::size_t i = 0; i < count; i++)
        add(v);
#elif LOOP_VARIANT == 7
    std::size_t left = NUM_ITER;
    while (left-- > 0)
        add(v);
#else
    for (std::size_t i = 0;; i++) {
        if (i == NUM_ITER)
            break;
        add(v);
    }
#endif
    return nullptr;
}

} // namespace

int main()
{
    run_workers(thread_func, NUM_THREADS);
    std::printf("sum is: %lu\n", sum.load());
    return 0;
}
