// Files the lab writes: which ones it can, checked before the first run, and
// replaced whole.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace racelab {

struct Findings; // report/views.hpp

// The files a run of the lab can write, each made from the findings as a
// whole by a function of its own source file (outputs.cpp lists them).
struct OutputKind {
    const char *option; // --json: the option that names the file
    const char *help;
    std::string (*make)(const Findings &);
    bool announced = false;      // its path is the report's last line: the file to open next
    bool needs_readings = false; // it shows what the machine code and the model say
};
const std::vector<OutputKind> &output_kinds();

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
