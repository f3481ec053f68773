// The fatal check and the standard-output check, run in death tests: each
// case runs in a child process, whose exit status and standard error are
// compared with what the check must produce.
#include "exit_on_error.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using testing::Eq;
using testing::ExitedWithCode;

// Two uses of the check, on consecutive lines; fail_at(n) makes the n-th fire.
constexpr int first_use_line = __LINE__ + 3;
void fail_at(int use, const char *call_name, int error_number)
{
    exit_on_error(use == 1, call_name, error_number);
    exit_on_error(use == 2, call_name, error_number);
}

// A result line and the check that it reached standard output.
constexpr int flush_use_line = __LINE__ + 4;
void print_result_and_flush()
{
    std::printf("sum is: 4500000\n");
    flush_stdout_or_exit();
}

// Builds the message expected from a use at the given source line. The two constants above count
// from their own place with __LINE__, so adding or removing a line between a constant and its use
// moves the use and makes these comparisons fail.
std::string report(int line, const std::string &call_name, int error_number)
{
    return "(exit_on_error_test.cpp, " + std::to_string(line) + "): " + call_name + ": " +
           std::strerror(error_number) + "\n";
}

// A file the child's standard output goes to, read back by the parent.
class CapturedStdout {
  public:
    // The path is settled before EXPECT_EXIT starts its child, so child and parent name one file;
    // the process id keeps test programs that run side by side apart.
    CapturedStdout() : path_(testing::TempDir() + "stdout-" + std::to_string(getpid())) {}
    // The child ends by exiting, which destroys no automatic objects, so the file is still there
    // for the parent to read and then remove.
    ~CapturedStdout()
    {
        std::remove(path_.c_str());
    }
    void redirect() const
    {
        // Status 99 matches no expectation here, so a redirection that fails shows as a failed
        // test.
        if (std::freopen(path_.c_str(), "w", stdout) == nullptr)
            std::_Exit(99);
    }
    std::string text() const
    {
        std::ostringstream text;
        text << std::ifstream(path_).rdbuf();
        return text.str();
    }

  private:
    std::string path_;
};

TEST(ExitOnError, FalseConditionReturnsAndWritesNothing)
{
    // No use is numbered 0, so both conditions are false; status 7 shows that fail_at returned.
    EXPECT_EXIT(
        {
            fail_at(0, "pthread_create", EAGAIN);
            std::_Exit(7);
        },
        ExitedWithCode(7), Eq(""));
}

TEST(ExitOnError, TrueConditionWritesOneLineAndExitsWithStatus1)
{
    const struct {
        const char *call_name;
        int error_number;
    } cases[] = {
        {"pthread_create", EAGAIN},
        {"pthread_join", ESRCH},
        {"pthread_join", EDEADLK},
        {"fflush", ENOSPC},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call_name);
        EXPECT_EXIT(fail_at(1, c.call_name, c.error_number), ExitedWithCode(1),
                    Eq(report(first_use_line, c.call_name, c.error_number)));
    }
}

TEST(ExitOnError, EachUseReportsItsOwnLineAndBareFileName)
{
    EXPECT_EXIT(fail_at(1, "pthread_create", EAGAIN), ExitedWithCode(1),
                Eq(report(first_use_line, "pthread_create", EAGAIN)));
    EXPECT_EXIT(fail_at(2, "pthread_create", EAGAIN), ExitedWithCode(1),
                Eq(report(first_use_line + 1, "pthread_create", EAGAIN)));
}

TEST(ExitOnError, FlushesBufferedStdoutAndPrintsNothingAfter)
{
    const CapturedStdout out;
    // With stdout on a file, the first line normally waits in the stdio buffer and gets there only
    // if the check flushes before it exits.
    EXPECT_EXIT(
        {
            out.redirect();
            std::printf("printed before the failure\n");
            fail_at(1, "pthread_join", ESRCH);
            std::printf("sum is: 4500000\n");
            std::_Exit(0);
        },
        ExitedWithCode(1), Eq(report(first_use_line, "pthread_join", ESRCH)));
    EXPECT_EQ(out.text(), "printed before the failure\n");
}

TEST(FlushStdoutOrExit, ReturnsWhenTheOutputWasWritten)
{
    const CapturedStdout out;
    // _Exit need not flush stdio buffers, so the text found afterwards shows that
    // flush_stdout_or_exit wrote it.
    EXPECT_EXIT(
        {
            out.redirect();
            print_result_and_flush();
            std::_Exit(7);
        },
        ExitedWithCode(7), Eq(""));
    EXPECT_EQ(out.text(), "sum is: 4500000\n");
}

TEST(FlushStdoutOrExit, ReportsAnUnwritableStdoutAtItsCaller)
{
    // /dev/full can be opened but fails writes with ENOSPC, which shows once the buffered line is
    // flushed.
    EXPECT_EXIT(
        {
            if (std::freopen("/dev/full", "w", stdout) == nullptr)
                std::_Exit(99);
            print_result_and_flush();
            std::_Exit(0);
        },
        ExitedWithCode(1), Eq(report(flush_use_line, "fflush", ENOSPC)));
    // Here the descriptor is closed beneath a stream that is still open, so the flush fails with
    // EBADF.
    EXPECT_EXIT(
        {
            close(STDOUT_FILENO);
            print_result_and_flush();
            std::_Exit(0);
        },
        ExitedWithCode(1), Eq(report(flush_use_line, "fflush", EBADF)));
}

} // namespace
