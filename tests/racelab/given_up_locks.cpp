// Locks the argument does not take for one: a test-and-set lock whose
// exchange spins until it reads 0, and a ticket lock that takes a number
// with a fetch-and-add and spins until that number is served. Both guard
// every addition, so each program prints "sum is: 4500000"; the model proves
// no bound for them, and must say so at once. GIVEN_UP_LOCK selects one:
//   1  test-and-set: while (flag.exchange(1)) {} ... flag.store(0, release)
//   3  test-and-set released by a sequentially consistent store: an xchg
//   2  ticket: my = next.fetch_add(1); while (serving != my) {} ...
//      serving.store(my + 1, release)
#include "variant_workers.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t NUM_THREADS = 10;
constexpr std::size_t NUM_ITER = 100000;

[[maybe_unused]] std::atomic<std::uint32_t> flag;
[[maybe_unused]] std::atomic<std::uint32_t> next_ticket;
[[maybe_unused]] std::atomic<std::uint32_t> serving;
unsigned long sum;

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
    for (std::size_t i = 0; i < NUM_ITER; i++) {
#if GIVEN_UP_LOCK == 1
        while (flag.exchange(1, std::memory_order_acquire) != 0) {
        }
        sum = sum + v;
        flag.store(0, std::memory_order_release);
#elif GIVEN_UP_LOCK == 3
        while (flag.exchange(1) != 0) {
        }
        sum = sum + v;
        flag.store(0);
#else
        const std::uint32_t mine = next_ticket.fetch_add(1, std::memory_order_relaxed);
        while (serving.load(std::memory_order_acquire) != mine) {
        }
        sum = sum + v;
        serving.store(mine + 1, std::memory_order_release);
#endif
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
