/* The lock experiment written directly in C: a compare-and-swap lock from
 * the compiler's atomic builtins, or the POSIX spin lock, as
 * LOCK_KIND=atomic|spin says. The yardstick the callgrind benchmark compares
 * lock's builds with. */
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Give the choice's words values, so that the preprocessor can compare them. */
#define atomic 1
#define spin 2

#if LOCK_KIND == atomic
static unsigned lock_word;
#endif
static pthread_spinlock_t spin_lock;
static unsigned long sum;

static void *add(void *arg)
{
    size_t v = (uintptr_t)arg;
    for (size_t i = 0; i < 100000; i++) {
#if LOCK_KIND == spin
        pthread_spin_lock(&spin_lock);
        sum += v;
        pthread_spin_unlock(&spin_lock);
#else
        unsigned expected = 0;
        while (!__atomic_compare_exchange_n(&lock_word, &expected, 1, 0, __ATOMIC_SEQ_CST,
                                            __ATOMIC_SEQ_CST))
            expected = 0;
        sum += v;
        __atomic_store_n(&lock_word, 0, __ATOMIC_RELEASE);
#endif
    }
    return NULL;
}

int main(void)
{
    pthread_t th[10];
    pthread_spin_init(&spin_lock, PTHREAD_PROCESS_PRIVATE);
    for (size_t i = 0; i < 10; i++)
        pthread_create(&th[i], NULL, add, (void *)i);
    for (size_t i = 0; i < 10; i++)
        pthread_join(th[i], NULL);
    pthread_spin_destroy(&spin_lock);
    printf("sum is: %lu\n", sum);
    return 0;
}
