// addup: ten workers each add their own index to one shared total a hundred
// thousand times, with no lock, and the program prints the total.
//
// Built with UPDATE_MODE=atomic, every addition is one indivisible
// fetch-and-add, so the program always prints "sum is: 4500000"
// (100000 * (0 + 1 + ... + 9)). Built with UPDATE_MODE=plain, an addition is
// a load followed by a separate store: whatever another worker stores between
// the two is overwritten, so the total comes out lower and changes from run to
// run. WIDE_TOTAL=1 makes the total 64 bits wide, which on a 32-bit processor
// turns the atomic addition into a compare-and-swap loop.

#include "exit_on_error.hpp"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace {

// Chosen by the build: UPDATE_MODE is atomic or plain, WIDE_TOTAL is 0 or 1.
enum class update_modes { atomic, plain };
constexpr update_modes update_mode = update_modes::UPDATE_MODE;
constexpr bool wide_total = WIDE_TOTAL;

constexpr std::size_t NUM_THREADS = 10;
constexpr std::size_t NUM_ITER = 100000;

using total = std::conditional_t<wide_total, unsigned long long, unsigned long>;

// Updated by all workers at once with no lock; main reads it only after every
// worker has been joined, and the join orders every worker's last store
// before that read.
std::atomic<total> sum;

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
    for (std::size_t i = 0; i < NUM_ITER; i++) {
        if constexpr (update_mode == update_modes::atomic) {
            sum.fetch_add(v, std::memory_order_seq_cst);
        } else {
            // The load and the store stay two accesses on purpose: that gap
            // is where other workers' additions get lost. Each is still one
            // indivisible access of the whole total, so no value is ever torn,
            // and relaxed order is enough because nothing else is published.
            const total seen = sum.load(std::memory_order_relaxed);
            sum.store(seen + v, std::memory_order_relaxed);
        }
    }
    return nullptr;
}

// One of these two matches the total's type; the other is never called.
[[maybe_unused]] void print_sum(unsigned long value)
{
    std::printf("sum is: %lu\n", value);
}

[[maybe_unused]] void print_sum(unsigned long long value)
{
    std::printf("sum is: %llu\n", value);
}

} // namespace

int main()
{
    pthread_t th[NUM_THREADS];
    int rc;

    for (std::size_t i = 0; i < NUM_THREADS; i++) {
        rc = pthread_create(&th[i], nullptr, thread_func, reinterpret_cast<void *>(i));
        exit_on_error(rc != 0, "pthread_create", rc);
    }
    for (std::size_t i = 0; i < NUM_THREADS; i++) {
        rc = pthread_join(th[i], nullptr);
        exit_on_error(rc != 0, "pthread_join", rc);
    }

    print_sum(sum.load(std::memory_order_relaxed));
    flush_stdout_or_exit();
    return 0;
}
