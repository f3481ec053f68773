// How busy the machine is: its 1-minute load average, read at the start and
// the end of a session, and what the lab says where it is busy. Runs on a
// busy machine interleave differently from those on a quiet one, so a
// class comparing two demos needs to know which it had.
#pragma once

#include <optional>
#include <string>

namespace racelab {

// The 1-minute load average, the first field of /proc/loadavg's text
// ("0.52 0.58 0.59 1/467 12345"); none where it cannot be read.
std::optional<double> one_minute_load(const std::string &loadavg);
std::optional<double> load_average();

// One line for the terminal where the load is above the CPUs online; empty
// otherwise. Only the load before the runs tells of other work: the lab's
// own runs count in it later.
std::string busy_machine_warning(std::optional<double> load, long cpus_online);

} // namespace racelab
