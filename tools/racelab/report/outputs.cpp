// Files the lab writes: checked before the first run, and replaced whole.
#include "report/outputs.hpp"
#include "base/errors.hpp"
#include "report/views.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <cstring>

namespace racelab {

namespace {

std::filesystem::path folder_of(const std::filesystem::path &path)
{
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::string reason()
{
    return std::strerror(errno);
}

} // namespace

// Each file the lab can write, made by its own source file: a new format is
// that file, its declaration in report/views.hpp, and its row here.
const std::vector<OutputKind> &output_kinds()
{
    static const std::vector<OutputKind> kinds = {
        {"--json", "Write every run and summary to FILE as JSON", json_text},
        {"--csv", "Write every run to FILE as CSV, one row each, with a header", csv_text},
        {"--markdown", "Write the summary table to FILE as Markdown, every column", markdown_text},
        {"--svg", "Write a chart of the results to FILE", svg_text},
        {"--html", "Write the report as one self-contained page to FILE, and say where", html_text,
         true, true},
    };
    return kinds;
}

OutputFile::OutputFile(std::filesystem::path path) : path_(std::move(path))
{
    const std::filesystem::path folder = folder_of(path_);
    std::error_code error;
    if (path_.empty() || !path_.has_filename())
        throw UsageError(fmt::format("\"{}\" is not a file name", path_.string()));
    if (!std::filesystem::is_directory(folder, error))
        throw UsageError(
            fmt::format("{}: the folder {} does not exist", path_.string(), folder.string()));
    // The new file is renamed over the old one, which must therefore be a
    // plain file: a device such as /dev/full would be replaced, not written.
    const auto status = std::filesystem::symlink_status(path_, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw UsageError(fmt::format("{} exists and is not a plain file", path_.string()));
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        throw UsageError(
            fmt::format("{}: cannot write in {}: {}", path_.string(), folder.string(), reason()));
}

void OutputFile::write(const std::string &content) const
{
    std::string temporary =
        (folder_of(path_) / ("." + path_.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        throw WriteError(fmt::format("cannot write {}: {}", path_.string(), reason()));
    // mkstemp makes the file private; a report is as readable as any new file.
    const mode_t mask = umask(0);
    umask(mask);
    bool written = fchmod(fd, 0666 & ~mask) == 0;
    for (std::size_t done = 0; written && done < content.size();) {
        const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        written = wrote > 0;
        done += written ? static_cast<std::size_t>(wrote) : 0;
    }
    written = written && fsync(fd) == 0;
    const std::string why = written ? "" : reason();
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path_.c_str()) != 0) {
        const std::string failure = written ? reason() : why;
        unlink(temporary.c_str());
        throw WriteError(fmt::format("cannot write {}: {}", path_.string(), failure));
    }
}

} // namespace racelab
