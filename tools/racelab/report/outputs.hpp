// Files the lab writes: checked before the first run, and replaced whole.
#pragma once

#include <filesystem>
#include <string>

namespace racelab {

// A file the lab writes: checked when it is named, before any run (throws
// UsageError), and written whole or not at all, through a temporary file in
// the same folder that is renamed over it (throws WriteError with the
// system's reason).
class OutputFile {
  public:
    explicit OutputFile(std::filesystem::path path);
    void write(const std::string &content) const;
    const std::filesystem::path &path() const
    {
        return path_;
    }

  private:
    std::filesystem::path path_;
};

} // namespace racelab
