/* Preloaded into a program under test (LD_PRELOAD) to make one of its thread
 * calls fail without making it:
 *
 *   FAIL_CALL=pthread_create|pthread_join  which call
 *   FAIL_AT=k                              its k-th use, counting from 1
 *   FAIL_ERRNO=n                           the error number it returns
 *
 * Every other call goes through to the thread library unchanged. Only the
 * main thread makes these calls, so a plain counter is enough. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

static int should_fail(const char *call, unsigned *count)
{
    const char *which = getenv("FAIL_CALL");
    const char *at = getenv("FAIL_AT");
    if (which == NULL || at == NULL || strcmp(which, call) != 0)
        return 0;
    return ++*count == strtoul(at, NULL, 10);
}

static int chosen_error(void)
{
    const char *number = getenv("FAIL_ERRNO");
    return number != NULL ? atoi(number) : EAGAIN;
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    static unsigned count;
    if (should_fail("pthread_create", &count))
        return chosen_error();
    int (*next)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    *(void **)&next = dlsym(RTLD_NEXT, "pthread_create"); /* the form POSIX gives for dlsym */
    return next(thread, attr, start, arg);
}

int pthread_join(pthread_t thread, void **result)
{
    static unsigned count;
    if (should_fail("pthread_join", &count))
        return chosen_error();
    int (*next)(pthread_t, void **);
    *(void **)&next = dlsym(RTLD_NEXT, "pthread_join");
    return next(thread, result);
}
