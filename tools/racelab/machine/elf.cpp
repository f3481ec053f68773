// The read-only data of a built file (its constants, string tables and the
// like), and the first values of its variables that have an initializer,
// read from the ELF section headers: a worker that loads a constant gets its
// value, and a variable starts as the program starts it, as on the
// processor. And whether the file has a section of a name.
#include "machine/elf.hpp"

#include <fmt/core.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace racelab {

namespace {

constexpr std::uint64_t shf_write = 0x1, shf_alloc = 0x2, shf_execinstr = 0x4;
constexpr std::uint32_t sht_nobits = 8;

// A little-endian field of `size` bytes at `at`, or none past the end.
std::optional<std::uint64_t> field(const std::string &file, std::uint64_t at, unsigned size)
{
    if (at > file.size() || file.size() - at < size)
        return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned b = 0; b < size; b++)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(file[at + b])) << (8 * b);
    return value;
}

struct SectionHeader {
    std::uint64_t type, flags, address, offset, size, name;
};

std::string file_bytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The section headers, in the file's order; none where the file is not a
// little-endian ELF file. Class 1 is 32-bit, 2 is 64-bit; data 1 is
// little-endian, all the processors here are.
std::vector<SectionHeader> section_headers(const std::string &file, bool &wide)
{
    std::vector<SectionHeader> headers;
    if (file.size() < 64 ||
        file.compare(0, 4,
                     "\x7f"
                     "ELF") != 0 ||
        file[5] != 1)
        return headers;
    wide = file[4] == 2;
    const unsigned word = wide ? 8 : 4;
    const auto header_offset = field(file, wide ? 0x28 : 0x20, word);
    const auto entry_size = field(file, wide ? 0x3a : 0x2e, 2);
    const auto count = field(file, wide ? 0x3c : 0x30, 2);
    if (!header_offset || !entry_size || !count)
        return headers;
    for (std::uint64_t i = 0; i < *count; i++) {
        const std::uint64_t at = *header_offset + i * *entry_size;
        const auto name = field(file, at, 4);
        const auto type = field(file, at + 4, 4);
        const auto flags = field(file, at + 8, word);
        const auto address = field(file, at + (wide ? 0x10 : 0x0c), word);
        const auto offset = field(file, at + (wide ? 0x18 : 0x10), word);
        const auto size = field(file, at + (wide ? 0x20 : 0x14), word);
        if (!name || !type || !flags || !address || !offset || !size)
            break;
        headers.push_back({*type, *flags, *address, *offset, *size, *name});
    }
    return headers;
}

bool within_file(const std::string &file, const SectionHeader &section)
{
    return section.offset <= file.size() && file.size() - section.offset >= section.size;
}

} // namespace

DataSections data_sections(const std::filesystem::path &path)
{
    const std::string file = file_bytes(path);
    bool wide = false;
    DataSections data;
    for (const SectionHeader &header : section_headers(file, wide)) {
        if (!(header.flags & shf_alloc) || (header.flags & shf_execinstr) ||
            header.type == sht_nobits || !within_file(file, header))
            continue;
        Bytes section{header.address, {}};
        section.bytes.assign(file.begin() + static_cast<std::ptrdiff_t>(header.offset),
                             file.begin() +
                                 static_cast<std::ptrdiff_t>(header.offset + header.size));
        (header.flags & shf_write ? data.initial : data.read_only).push_back(std::move(section));
    }
    return data;
}

bool has_section(const std::filesystem::path &path, const std::string &name)
{
    const std::string file = file_bytes(path);
    bool wide = false;
    const std::vector<SectionHeader> headers = section_headers(file, wide);
    const auto names_at = field(file, wide ? 0x3e : 0x32, 2);
    if (!names_at || *names_at >= headers.size() || !within_file(file, headers[*names_at]))
        return false;
    const SectionHeader &names = headers[*names_at];
    for (const SectionHeader &header : headers)
        if (header.name < names.size &&
            file.compare(names.offset + header.name, name.size() + 1,
                         std::string_view(name.c_str(), name.size() + 1)) == 0)
            return true;
    return false;
}

} // namespace racelab
