// The load average read from /proc/loadavg's text, and the warning of a
// machine busier than its CPUs.
#include "lab/load.hpp"

#include <gtest/gtest.h>

namespace {

using racelab::busy_machine_warning;
using racelab::one_minute_load;

TEST(LoadAverage, IsTheFirstFieldOfProcLoadavg)
{
    EXPECT_DOUBLE_EQ(*one_minute_load("38.21 18.98 7.86 54/405 24523\n"), 38.21);
    EXPECT_DOUBLE_EQ(*one_minute_load("0.00 0.01 0.05 1/80 7"), 0.0);
    EXPECT_FALSE(one_minute_load(""));
    EXPECT_FALSE(one_minute_load("busy 1.0 1.0"));
    EXPECT_FALSE(one_minute_load("-1.00 0.5 0.5 1/80 7"));
}

TEST(LoadAverage, WarnsOnlyAboveTheCpusOnline)
{
    EXPECT_EQ(busy_machine_warning(15.0, 15), "");
    EXPECT_EQ(busy_machine_warning(2.5, 15), "");
    EXPECT_EQ(busy_machine_warning(std::nullopt, 15), "");
    const std::string busy = busy_machine_warning(38.21, 15);
    EXPECT_NE(busy.find("load 38.2 on 15 CPUs"), std::string::npos) << busy;
    // One line that fits a terminal of 80 columns, however many CPUs.
    for (const std::string &line : {busy, busy_machine_warning(1234.5, 1024)}) {
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        EXPECT_LT(line.size(), 80u) << line;
    }
}

} // namespace
