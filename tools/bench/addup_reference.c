/* The summing experiment written directly in C with the compiler's atomic
 * builtins: the yardstick the callgrind benchmark compares addup's builds
 * with. Built with the same choices, given as UPDATE_MODE=atomic|plain and
 * WIDE_TOTAL=0|1. */
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Give the choice's words values, so that the preprocessor can compare them. */
#define atomic 1
#define plain 2

#if WIDE_TOTAL
typedef unsigned long long total;
#else
typedef unsigned long total;
#endif

static total sum;

static void *add(void *arg)
{
    size_t v = (uintptr_t)arg;
    for (size_t i = 0; i < 100000; i++) {
#if UPDATE_MODE == plain
        __atomic_store_n(&sum, __atomic_load_n(&sum, __ATOMIC_RELAXED) + v, __ATOMIC_RELAXED);
#else
        __atomic_fetch_add(&sum, v, __ATOMIC_SEQ_CST);
#endif
    }
    return NULL;
}

int main(void)
{
    pthread_t th[10];
    for (size_t i = 0; i < 10; i++)
        pthread_create(&th[i], NULL, add, (void *)i);
    for (size_t i = 0; i < 10; i++)
        pthread_join(th[i], NULL);
    printf("sum is: %llu\n", (unsigned long long)sum);
    return 0;
}
