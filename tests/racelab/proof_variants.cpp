// Workers whose changes of the total depend on what they read, or whose
// lock is no lock: the argument must prove no bound it cannot, nor call
// exact what loses or gains additions. PROOF_VARIANT selects one:
//   1  adds 1000 more only when it reads 100001
//   2  stores 2*a - b + v from two loads a and b of the total
//   3  even workers take one lock, odd workers another
//   4  workers 0..49 add 1 and workers 50..59 take 5 away if they see more
//      than 4, each under the same lock
//   5  exchanges in its load plus v (an xchg), which is a plain store
//   7  as 4, but the consumer loads the count again to take 5 away, as
//      checkact does, still under the lock
//   6  a compare-and-swap loop that adds 1 more after each failure: its
//      retry is no retry, whose change is not fixed
//   8  workers 0..4 add 1 and workers 5..9 take 5 away from a count they
//      loaded and saw to be more than 2, with no lock: the count can go
//      below 0, but no lower than 3 - 5
#include "variant_workers.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t NUM_THREADS = 10;
// Fewer for the two locks, whose workers wait on each other's lock in the
// schedules tried.
constexpr std::size_t NUM_ITER = PROOF_VARIANT == 3 ? 1000 : 100000;

std::atomic<unsigned long> sum;
// The locks, made by hand as lock-atomic's is; only the variants that lock
// use them.
[[maybe_unused]] std::atomic<std::uint32_t> glock[2];

[[maybe_unused]] void lock(std::atomic<std::uint32_t> &l)
{
    std::uint32_t expected = 0;
    while (!l.compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
        expected = 0;
}

[[maybe_unused]] void unlock(std::atomic<std::uint32_t> &l)
{
    l.store(0, std::memory_order_release);
}

// A routine of its own, so that the loop's one backward jump is its count's;
// a store of its own in the branch, so that it stays a branch.
[[maybe_unused]] __attribute__((noinline)) void add_extra_at_100001(unsigned long v)
{
    const unsigned long x = sum.load(std::memory_order_relaxed);
    if (x == 100001)
        sum.store(x + 1000 + v, std::memory_order_relaxed);
    else
        sum.store(x + v, std::memory_order_relaxed);
}

[[maybe_unused]] __attribute__((noinline)) void add_more_after_each_failure(unsigned long v)
{
    unsigned long seen = sum.load(std::memory_order_relaxed);
    for (unsigned long add = v; !sum.compare_exchange_strong(seen, seen + add); add++) {
    }
}

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
#if PROOF_VARIANT == 4
    lock(glock[0]);
    const unsigned long n = sum.load(std::memory_order_relaxed);
    if (v < 50)
        sum.store(n + 1, std::memory_order_relaxed);
    else if (static_cast<long>(n) > 4)
        sum.store(n - 5, std::memory_order_relaxed);
    unlock(glock[0]);
#elif PROOF_VARIANT == 7
    lock(glock[0]);
    if (v < 50)
        sum.store(sum.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    else if (static_cast<long>(sum.load(std::memory_order_relaxed)) > 4)
        sum.store(sum.load(std::memory_order_relaxed) - 5, std::memory_order_relaxed);
    unlock(glock[0]);
#elif PROOF_VARIANT == 8
    const unsigned long n = sum.load(std::memory_order_relaxed);
    if (v < 5)
        sum.store(n + 1, std::memory_order_relaxed);
    else if (static_cast<long>(n) > 2)
        sum.store(n - 5, std::memory_order_relaxed);
#else
    for (std::size_t i = 0; i < NUM_ITER; i++) {
#if PROOF_VARIANT == 1
        add_extra_at_100001(v);
#elif PROOF_VARIANT == 2
        const unsigned long a = sum.load(std::memory_order_relaxed);
        const unsigned long b = sum.load(std::memory_order_relaxed);
        sum.store(2 * a - b + v, std::memory_order_relaxed);
#elif PROOF_VARIANT == 3
        lock(glock[v & 1]);
        sum.store(sum.load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
        unlock(glock[v & 1]);
#elif PROOF_VARIANT == 5
        sum.exchange(sum.load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
#else
        add_more_after_each_failure(v);
#endif
    }
#endif
    return nullptr;
}

} // namespace

int main()
{
    run_workers(thread_func, PROOF_VARIANT == 4 || PROOF_VARIANT == 7 ? 60 : NUM_THREADS);
    std::printf("sum is: %lu\n", sum.load());
    return 0;
}
