// The reader of objdump's text, and the Image built on it: one objdump run
// for a file (a few side by side for a large one), its routines read from
// that text as they are asked for.
#include "machine/disassembly.hpp"
#include "base/beside.hpp"
#include "base/build.hpp"
#include "base/errors.hpp"
#include "base/runs.hpp"
#include "machine/elf.hpp"
#include "machine/instruction_set.hpp"
#include "machine/source_lines.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <span>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace racelab {

namespace {

[[noreturn]] void unreadable(const std::string &why)
{
    // Callers rely on this never returning: after a null or failure check they go on to use the
    // value without an else.
    throw std::runtime_error(why);
}

// Turns each run of whitespace, tabs included, into one blank, so the code after it, such as
// split_operands, has only ' ' to look for.
std::string squeezed(const std::string &text)
{
    static const std::regex spaces(R"(\s+)");
    return std::regex_replace(text, spaces, " ");
}

bool is_hex(char c)
{
    // Only lower-case digits count, as objdump prints them. The cast is needed because isdigit is
    // undefined for a negative char.
    return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
}

// The listing's symbol table comes before its first disassembled section.
std::string_view symbol_table(std::string_view listing)
{
    // Without a disassembled section, find gives npos and the whole listing is returned;
    // routine_spans then starts at the listing's end and finds no routines.
    return listing.substr(0, listing.find("\nDisassembly of section "));
}

// "   10774:\tpush\t{r4, lr}" -> its address and the instruction's text.
bool instruction_line(std::string_view line, std::uint64_t &address, std::string &body)
{
    std::size_t at = 0;
    while (at < line.size() && line[at] == ' ')
        at++;
    const std::size_t digits = at;
    while (at < line.size() && is_hex(line[at]))
        at++;
    // An instruction's address is indented, so digits == 0 (no leading blank) rejects a line that
    // starts in the first column, such as a routine's header. The size is tested before line[at]
    // is read.
    if (at == 0 || at == digits || digits == 0 || at >= line.size() || line[at] != ':')
        return false;
    // The digits carry no 0x, so the base is given: "10774" becomes 0x10774.
    address = std::stoull(std::string(line.substr(digits, at - digits)), nullptr, 16);
    at++;
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at])))
        at++;
    body = std::string(line.substr(at));
    return true;
}

// "10774 <name>:" -> name
bool routine_header(std::string_view line, std::string &name)
{
    std::size_t at = 0;
    while (at < line.size() && is_hex(line[at]))
        at++;
    if (at == 0 || !line.substr(at).starts_with(" <") || !line.ends_with(">:"))
        return false;
    // Drops the " <" before the name and the ">:" after it. For "10774 <name>:" the length is 13
    // and at is 5, so 13 - 5 - 4 = 4 characters are taken from position 7.
    name = std::string(line.substr(at + 2, line.size() - at - 4));
    return true;
}

// objdump's note after an instruction: "# 40ec <sym>" on x86, "@ 107a0
// <sym>" on ARM (where # marks an immediate), or a note that names no
// address ("// #34464", "// b.any"). Cuts it off `body`, and gives the
// address it names, if it names one.
std::optional<std::uint64_t> take_note(std::string &body, std::string_view comment)
{
    const std::size_t mark = body.find(comment);
    if (mark == std::string::npos)
        return std::nullopt;
    // The note is copied before the body is cut, since the cut destroys it. The cut stays even
    // when the note turns out to name no address, so the operands never contain it.
    const std::string note = body.substr(mark + comment.size());
    body.resize(mark);
    std::size_t at = 0;
    while (at < note.size() && std::isspace(static_cast<unsigned char>(note[at])))
        at++;
    if (note.compare(at, 2, "0x") == 0)
        at += 2;
    const std::size_t digits = at;
    while (at < note.size() && is_hex(note[at]))
        at++;
    // Digits count as an address only when a blank or the end follows them. In "b.any" the b reads
    // as a hex digit, but the '.' after it shows that it is a word; "#34464" has no digit where
    // one must start.
    if (at == digits || (at < note.size() && !std::isspace(static_cast<unsigned char>(note[at]))))
        return std::nullopt;
    return std::stoull(note.substr(digits, at - digits), nullptr, 16);
}

bool names(std::span<const std::string_view> words, std::string_view word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool takes_size_suffix(const InstructionSet &isa, std::string_view mnemonic)
{
    return std::any_of(isa.rows.begin(), isa.rows.end(), [&](const Row &row) {
        return row.size_suffix && names(row.mnemonics, mnemonic);
    });
}

std::string without_size_suffix(const InstructionSet &isa, std::string mnemonic)
{
    // The whole mnemonic is looked up first, so one that itself ends in b, w, l or q, such as shl,
    // stays whole where a row lists it. Otherwise the letter goes only if what is left belongs to
    // a row with size_suffix: addl becomes add where add is such a row.
    if (!takes_size_suffix(isa, mnemonic) && mnemonic.size() > 1 &&
        takes_size_suffix(isa, std::string_view(mnemonic).substr(0, mnemonic.size() - 1)) &&
        std::string("bwlq").find(mnemonic.back()) != std::string::npos)
        mnemonic.pop_back();
    return mnemonic;
}

// The expressions of a processor's entry that the reader matches each line
// against.
struct EntryForms {
    std::regex jumps, locked;
};

// One line's instruction; false for a word of a literal pool, kept in `words`.
bool read_instruction(Instruction &insn, std::string body, const Abi &abi, const EntryForms &forms,
                      std::map<std::uint64_t, std::uint64_t> &words)
{
    // A C++ routine's name holds its own angle brackets, its parameters'
    // templates ("add_to(std::atomic<long>*, long)"): the name runs to the
    // last one.
    static const std::regex target(R"(^([0-9a-f]+) <(.+)>$)");
    const InstructionSet &isa = *abi.instruction_set;
    body = squeezed(body);
    // Taken before take_note cuts the body, so the text shown to a reader keeps objdump's note.
    insn.text = body;
    insn.note = take_note(body, abi.comment);
    // Searched while the prefixes are still in the body, as they are dropped below, and after the
    // note is gone, so that a symbol's name in the note cannot match.
    insn.locked = std::regex_search(body, forms.locked);
    std::istringstream in(body);
    std::string mnemonic;
    in >> mnemonic;
    while (names(isa.prefixes, mnemonic))
        in >> mnemonic;
    std::string rest;
    std::getline(in, rest);
    if (mnemonic == ".word") {
        // Base 0 lets stoull read the 0x prefix. The word is filed under its own address, by which
        // Image::word_at later finds it.
        words[insn.address] = std::stoull(rest, nullptr, 0);
        return false;
    }
    insn.mnemonic = without_size_suffix(isa, mnemonic);
    insn.operands = split_operands(rest);
    // A target is looked for in a lone operand, or in the last of several where the processor's
    // entry says it comes last, as in a compare-and-branch. An operand that is not an address with
    // a name, such as an indirect jump's register, leaves target unset. The match points into the
    // operand's string, so operands must not change before the two copies below.
    if (std::smatch t; (insn.operands.size() == 1 || (abi.target_last && !insn.operands.empty())) &&
                       std::regex_match(insn.operands.back(), t, target)) {
        insn.target = std::stoull(t[1], nullptr, 16);
        insn.callee = t[2];
    }
    // Matches the whole mnemonic, after its size suffix is gone, so the entry's expression must
    // describe complete names without that suffix.
    insn.jump = std::regex_match(insn.mnemonic, forms.jumps);
    return true;
}

} // namespace

// Splits at the commas outside brackets: "0x8(%rax,%rbx,4),%ecx" gives "0x8(%rax,%rbx,4)" and
// "%ecx", and "{r4, lr}" stays one operand. Parentheses also protect the commas between the
// parameters in a C++ callee's name.
std::vector<std::string> split_operands(const std::string &text)
{
    std::vector<std::string> parts;
    std::string part;
    int depth = 0;
    for (char c : text) {
        if (c == '(' || c == '[' || c == '{')
            depth++;
        if (c == ')' || c == ']' || c == '}')
            depth--;
        if (c == ',' && depth == 0) {
            parts.push_back(part);
            part.clear();
        } else if (!(c == ' ' && part.empty())) {
            part += c;
        }
    }
    // Cutting a note off leaves a blank at the end of the line. It must go, or the pattern for a
    // jump's target, which ends at '>', would not match the last operand.
    while (!part.empty() && part.back() == ' ')
        part.pop_back();
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

namespace {

// A file this large (a statically linked one: the C library's code is most
// of it, 700 KB or more) is read in this many slices side by side; the
// dynamically linked ones (some 40 KB) in one run.
constexpr std::uintmax_t one_objdump = 256 * 1024;
constexpr std::size_t objdump_slices = 8;

std::string objdump(const Build &build, const ToolRunner &run_tool,
                    std::vector<std::string> options)
{
    std::vector<std::string> words = {build.objdump};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(build.file.string());
    const Outcome outcome = run_tool(std::move(words));
    if (outcome.exit_status != 0) {
        std::string why = outcome.err;
        // If the error text is empty or all blanks, find_last_not_of gives npos, and npos + 1
        // wraps to 0, so the whole text is erased.
        why.erase(why.find_last_not_of(" \n") + 1);
        unreadable(fmt::format("{} cannot read {}: {}", build.objdump, build.file.string(), why));
    }
    // Counts the lines in the text that was kept; a last line without a newline counts too, so
    // "a\nb" is two.
    const std::size_t kept =
        static_cast<std::size_t>(std::count(outcome.out.begin(), outcome.out.end(), '\n') +
                                 (outcome.out.empty() || outcome.out.back() == '\n' ? 0 : 1));
    // A shortened listing would still parse, only with routines or variables absent, so it is
    // refused here rather than read.
    if (outcome.out_lines > kept)
        unreadable(fmt::format("{} printed more of {} than the lab keeps ({} of {} lines)",
                               build.objdump, build.file.string(), kept, outcome.out_lines));
    return outcome.out;
}

// Where the slices of a large file's code start: at functions (of the
// symbol table), some equal stretches of code apart.
std::vector<std::uint64_t> slice_starts(std::string_view symbols, std::size_t slices)
{
    // The symbol table's flags fill seven columns, and F in the last marks a function. The groups
    // are its address and its size; functions of size zero are passed over below.
    static const std::regex function(R"(^([0-9a-f]+) .{6}F \S+\s+([0-9a-f]+) .*$)");
    std::vector<std::uint64_t> starts;
    std::istringstream in{std::string(symbols)};
    std::smatch match;
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, match, function) && std::stoull(match[2], nullptr, 16) != 0)
            starts.push_back(std::stoull(match[1], nullptr, 16));
    // The symbol table is not in address order, and both lower_bound and front/back below need it
    // to be.
    std::sort(starts.begin(), starts.end());
    std::vector<std::uint64_t> cuts;
    for (std::size_t i = 1; i < slices && !starts.empty(); i++) {
        // With functions from 0x1000 to 0x9000 and 8 slices, the first goal is 0x1000 + 0x8000 * 1
        // / 8 = 0x2000, and the cut is the first function at or after it. Multiplying before
        // dividing keeps the goals from drifting.
        const std::uint64_t goal = starts.front() + (starts.back() - starts.front()) * i / slices;
        const auto at = std::lower_bound(starts.begin(), starts.end(), goal);
        // A long function can cover several goals, which then find the same next function. Keeping
        // only larger addresses makes the cuts strictly ascending, so no slice is empty or given
        // twice; there may be fewer slices than asked for.
        if (at != starts.end() && (cuts.empty() || *at > cuts.back()))
            cuts.push_back(*at);
    }
    return cuts;
}

} // namespace

std::string objdump_file(const Build &build, const ToolRunner &run_tool)
{
    if (build.objdump.empty())
        unreadable(fmt::format("{}: no objdump is named for its processor", build.name));
    std::error_code unsized;
    const auto bytes = std::filesystem::file_size(build.file, unsized);
    const Abi *entry = abi_named(build.processor);
    // A file whose size cannot be read takes the single run too, so that objdump itself reports
    // what is wrong with it. A processor without an entry does not rule out slices; the Image's
    // constructor turns it away later.
    if (unsized || bytes < one_objdump || (entry && !entry->objdump_in_slices))
        return objdump(build, run_tool, {"-t", "-d", "-C", "--no-show-raw-insn"});
    // A statically linked file is mostly the C library's code: objdump
    // reads it in slices side by side, each from a function to where the
    // next slice starts, and their texts follow its symbol table as one
    // run's would (the lines between the sections aside).
    const std::string symbols = objdump(build, run_tool, {"-t", "-C"});
    const std::vector<std::uint64_t> cuts = slice_starts(symbols, objdump_slices);
    std::vector<std::future<std::string>> slices;
    // There is one slice more than there are cuts: seven cuts make eight. The first has no start
    // address and the last no stop address, so code before the first cut and after the last is
    // still read. Without cuts, one slice reads everything.
    for (std::size_t i = 0; i <= cuts.size(); i++) {
        std::vector<std::string> options = {"-d", "-C", "--no-show-raw-insn"};
        if (i > 0)
            options.push_back(fmt::format("--start-address=0x{:x}", cuts[i - 1]));
        if (i < cuts.size())
            options.push_back(fmt::format("--stop-address=0x{:x}", cuts[i]));
        slices.push_back(beside(objdump, std::cref(build), std::cref(run_tool), options));
    }
    std::string listing = symbols;
    // The texts are joined in the order of their addresses, whichever slice finishes first. A
    // slice that failed rethrows its exception from get.
    for (auto &slice : slices) {
        const std::string text = slice.get();
        // Each slice prints its own file heading, which is dropped, as the symbol table's run has
        // given one already. The newline in front of the section's title is kept, because
        // symbol_table searches for it to find where the code begins. A slice without code adds
        // nothing.
        const std::size_t code = text.find("\nDisassembly of section ");
        if (code != std::string::npos)
            listing += text.substr(code);
    }
    return listing;
}

std::string file_format(std::string_view listing)
{
    static const std::regex format(R"(file format (\S+))");
    // Only the heading before the symbol table is searched, so no symbol's name can pass for the
    // format. The result is empty when no format is named, which the Image's constructor refuses.
    const std::string head(listing.substr(0, listing.find("\nSYMBOL TABLE:")));
    std::smatch match;
    return std::regex_search(head, match, format) ? std::string(match[1]) : std::string();
}

// Gives the program's own variables: local objects in an unnamed namespace, in the sections the
// processor's entry lists. The names are matched in their demangled form, so the listing must come
// from a run with -C. An unknown format gives an empty list.
std::vector<Variable> read_variables(std::string_view listing)
{
    std::vector<Variable> variables;
    const Abi *abi = abi_of_format(file_format(listing));
    if (!abi)
        return variables;
    // Built anew on each call, unlike the static expressions elsewhere, since the sections in it
    // depend on the processor.
    const std::regex symbol(
        fmt::format(R"(^([0-9a-f]+) +l +O +(?:{})\s+([0-9a-f]+)\s+\(anonymous namespace\)::(\w+)$)",
                    abi->variable_sections));
    std::istringstream in{std::string(symbol_table(listing))};
    std::smatch match;
    for (std::string line; std::getline(in, line);)
        if (std::regex_match(line, match, symbol))
            variables.push_back(
                {std::stoull(match[1], nullptr, 16), std::stoull(match[2], nullptr, 16), match[3]});
    return variables;
}

// Finds where each routine's lines lie without parsing them, which read_routine does only for the
// routines asked for. A span is an offset and a length in the whole listing, so it is valid only
// for that same text. It runs from the line after the header to the next blank line, section title
// or header.
RoutineSpans routine_spans(std::string_view listing)
{
    RoutineSpans spans;
    std::size_t at = symbol_table(listing).size();
    std::string name;
    std::size_t start = std::string_view::npos;
    const auto close = [&](std::size_t end) {
        if (start != std::string_view::npos)
            spans.emplace(name, std::make_pair(start, end - start));
        start = std::string_view::npos;
    };
    while (at < listing.size()) {
        const std::size_t end = std::min(listing.find('\n', at), listing.size());
        const std::string_view line = listing.substr(at, end - at);
        if (line.empty() || line.starts_with("Disassembly of section ")) {
            close(at);
        } else if (std::string header; routine_header(line, header)) {
            // The routine before must be closed while `name` still holds its name.
            close(at);
            name = std::move(header);
            // A header on the last line, with no newline after it, would start one past the end;
            // the minimum makes it an empty span instead.
            start = std::min(end + 1, listing.size());
        }
        at = end + 1;
    }
    close(listing.size());
    return spans;
}

Routine read_routine(std::string_view lines, const Abi &abi)
{
    Routine routine;
    // Compiled once for the routine, as building a regex costs far more than matching a line with
    // it.
    const EntryForms forms{std::regex(std::string(abi.jumps)),
                           std::regex(std::string(abi.locked_forms))};
    std::size_t at = 0;
    while (at < lines.size()) {
        const std::size_t end = std::min(lines.find('\n', at), lines.size());
        Instruction insn;
        std::string body;
        // instruction_line must come first: it sets the address under which read_instruction files
        // a literal pool's word. Lines that are not instructions, and those words, add nothing to
        // the code.
        if (instruction_line(lines.substr(at, end - at), insn.address, body) &&
            read_instruction(insn, std::move(body), abi, forms, routine.words))
            routine.code.push_back(std::move(insn));
        at = end + 1;
    }
    return routine;
}

Image::Image(const Build &build, const ToolRunner &run_tool)
    : Image(build, objdump_file(build, run_tool))
{
    // The listing's constructor has run by now, so variables and spans are ready. part_result
    // comes last because it runs a Machine on this Image, which needs the data sections as well.
    DataSections data = data_sections(build.file);
    initial_ = std::move(data.initial);
    constants_ = std::move(data.read_only);
    run_tool_ = run_tool;
    part_result();
}

std::optional<std::string> Image::source_line(std::uint64_t address) const
{
    const std::string addr2line = addr2line_of(build_);
    // An Image built from a listing alone has no tool to run, so it knows no source lines.
    if (!run_tool_ || addr2line.empty())
        return std::nullopt;
    // As the step tables name it: the program's own line that the
    // instruction's inlined routines were called from.
    std::string why;
    // The reason for a failure is dropped: to the caller, a failed lookup and an address without a
    // line are both nullopt.
    const auto lines = own_lines(run_tool_, addr2line, build_.file, {address}, why);
    const auto found = lines.find(address);
    if (found == lines.end())
        return std::nullopt;
    return place_text(found->second);
}

Image::Image(const Build &build, std::string listing) : build_(build), listing_(std::move(listing))
{
    const std::string format = file_format(listing_);
    if (format.empty())
        unreadable(fmt::format("{}: objdump names no file format", build.name));
    const Abi *entry = abi_of_format(format);
    if (!entry)
        unreadable(
            fmt::format("{}: the model does not know the processor of {}", build.name, format));
    abi_ = entry;
    // Both readers work on listing_, the member, because the parameter has been moved from. The
    // spans are offsets into it, so listing_ must not change afterwards.
    variables_ = read_variables(listing_);
    spans_ = routine_spans(listing_);
}

const Bytes *Image::constants_at(std::uint64_t address, std::uint64_t size) const
{
    // Both ends must lie in the same section: 8 bytes at 0x2000 need 0x2000 and 0x2007. A range
    // that runs out of its section gives null, and `size` must be at least 1.
    for (const Bytes &section : constants_)
        if (section.holds(address) && section.holds(address + size - 1))
            return &section;
    return nullptr;
}

std::uint8_t Image::initial_byte(std::uint64_t address) const
{
    for (const Bytes &section : initial_)
        if (section.holds(address))
            return section.get(address);
    // An address in none of the sections reads as zero, the way storage without an initial value
    // starts.
    return 0;
}

namespace {

// The parts of `whole`, the variable that holds the result, that one worker
// alone writes in its first addition: the offset and width of each write.
// (A load may be recorded wider than it reads: movzwl's is.)
std::vector<std::pair<unsigned, unsigned>> parts_touched(const Image &image, const Variable &whole)
{
    // Bounds the run, since a worker that waits for another would otherwise spin forever: no other
    // worker takes a step here.
    constexpr std::size_t most_steps = 4096;
    Size size;
    for (const WorkerKind &kind : image.build().worker_kinds)
        size.counts.push_back(std::min(kind.count, 2u));
    size.iterations = image.build().iterations ? std::optional(1u) : std::nullopt;
    Machine machine(image, size);
    const std::size_t worker = machine.workers() - 1;
    std::vector<std::pair<unsigned, unsigned>> parts;
    for (std::size_t n = 0; n < most_steps && machine.enabled(worker); n++)
        if (const Step s = machine.step(worker);
            s.variable == whole.name && s.width > 0 && s.kind != StepKind::load)
            parts.emplace_back(s.offset, s.width);
    return parts;
}

} // namespace

// Narrows the result variable to the part the workers add to, where they use the rest for
// something else. If an 8-byte variable is written as 4 bytes at offset 0 and 4 at offset 4, it
// becomes a 4-byte result and a neighbour named with "+0x4". In each case that is not so clear,
// the variables stay as they were read.
void Image::part_result()
{
    const Variable *whole = variable(build_.result_variable);
    if (!whole || build_.worker_kinds.empty() || whole->size > abi_->word)
        return;
    std::vector<std::pair<unsigned, unsigned>> parts;
    try {
        parts = parts_touched(*this, *whole);
    } catch (const std::exception &) {
        return; // the model's own reading of the workers says why
    }
    std::optional<unsigned> width;
    // All writes at offset 0 must have one width. With writes of 4 and then 8 bytes there, the
    // second differs from the first and nothing is split.
    for (const auto &[offset, bytes] : parts)
        if (offset == 0 && width.value_or(bytes) != bytes)
            return;
        else if (offset == 0)
            width = bytes;
    // No write at the start, or one that covers the whole variable, leaves nothing to split.
    if (!width || *width >= whole->size)
        return;
    for (const auto &[offset, bytes] : parts)
        if (offset != 0 && offset < *width)
            return;
    const Variable result{whole->address, *width, whole->name};
    const Variable neighbour{whole->address + *width, whole->size - *width,
                             fmt::format("{}+0x{:x}", whole->name, *width)};
    // The position is taken before the insertion, which may move the vector's storage and leave
    // `whole` dangling. For the same reason both new variables are built first, and pointers to
    // variables taken earlier must not be used after this.
    const auto at = whole - variables_.data();
    variables_[static_cast<std::size_t>(at)] = result;
    variables_.insert(variables_.begin() + at + 1, neighbour);
}

const Variable *Image::variable_at(std::uint64_t address) const
{
    for (const Variable &v : variables_)
        if (address >= v.address && address < v.address + v.size)
            return &v;
    return nullptr;
}

const Variable *Image::variable(const std::string &name) const
{
    for (const Variable &v : variables_)
        if (v.name == name)
            return &v;
    return nullptr;
}

// Unlike variable(), throws when the name is absent, so callers need no null check.
const Variable &Image::result_variable() const
{
    const Variable *result = variable(build_.result_variable);
    if (!result)
        throw InputError(fmt::format("{}: no variable {} in {}, where its description has its "
                                     "result",
                                     build_.name, build_.result_variable, build_.file.string()));
    return *result;
}

ResultType Image::result_type() const
{
    // After part_result this is the narrowed variable, so a result that shares its word with
    // something else is judged by its own size.
    const Variable &result = result_variable();
    if (result.size != 1 && result.size != 2 && result.size != 4 && result.size != 8)
        throw InputError(fmt::format("{}: the variable {} in {} is {} bytes long, not a number of "
                                     "1, 2, 4 or 8 bytes",
                                     build_.name, result.name, build_.file.string(), result.size));
    return ResultType::described(result.size, build_.result_min);
}

// Parses a routine on first use and keeps it. A name without a span and a span without
// instructions fail alike, and neither is kept.
const std::vector<Instruction> &Image::routine(const std::string &name) const
{
    if (const auto found = routines_.find(name); found != routines_.end())
        return found->second;
    Routine routine;
    if (const auto span = spans_.find(name); span != spans_.end())
        routine = read_routine(
            std::string_view(listing_).substr(span->second.first, span->second.second), *abi_);
    if (routine.code.empty())
        unreadable(fmt::format("{}: no routine {} in {}", build_.name, name, build_.file.string()));
    // The literal pool's words are kept along with the code, since word_at sees only those of
    // routines already read; ask for the routine before its words.
    words_.insert(routine.words.begin(), routine.words.end());
    return routines_.emplace(name, std::move(routine.code)).first->second;
}

std::optional<std::uint64_t> Image::word_at(std::uint64_t address) const
{
    const auto found = words_.find(address);
    if (found == words_.end())
        return std::nullopt;
    return found->second;
}

// Takes the last jump in the code that goes backwards, and returns all from its target to the jump
// itself, both included. A jump at 0x1040 back to 0x1010 gives the instructions from 0x1010 to
// 0x1040. Code without such a jump gives an empty list.
std::vector<Instruction> main_loop(const std::vector<Instruction> &code)
{
    for (auto at = code.rbegin(); at != code.rend(); ++at) {
        // A target equal to the jump's own address passes, as a loop of one instruction.
        if (!at->jump || !at->target || *at->target > at->address)
            continue;
        std::vector<Instruction> loop;
        for (const auto &instruction : code)
            if (instruction.address >= *at->target && instruction.address <= at->address)
                loop.push_back(instruction);
        return loop;
    }
    return {};
}

} // namespace racelab
