/*
 * Sets and reads the calling thread's CPU affinity through one fixed-size mask, so both directions
 * deal in CPU numbers below CPU_SETSIZE.
 */
#include "base/cpus.hpp"

#include <sched.h>

namespace racelab {

bool confine_this_thread(const std::vector<int> &cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus)
        CPU_SET(cpu, &set);
    // The kernel refuses an empty mask, so an empty list gives false.
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

std::vector<int> allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return {0};
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &set))
            cpus.push_back(cpu);
    return cpus;
}

} // namespace racelab
