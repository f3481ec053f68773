// The test tools' named checks: each is reported on its own line, and the
// tool fails if any did.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace checks {

inline int failures = 0;

inline void check(bool ok, const std::string &what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    failures += ok ? 0 : 1;
}

inline int verdict()
{
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

} // namespace checks
