// lock/'s compare-and-swap lock, but each worker also clears the lock's word
// before it takes it: a reset while another worker holds the lock lets both
// into the section, so additions are lost as with no lock at all. A word the
// program writes outside taking and giving it back is no lock: the model
// must not count on it.
#include "variant_workers.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr std::size_t NUM_THREADS = 10;
constexpr std::size_t NUM_ITER = 100000;

std::atomic<std::uint32_t> glock;
// Read and written as the plain builds do, in a separate load and store.
std::atomic<unsigned long> sum;

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
    for (std::size_t i = 0; i < NUM_ITER; i++) {
        glock.store(0, std::memory_order_release);
        std::uint32_t expected = 0;
        while (!glock.compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
            expected = 0;
        sum.store(sum.load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
        glock.store(0, std::memory_order_release);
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
