// What the lab reads of a built file's ELF headers itself, not through
// objdump's text.
#pragma once

#include "machine/machine.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace racelab {

// The sections of an ELF file's memory image that hold data with their
// bytes in the file, read in one pass: none where the file cannot be read as
// one.
struct DataSections {
    std::vector<Bytes> read_only; // its constants, string tables and the like
    std::vector<Bytes> initial;   // the first values of its written variables (.data)
};
DataSections data_sections(const std::filesystem::path &path);

// Whether the file has a section of this name (".debug_line"); false where
// it cannot be read as an ELF file.
bool has_section(const std::filesystem::path &path, const std::string &name);

} // namespace racelab
