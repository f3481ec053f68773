// The one failure path of every demo: a thread call that fails ends the whole
// process at once, after saying where and why on standard error.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <source_location>

// When `condition` holds, writes "(file, line): call_name: <error text>" to
// standard error and exits with status 1. The location is the caller's: it
// comes from the defaulted argument, which is filled in at each use site, and
// only the file's bare name is printed so the report does not depend on where
// the tree was built. The thread calls return their error number instead of
// setting errno, so the caller hands it over as `error_number`.
inline void exit_on_error(bool condition, const char *call_name, int error_number,
                          std::source_location where = std::source_location::current())
{
    if (!condition) [[likely]]
        return;
    const char *file = where.file_name();
    if (const char *slash = std::strrchr(file, '/'))
        file = slash + 1;
    std::fprintf(stderr, "(%s, %d): ", file, static_cast<int>(where.line()));
    errno = error_number;
    std::perror(call_name);
    std::exit(EXIT_FAILURE);
}

// Makes sure the results printed so far reached standard output. A buffered
// stdout is written only when flushed, and exit() would swallow a failed
// write there (a closed stdout, a full disk), so a lost result line would
// still end in exit status 0.
inline void flush_stdout_or_exit(std::source_location where = std::source_location::current())
{
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    exit_on_error(failed, "fflush", errno, where);
}
