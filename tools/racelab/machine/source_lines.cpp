// The source lines of the workers' instructions: one run of addr2line over
// every address the workers run, each address's inlined frames reduced to
// the line of the program's own source, and the text of that line read
// from its file.
#include "machine/source_lines.hpp"

#include "machine/cpu.hpp"
#include "machine/elf.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

namespace racelab {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so a line that std::getline reads from
// a file with CRLF endings loses its "\r". "  x = 1;\r" has its first kept character at 2 and its
// last at 7, which gives 7 + 1 - 2 = 6 characters, "x = 1;".
std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    // Without this, a blank line would hand npos to substr, which throws std::out_of_range.
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

// Tells the line that addr2line's -a prints before each address's frames from the frames
// themselves. The size test keeps out a bare "0x", for which all_of over no characters would be
// true.
bool address_line(const std::string &line)
{
    return line.size() > 2 && line.starts_with("0x") &&
           std::all_of(line.begin() + 2, line.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// "/src/lock.cpp:78 (discriminator 3)" -> /src/lock.cpp, 78; "??:0" and
// "??:?" name nothing.
InlineFrame frame_of(const std::string &line)
{
    const std::string place = line.substr(0, line.find(" ("));
    // The last colon, since the path before it may hold colons of its own.
    const std::size_t colon = place.rfind(':');
    if (colon == std::string::npos || place.starts_with("??"))
        return {};
    const std::string number = place.substr(colon + 1);
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return {};
    const unsigned long value = std::stoul(number);
    if (value == 0)
        return {};
    return {place.substr(0, colon), static_cast<unsigned>(value)};
}

// The lines of each source file the lines name, or why it cannot be read.
struct SourceTexts {
    std::map<std::string, std::vector<std::string>> lines;
    std::map<std::string, std::string> unread;
};

SourceTexts read_texts(const std::set<std::string> &files)
{
    SourceTexts texts;
    for (const std::string &file : files) {
        std::ifstream in(file);
        if (!in) {
            // errno is read at once after the failed open, before another library call can change
            // it.
            texts.unread[file] = std::strerror(errno);
            continue;
        }
        // The entry is made before anything is read, so an empty file counts as read, with no
        // lines, and not as unreadable.
        std::vector<std::string> &lines = texts.lines[file];
        for (std::string line; std::getline(in, line);)
            lines.push_back(trimmed(line));
    }
    return texts;
}

// A call, from the workers' code, of a routine in the file.
struct Call {
    std::uint64_t site;
    std::string callee;
};

// Collects calls by call instruction only: a jump in tail position has direct_call false and is
// left out, though its kind may be into_file too.
std::vector<Call> calls_into_file(const WorkerCode &code)
{
    std::vector<Call> calls;
    for (const Decoded &d : code.code)
        if (d.direct_call && d.call == CallKind::into_file)
            calls.push_back({d.address, d.callee});
    return calls;
}

// A routine the workers call with no line of its own: its instructions
// take the line of the one line that calls it, where only one does.
void lines_through_calls(const Image &image, const WorkerCode &code, SourceLines &lines)
{
    const std::vector<Call> calls = calls_into_file(code);
    // The routines already settled, with a line or with a note that they get none, so that a
    // routine called from several sites is noted once.
    std::set<std::string> told;
    // Repeats because a routine that gets a line in one pass may itself hold the call of another
    // routine without lines. It ends because a pass sets changed only after adding a routine to
    // told.
    for (bool changed = true; changed;) {
        changed = false;
        for (const Call &call : calls) {
            if (told.contains(call.callee))
                continue;
            const std::vector<Instruction> &routine = image.routine(call.callee);
            const bool has_lines = std::any_of(routine.begin(), routine.end(), [&](const auto &i) {
                return lines.find(i.address) != nullptr;
            });
            if (has_lines)
                continue;
            std::set<std::pair<std::string, unsigned>> callers;
            const SourceLine *caller = nullptr;
            for (const Call &other : calls)
                if (other.callee == call.callee)
                    if (const SourceLine *at = lines.find(other.site)) {
                        callers.insert({at->file, at->line});
                        caller = at;
                    }
            // No calling site has a line so far. The routine stays out of told, so a later pass
            // can try it again.
            if (!caller)
                continue;
            told.insert(call.callee);
            if (callers.size() > 1) {
                lines.notes.push_back(fmt::format("{} has no line information, and more than one "
                                                  "line calls it: its steps name no line.",
                                                  call.callee));
                continue;
            }
            SourceLine through = *caller;
            through.through = call.callee;
            for (const Instruction &instruction : routine)
                lines.at.emplace(instruction.address, through);
            lines.notes.push_back(fmt::format("{} has no line information: its steps name the "
                                              "line that calls it, {}.",
                                              call.callee, place_text(through)));
            changed = true;
        }
    }
}

void add_texts(SourceLines &lines)
{
    std::set<std::string> files;
    for (const auto &[address, line] : lines.at)
        files.insert(line.file);
    const SourceTexts texts = read_texts(files);
    std::map<std::string, unsigned> beyond; // the highest line past a file's end
    for (auto &[address, line] : lines.at) {
        const auto read = texts.lines.find(line.file);
        if (read == texts.lines.end())
            continue;
        if (line.line <= read->second.size())
            line.text = read->second[line.line - 1];
        else
            beyond[line.file] = std::max(beyond[line.file], line.line);
    }
    for (const auto &[file, why] : texts.unread)
        lines.notes.push_back(fmt::format("{} cannot be read ({}): its lines are named by number "
                                          "alone.",
                                          file, why));
    // A file gets into beyond only after its texts were found, so at() finds it here.
    for (const auto &[file, line] : beyond)
        lines.notes.push_back(fmt::format("{} has {} lines, and the debug information names line "
                                          "{}: it has changed since the build, and lines past its "
                                          "end are named by number alone.",
                                          file, texts.lines.at(file).size(), line));
}

} // namespace

const SourceLines &Image::source_lines() const
{
    // Held through the whole run of the tool, so that threads asking together wait for one
    // reading. It must be another mutex than decoding_, which worker_code() locks on this same
    // thread inside read_source_lines.
    const std::lock_guard<std::mutex> reading(reading_lines_);
    if (!source_lines_)
        source_lines_ = std::make_shared<const SourceLines>(
            run_tool_ ? read_source_lines(*this, run_tool_) : SourceLines{});
    return *source_lines_;
}

std::string place_text(const SourceLine &line)
{
    return fmt::format("{}:{}", std::filesystem::path(line.file).filename().string(), line.line);
}

std::map<std::uint64_t, std::vector<InlineFrame>> read_frames(std::string_view text)
{
    std::map<std::uint64_t, std::vector<InlineFrame>> frames;
    // Stays valid while frames grows, since inserting into a std::map moves no element. It is null
    // until the first address, so text before that is dropped.
    std::vector<InlineFrame> *current = nullptr;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        if (address_line(line))
            current = &frames[std::stoull(line.substr(2), nullptr, 16)];
        else if (current)
            current->push_back(frame_of(line));
    }
    return frames;
}

// addr2line -i lists the innermost inlined frame first and the routine that holds the instruction
// last, so the last frame's file is taken as the program's own. The first frame in that file wins:
// with atomic_base.h:500, lock.cpp:20, lock.cpp:78 the answer is lock.cpp:20.
std::optional<InlineFrame> own_frame(const std::vector<InlineFrame> &frames)
{
    if (frames.empty() || frames.back().file.empty())
        return std::nullopt;
    for (const InlineFrame &frame : frames)
        if (frame.file == frames.back().file)
            return frame;
    return std::nullopt;
}

// Swaps only the ending, so a directory and a target prefix stay: "/opt/bin/arm-objdump" gives
// "/opt/bin/arm-addr2line". A name that ends otherwise, such as "objdump.exe", gives an empty
// string, which the caller reports.
std::string addr2line_of(const Build &build)
{
    const std::string &objdump = build.objdump;
    if (!objdump.ends_with("objdump"))
        return "";
    return objdump.substr(0, objdump.size() - std::string_view("objdump").size()) + "addr2line";
}

std::map<std::uint64_t, SourceLine> own_lines(const ToolRunner &run_tool, const std::string &tool,
                                              const std::filesystem::path &file,
                                              const std::vector<std::uint64_t> &addresses,
                                              std::string &why)
{
    std::vector<std::string> words = {tool, "-a", "-i", "-e", file.string()};
    for (const std::uint64_t address : addresses)
        words.push_back(fmt::format("0x{:x}", address));
    const Outcome outcome = run_tool(std::move(words));
    std::map<std::uint64_t, SourceLine> lines;
    if (outcome.exit_status != 0) {
        why = trimmed(outcome.err.substr(0, outcome.err.find('\n')));
        return lines;
    }
    // An address without a frame of its own gets no entry, and that absence is how
    // lines_through_calls recognises a routine without lines.
    for (const auto &[address, frames] : read_frames(outcome.out))
        if (const std::optional<InlineFrame> own = own_frame(frames))
            lines.emplace(address, SourceLine{own->file, own->line, "", ""});
    return lines;
}

// What stops the reading of lines mostly ends as a note or an empty result, not an exception, so
// the views can still show steps without them.
SourceLines read_source_lines(const Image &image, const ToolRunner &run_tool)
{
    const Build &build = image.build();
    SourceLines lines;
    if (!has_section(build.file, ".debug_line")) {
        lines.notes.push_back(fmt::format("{} has no debug information: no step names its source "
                                          "line.",
                                          build.file.string()));
        return lines;
    }
    const std::string tool = addr2line_of(build);
    if (tool.empty()) {
        lines.notes.push_back(fmt::format("{}: no addr2line is beside {}: no step names its "
                                          "source line.",
                                          build.name, build.objdump));
        return lines;
    }
    std::shared_ptr<const WorkerCode> code;
    try {
        code = image.worker_code();
    } catch (const std::exception &) {
        // The model says why it cannot read the workers; so do its views.
        return lines;
    }
    std::vector<std::uint64_t> addresses;
    for (const Decoded &d : code->code)
        addresses.push_back(d.address);
    // Gathers both ways the run can fail, a non-zero exit status and an exception from the runner,
    // into one note.
    std::string why;
    try {
        lines.at = own_lines(run_tool, tool, build.file, addresses, why);
    } catch (const std::exception &error) {
        why = error.what();
    }
    if (!why.empty()) {
        lines.notes.push_back(fmt::format("{} cannot read the lines of {} ({}): no step names its "
                                          "source line.",
                                          tool, build.file.string(), why));
        return lines;
    }
    // Must come before add_texts, which fills in the text of the entries present at that time, the
    // borrowed lines among them.
    lines_through_calls(image, *code, lines);
    add_texts(lines);
    return lines;
}

} // namespace racelab
