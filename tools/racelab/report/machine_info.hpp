// The machine the runs are made on, and the moment, as every output says it.
#pragma once

#include <cstddef>
#include <string>

namespace racelab {

struct MachineInfo {
    std::string cpu_model; // as the kernel names it
    std::size_t cpus_allowed = 0;
    long cpus_online = 0;
    std::string kernel;       // "Linux 6.1.0"
    std::string architecture; // "x86_64"
    std::string date;         // UTC, as 2026-12-20T09:31:00Z
};
MachineInfo describe_machine();

} // namespace racelab
