// Where each instruction the workers run comes from in the program's
// source: read from the build's debug information by the addr2line beside
// its objdump, which the lab's runner runs, and the line itself from the
// source file the debug information names.
#pragma once

#include "machine/machine.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace racelab {

struct SourceLine {
    std::string file; // as the debug information names it
    unsigned line = 0;
    std::string text; // the line, without its indent; empty where the file is not at hand
    // A routine with no line information that the instruction is in, and
    // which this line calls: the step is made there, for this line.
    std::string through;
    bool operator==(const SourceLine &) const = default;
};

// The file's name without its folders, and the line: "addup.cpp:50".
std::string place_text(const SourceLine &line);

struct SourceLines {
    std::map<std::uint64_t, SourceLine> at; // by the instruction's address
    // What is said once of them all: that the build has no debug
    // information, that a routine has no line information, that a source
    // file is not at hand. Each a sentence.
    std::vector<std::string> notes;
    const SourceLine *find(std::uint64_t address) const
    {
        const auto found = at.find(address);
        return found == at.end() ? nullptr : &found->second;
    }
};

// One line of where an address's code comes from; an empty file: none is
// known.
struct InlineFrame {
    std::string file;
    unsigned line = 0;
};

// addr2line's text for `addr2line -a -i`, by the address each block names:
// each address's frames innermost first, the line of the instruction, then
// the line that each inlined routine around it was called from, to the
// routine the address is in.
std::map<std::uint64_t, std::vector<InlineFrame>> read_frames(std::string_view text);

// The line a student reads for an instruction: the innermost frame in the
// file of the routine the address is in, the program's own source (a
// std::atomic member inlined from a library header is the line that calls
// it); none where no frame is known.
std::optional<InlineFrame> own_frame(const std::vector<InlineFrame> &frames);

// The addr2line beside the build's objdump: "/usr/bin/i686-linux-gnu-objdump"
// -> "/usr/bin/i686-linux-gnu-addr2line".
std::string addr2line_of(const Build &build);

// The program's own line (own_frame) of each of the addresses, without its
// text, from one run of `tool`, an addr2line, over the file; none where the
// tool fails, and `why` the first line of what it said.
std::map<std::uint64_t, SourceLine> own_lines(const ToolRunner &run_tool, const std::string &tool,
                                              const std::filesystem::path &file,
                                              const std::vector<std::uint64_t> &addresses,
                                              std::string &why);

// The lines of every instruction the workers run (Image::worker_code), read
// once; no lines where the file has no debug information, and a note that
// says so.
SourceLines read_source_lines(const Image &image, const ToolRunner &run_tool);

} // namespace racelab
