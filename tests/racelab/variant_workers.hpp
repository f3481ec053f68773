// What the outcome model's test variants share with addup: `count` workers
// made and joined in order, worker i given i as its argument, every thread
// call checked.
#pragma once

#include "exit_on_error.hpp"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline void run_workers(void *(*worker)(void *), std::size_t count)
{
    std::vector<pthread_t> th(count);
    for (std::size_t i = 0; i < count; i++) {
        const int rc = pthread_create(&th[i], nullptr, worker, reinterpret_cast<void *>(i));
        exit_on_error(rc != 0, "pthread_create", rc);
    }
    for (std::size_t i = 0; i < count; i++) {
        const int rc = pthread_join(th[i], nullptr);
        exit_on_error(rc != 0, "pthread_join", rc);
    }
}
