// addup's plain worker, reaching the total through an address that lea
// computes in the loop: lea names the variable but touches no memory, so the
// model's steps are the load and the store alone, as in addup-plain.
#include "exit_on_error.hpp"

#include <pthread.h>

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
    pthread_t th[NUM_THREADS];
    for (std::size_t i = 0; i < NUM_THREADS; i++) {
        const int rc = pthread_create(&th[i], nullptr, thread_func, reinterpret_cast<void *>(i));
        exit_on_error(rc != 0, "pthread_create", rc);
    }
    for (std::size_t i = 0; i < NUM_THREADS; i++) {
        const int rc = pthread_join(th[i], nullptr);
        exit_on_error(rc != 0, "pthread_join", rc);
    }
    std::printf("sum is: %lu\n", sum);
    return 0;
}
