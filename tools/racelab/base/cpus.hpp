// The CPUs the lab may use, and confining work to some of them.
#pragma once

#include <vector>

namespace racelab {

// The CPUs this process may run on, in ascending order.
std::vector<int> allowed_cpus();
// Confines the calling thread (and what it starts from then on) to `cpus`;
// false where the system refuses.
bool confine_this_thread(const std::vector<int> &cpus);

} // namespace racelab
