// What the lab reads of a built file's ELF headers itself, not through
// objdump's text.
#pragma once

#include "machine/machine.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace racelab {

// The read-only sections of an ELF file: none where the file cannot be read
// as one.
std::vector<Bytes> read_only_data(const std::filesystem::path &path);
// The sections that hold the first values of its written variables (.data):
// none where the file cannot be read as one.
std::vector<Bytes> initial_data(const std::filesystem::path &path);

// Whether the file has a section of this name (".debug_line"); false where
// it cannot be read as an ELF file.
bool has_section(const std::filesystem::path &path, const std::string &name);

} // namespace racelab
