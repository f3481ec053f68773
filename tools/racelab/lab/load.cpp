// The machine's load average, and the warning of a busy machine.
#include "lab/load.hpp"

#include "base/number.hpp"

#include <fmt/core.h>

#include <fstream>
#include <sstream>

namespace racelab {

std::optional<double> one_minute_load(const std::string &loadavg)
{
    std::istringstream fields(loadavg);
    std::string first;
    if (!(fields >> first))
        return std::nullopt;
    const std::optional<double> load = number_in<double>(first);
    return load && *load >= 0 ? load : std::nullopt;
}

std::optional<double> load_average()
{
    std::ifstream file("/proc/loadavg");
    std::string text;
    std::getline(file, text);
    return one_minute_load(text);
}

std::string busy_machine_warning(std::optional<double> load, long cpus_online)
{
    if (!load || cpus_online <= 0 || *load <= static_cast<double>(cpus_online))
        return "";
    // Short enough for a line of 80 columns: the page and the JSON say more.
    return fmt::format("racelab: load {:.1f} on {} CPUs: runs interleave unlike on a quiet "
                       "machine\n",
                       *load, cpus_online);
}

} // namespace racelab
