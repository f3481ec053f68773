/*
 * Gathers what identifies the machine and the moment: the processor from /proc/cpuinfo, the CPU
 * counts, the kernel and architecture from uname, and the UTC time.
 */
#include "report/machine_info.hpp"

#include "base/cpus.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

namespace racelab {

namespace {

std::string cpu_model()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    // The first matching line stands for all processors; without one the model is an empty string.
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.starts_with("model name")) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line
                                              : line.substr(line.find_first_not_of(' ', colon + 1));
        }
    return "";
}

} // namespace

MachineInfo describe_machine()
{
    // Zeroed first, so that its fields are empty strings should uname fail.
    utsname system{};
    uname(&system);
    char date[32] = "";
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return {cpu_model(),
            allowed_cpus().size(),
            sysconf(_SC_NPROCESSORS_ONLN),
            std::string(system.sysname) + " " + system.release,
            system.machine,
            date};
}

} // namespace racelab
