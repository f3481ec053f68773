// The reader of machine code on fixed text: objdump's lines of each
// instruction set read into instructions, instructions executed on the core
// with registers before and after, every row of each instruction set run
// against what it says of the flags, the loop's bound found from the rows,
// each processor's entry in the ABI table, and a whole worker stepped from
// a listing.
#include "base/build.hpp"
#include "base/cpus.hpp"
#include "base/runs.hpp"
#include "lab/builds.hpp"
#include "lab/run.hpp"
#include "machine/abi.hpp"
#include "machine/cpu.hpp"
#include "machine/disassembly.hpp"
#include "machine/machine.hpp"
#include "machine/source_lines.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace {

using namespace racelab;

// The entry of a processor the lab reads, by the name its builds give it.
const Abi &entry_of(std::string_view processor)
{
    // abi_named gives null for a name it does not know; the throw turns that into a failed test
    // that names the processor, and lets the callers below use a reference.
    const Abi *entry = abi_named(processor);
    if (!entry)
        throw std::logic_error(fmt::format("no ABI entry names {}", processor));
    return *entry;
}

// Laid out as objdump prints it, tabs included. Several tests count on its contents: two
// file-local objects and one global, a worker of five instructions and a helper of one. The test
// of Image also serves it as a file, so a change here must be carried into those counts.
const std::string x86_64_listing = R"(
fixture:     file format elf64-x86-64

SYMBOL TABLE:
0000000000001139 l     F .text	0000000000000018              (anonymous namespace)::thread_func(void*)
0000000000004010 l     O .bss	0000000000000004              (anonymous namespace)::sum
0000000000004014 l     O .bss	0000000000000004              (anonymous namespace)::spin
0000000000004018 g     O .bss	0000000000000004              visible


Disassembly of section .text:

0000000000001139 <(anonymous namespace)::thread_func(void*)>:
    1139:	endbr64
    113d:	lock addl $0x1,0x2ecc(%rip)        # 4010 <(anonymous namespace)::sum>
    1145:	call   1150 <helper()>
    114a:	xchg   %eax,0x2ec4(%rip)        # 4014 <(anonymous namespace)::spin>
    1150:	ret

0000000000001150 <helper()>:
    1150:	ret
)";

// The load's note names 107a0, where the routine keeps its constant: 0x186a0 is 100000. The
// addresses leave gaps, which the reader must accept, since each line carries its own.
const std::string arm_routine = R"(
   10774:	push	{r4, lr}
   1077c:	ldr	r4, [pc, #28]	@ 107a0 <(anonymous namespace)::thread_func(void*)+0x2c>
   1078c:	bl	107a8 <__sync_fetch_and_add_4>
   1079c:	pop	{r4, pc}
   107a0:	.word	0x000186a0
)";

TEST(Disassembly, ReadsTheFormatAndTheProgramsVariables)
{
    EXPECT_EQ(file_format(x86_64_listing), "elf64-x86-64");
    EXPECT_EQ(file_format("SYMBOL TABLE:\n"), "");
    const auto variables = read_variables(x86_64_listing);
    ASSERT_EQ(variables.size(), 2u); // `visible` is not file-local
    // The symbol table writes (anonymous namespace)::sum; the reader gives the bare name, which is
    // the form result_variable takes in the Machine tests.
    EXPECT_EQ(variables[0].name, "sum");
    EXPECT_EQ(variables[0].address, 0x4010u);
    EXPECT_EQ(variables[0].size, 4u);
    EXPECT_EQ(variables[1].name, "spin");
}

TEST(Disassembly, FindsEachRoutineOfOneListing)
{
    // The spans are offsets and lengths within the listing, keyed by the demangled name with its
    // parameter list, so the listing must be kept to read a routine from them.
    const auto spans = routine_spans(x86_64_listing);
    ASSERT_EQ(spans.size(), 2u);
    const auto lines_of = [&](const std::string &name) {
        // at throws for a name that has no span, so a routine that was not found fails the test
        // instead of being read as empty.
        const auto [offset, length] = spans.at(name);
        return read_routine(std::string_view(x86_64_listing).substr(offset, length),
                            entry_of("x86_64"))
            .code;
    };
    const auto worker = lines_of("(anonymous namespace)::thread_func(void*)");
    ASSERT_EQ(worker.size(), 5u);
    EXPECT_EQ(worker.front().address, 0x1139u);
    EXPECT_EQ(worker.back().mnemonic, "ret");
    const auto helper = lines_of("helper()");
    ASSERT_EQ(helper.size(), 1u);
    EXPECT_EQ(helper[0].address, 0x1150u);
}

struct LineCase {
    std::string_view processor;
    std::string line;
    // The operation without a lock prefix or an AT&T size suffix: addl is read as add and movl as
    // mov, while ARM's subs keeps its s, which says that it sets the flags.
    std::string mnemonic;
    // True for a lock prefix and also for xchg with a memory operand, which x86 locks without one;
    // xchg between two registers stays false.
    bool locked;
    // In printed order, with the note cut off. A comma inside brackets does not split, so "[pc,
    // #28]" is one operand.
    std::vector<std::string> operands;
    std::optional<std::uint64_t> target;
    std::string callee;
    // The address named after the processor's comment mark, # on x86 and @ on ARM: the data that a
    // pc-relative operand refers to.
    std::optional<std::uint64_t> note;
};

TEST(Disassembly, ReadsEachInstructionSetsLines)
{
    const std::vector<LineCase> cases = {
        {"x86_64",
         "    113d:\tlock addl $0x1,0x2ecc(%rip)        # 4010 <sum>",
         "add",
         true,
         {"$0x1", "0x2ecc(%rip)"},
         std::nullopt,
         "",
         0x4010},
        {"x86_64",
         "    1145:\tcall   1150 <helper()>",
         "call",
         false,
         {"1150 <helper()>"},
         0x1150,
         "helper()",
         std::nullopt},
        {"i686",
         " 8049461:\tlock cmpxchg8b 0x804c048",
         "cmpxchg8b",
         true,
         {"0x804c048"},
         std::nullopt,
         "",
         std::nullopt},
        {"x86_64",
         "    114a:\txchg   %eax,0x2ec4(%rip)        # 4014 <spin>",
         "xchg",
         true,
         {"%eax", "0x2ec4(%rip)"},
         std::nullopt,
         "",
         0x4014},
        {"x86_64",
         "    114a:\txchg   %ax,%ax",
         "xchg",
         false,
         {"%ax", "%ax"},
         std::nullopt,
         "",
         std::nullopt},
        {"i686",
         " 8049440:\tmovl   $0x186a0,(%esp)",
         "mov",
         false,
         {"$0x186a0", "(%esp)"},
         std::nullopt,
         "",
         std::nullopt},
        {"armv5t",
         "   1077c:\tldr\tr4, [pc, #28]\t@ 107a0 <f+0x2c>",
         "ldr",
         false,
         {"r4", "[pc, #28]"},
         std::nullopt,
         "",
         0x107a0},
        {"armv5t",
         "   1078c:\tbl\t107a8 <__sync_fetch_and_add_4>",
         "bl",
         false,
         {"107a8 <__sync_fetch_and_add_4>"},
         0x107a8,
         "__sync_fetch_and_add_4",
         std::nullopt},
        {"armv5t",
         "   10790:\tsubs\tr4, r4, #1",
         "subs",
         false,
         {"r4", "r4", "#1"},
         std::nullopt,
         "",
         std::nullopt},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.line);
        const auto code = read_routine(c.line, entry_of(c.processor)).code;
        ASSERT_EQ(code.size(), 1u);
        const Instruction &insn = code[0];
        EXPECT_EQ(insn.mnemonic, c.mnemonic);
        EXPECT_EQ(insn.locked, c.locked);
        EXPECT_EQ(insn.operands, c.operands);
        EXPECT_EQ(insn.target, c.target);
        EXPECT_EQ(insn.callee, c.callee);
        EXPECT_EQ(insn.note, c.note);
    }
}

// A processor whose notes are opened by two characters, and may name no
// address (AArch64's objdump: "// #34464", "// b.any"): whatever follows
// the mark is cut, and an address is kept only where it is the note's
// first word.
TEST(Disassembly, CutsEveryNoteAndKeepsOnlyTheAddressesTheyName)
{
    // A copy, so that changing the comment mark leaves the shared table as it is. The lines are
    // only split into parts here, not decoded, so the ARM entry serves for AArch64 text.
    Abi slashes = entry_of("armv5t");
    slashes.comment = "//";
    const struct {
        std::string line;
        std::vector<std::string> operands;
        // Hexadecimal with or without 0x, but the whole first word must be an address: 4a2008abc_
        // begins with hexadecimal digits and still gives none.
        std::optional<std::uint64_t> note;
    } cases[] = {
        {"  400900:\tb.ne\t4008f0 <f+0x10>  // b.any", {"4008f0 <f+0x10>"}, std::nullopt},
        {"  4008e4:\tmov\tx2, #0x86a0                \t// #34464", {"x2", "#0x86a0"}, std::nullopt},
        {"  4008e8:\tldr\tx1, [x0, #8]\t// 4a2008 <sum>", {"x1", "[x0, #8]"}, 0x4a2008},
        {"  4008ec:\tldr\tx1, [x0]\t// 0x4a2008", {"x1", "[x0]"}, 0x4a2008},
        {"  4008f0:\tadd\tx1, x1, #1\t// 4a2008abc_", {"x1", "x1", "#1"}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const auto code = read_routine(c.line, slashes).code;
        ASSERT_EQ(code.size(), 1u);
        EXPECT_EQ(code[0].operands, c.operands);
        EXPECT_EQ(code[0].note, c.note);
    }
}

// The worker's loop ends at its last backward jump or branch, as the entry
// names them: a call back to an earlier routine after the loop is none, a
// conditional one included, nor is an ARM conditional branch whose name
// starts like a call's a call.
TEST(Disassembly, TheMainLoopEndsAtTheLastBackwardJumpThatIsNoCall)
{
    const struct {
        std::string processor, lines;
        std::uint64_t first, last;
    } cases[] = {
        {"armv5t",
         "   10800:\tldr\tr3, [r2]\n"
         "   10804:\tsubs\tr1, r1, #1\n"
         "   10808:\tbne\t10800 <f+0x10>\n"
         "   1080c:\tbl\t10400 <g>\n"
         "   10810:\tbx\tlr\n",
         0x10800, 0x10808},
        {"armv5t",
         "   10800:\tldr\tr3, [r2]\n"
         "   10804:\tcmp\tr1, #9\n"
         "   10808:\tbls\t10800 <f+0x10>\n"
         "   1080c:\tblx\tr3\n",
         0x10800, 0x10808},
        {"armv5t",
         "   10800:\tldr\tr3, [r2]\n"
         "   10804:\tsubs\tr1, r1, #1\n"
         "   10808:\tbne\t10800 <f+0x10>\n"
         "   1080c:\tcmp\tr3, #0\n"
         "   10810:\tblne\t10400 <g>\n"
         "   10814:\tbx\tlr\n",
         0x10800, 0x10808},
        {"x86_64",
         "    1140:\tmov    0x2ecc(%rip),%eax\n"
         "    1146:\tsub    $0x1,%edx\n"
         "    1149:\tjne    1140 <f+0x10>\n"
         "    114b:\tcall   1100 <g>\n"
         "    1150:\tret\n",
         0x1140, 0x1149},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        const auto loop = main_loop(read_routine(c.lines, entry_of(c.processor)).code);
        ASSERT_FALSE(loop.empty());
        EXPECT_EQ(loop.front().address, c.first);
        EXPECT_EQ(loop.back().address, c.last);
    }
}

// A processor whose branches name their target after the registers they
// compare ("bnez a4,10814 <f+0xa>") has it read from the last operand; one
// whose branches name it alone keeps an operand that looks like one as an
// operand.
TEST(Disassembly, ReadsABranchTargetWhereTheEntrySaysItIs)
{
    Abi last = entry_of("x86_64");
    last.target_last = true;
    const std::string line = "   10824:\tbnez\ta4,10814 <f+0xa>\n";
    const auto branch = read_routine(line, last).code;
    ASSERT_EQ(branch.size(), 1u);
    EXPECT_EQ(branch[0].target, 0x10814u);
    EXPECT_EQ(branch[0].callee, "f+0xa");
    const auto only = read_routine(line, entry_of("x86_64")).code;
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].target, std::nullopt);
}

TEST(Disassembly, KeepsALiteralPoolWordApartFromTheInstructions)
{
    // Five lines give four instructions: .word goes to words under its own address, so the
    // constant is not taken for an instruction after pop, and a load whose note names 107a0 can
    // find 0x186a0 there.
    const Routine routine = read_routine(arm_routine, entry_of("armv5t"));
    ASSERT_EQ(routine.code.size(), 4u);
    EXPECT_EQ(routine.code.back().mnemonic, "pop");
    EXPECT_EQ(routine.words, (std::map<std::uint64_t, std::uint64_t>{{0x107a0, 0x186a0}}));
}

TEST(Abi, EveryProcessorHasOneEntryThatItsNameFormatAndElfHeaderFind)
{
    // insert reports false for a key already present, so a name, format or ELF kind shared by two
    // entries fails here rather than making a lookup ambiguous.
    std::set<std::string_view> names, formats;
    std::set<std::pair<unsigned char, unsigned>> elf_kinds;
    for (const Abi &entry : abis()) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(names.insert(entry.name).second);
        EXPECT_TRUE(formats.insert(entry.file_format).second);
        EXPECT_TRUE(elf_kinds.insert({entry.elf_class, entry.elf_machine}).second);
        // Pointers are compared: the lookups must return the table's own entry, not an equal one,
        // which is also why the loop takes entry by reference.
        EXPECT_EQ(abi_named(entry.name), &entry);
        EXPECT_EQ(abi_of_format(entry.file_format), &entry);
        // ELF marks 32-bit files as class 1 and 64-bit ones as class 2, so a word of 4 bytes must
        // go with class 1.
        EXPECT_EQ(entry.elf_class, entry.word == 4 ? 1 : 2);
        EXPECT_FALSE(entry.title.empty());
        EXPECT_FALSE(entry.comment.empty());
        ASSERT_NE(entry.instruction_set, nullptr);
        const int registers = entry.instruction_set->registers;
        // most_registers is a count and may be reached; the register numbers below are indexes
        // from 0 and must stay under the processor's own count.
        EXPECT_LE(registers, most_registers);
        EXPECT_LT(entry.stack_pointer, registers);
        EXPECT_LT(entry.return_value, registers);
    }
    EXPECT_EQ(abi_named("powerpc"), nullptr);
    EXPECT_EQ(abi_of_format("elf32-powerpc"), nullptr);
}

// ARM's branches and calls take a condition ("bne", "blne"), and other
// instructions start with b too: the entry names as jumps only b's forms, and
// as calls (which no worker's loop may hold) only bl's and blx's.
TEST(Abi, TellsArmsJumpsFromItsCallsOnEveryCondition)
{
    const Abi &arm = entry_of("armv5t");
    const std::regex calls{std::string(arm.calls)};
    const struct {
        std::string mnemonic;
        bool jump, call;
    } cases[] = {
        {"b", true, false},     {"bne", true, false},   {"bls", true, false},
        {"blt", true, false},   {"ble", true, false},   {"blo", true, false},
        {"bal", true, false},   {"bl", false, true},    {"blne", false, true},
        {"bleq", false, true},  {"blx", false, true},   {"blxeq", false, true},
        {"bx", false, false},   {"bxeq", false, false}, {"bic", false, false},
        {"bics", false, false}, {"bkpt", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mnemonic);
        const auto code =
            read_routine(fmt::format("   10800:\t{}\t10400 <g>\n", c.mnemonic), arm).code;
        ASSERT_EQ(code.size(), 1u);
        EXPECT_EQ(code[0].jump, c.jump);
        EXPECT_EQ(std::regex_match(code[0].mnemonic, calls), c.call);
    }
}

TEST(Abi, SaysWhereTheFirstArgumentAndTheReturnAddressAre)
{
    const Abi &i686 = entry_of("i686");
    EXPECT_EQ(i686.first_argument.kind, ArgumentPlace::on_stack);
    EXPECT_EQ(i686.first_argument.offset, 0u); // 0(%esp) before the call pushes
    EXPECT_EQ(i686.word, 4u);
    // Without a link register the return address is on the stack, where an x86 call pushes it.
    // ARM's bl puts it in lr instead.
    EXPECT_FALSE(i686.link_register);
    const Abi &x86_64 = entry_of("x86_64");
    EXPECT_EQ(x86_64.first_argument.kind, ArgumentPlace::in_register);
    EXPECT_EQ(x86_64.first_argument.reg, x86::di);
    EXPECT_EQ(x86_64.word, 8u);
    const Abi &arm = entry_of("armv5t");
    EXPECT_EQ(arm.first_argument.reg, arm::r0);
    EXPECT_EQ(arm.link_register, arm::lr);
    EXPECT_EQ(arm.constants, Constants::in_literal_pool);
}

// One worker's core, on a listing of just a format and one variable.
struct Core {
    // Members are made in the order they are declared, and image is made from build, so build must
    // come first.
    Build build;
    Image image;
    Machine::Program program;
    Machine::Worker worker;
    Bytes shared;
    std::vector<std::uint64_t> held;

    explicit Core(std::string_view processor)
        : image(build, std::string("x: file format ") +
                           std::string(entry_of(processor).file_format) + "\n\nSYMBOL TABLE:\n")
    {
        // program keeps the address of this object's own image, so a Core must not be copied or
        // moved and then used.
        program.image = &image;
        program.abi = &entry_of(processor);
        program.isa = program.abi->instruction_set;
        program.name = "fixture";
        start(worker, *program.abi, 0);
    }

    // The assertion inside returns from run alone; the caller goes on and compares registers that
    // the instruction has not changed.
    void run(const std::string &line)
    {
        const auto code = read_routine(line, *program.abi).code;
        ASSERT_EQ(code.size(), 1u);
        // With one line there is no following instruction to take the next address from, so it is
        // given as 4 bytes past this one, whatever the real length.
        const Decoded d = program.isa->decode(code[0], code[0].address + 4, "fixture");
        // An instruction can read its own position: ARM's mov r0, pc at 0x1000 must give 0x1008,
        // two instructions of 4 bytes further on.
        worker.pc = d.address;
        // A Cpu is made anew for each instruction; registers, flags and stack live in worker,
        // which is how a pop sees what an earlier push stored.
        Cpu(program, worker, shared, &held).execute(d, nullptr, std::nullopt);
    }
};

using Registers = std::vector<std::pair<int, std::uint64_t>>;

struct ExecuteCase {
    std::string_view processor;
    std::string line;
    Registers before;
    bool carry_before;
    // Only these registers are compared, so a case that must show a register left alone has to
    // list it, as cmpxchg does with ax.
    Registers after;
    bool zero_after;
    bool carry_after;
};

TEST(Core, ExecutesEachInstructionSetsOperations)
{
    constexpr std::uint64_t high = 0x1234567800000000;
    const std::vector<ExecuteCase> cases = {
        {"x86_64",
         " 1:\tadd %rbx,%rax",
         {{x86::ax, 1}, {x86::bx, 2}},
         false,
         {{x86::ax, 3}},
         false,
         false},
        // A 32-bit write clears the upper half; an 8-bit one keeps the rest.
        {"x86_64",
         " 1:\tmov $0xffffffff,%eax",
         {{x86::ax, high}},
         false,
         {{x86::ax, 0xffffffff}},
         false,
         false},
        {"x86_64",
         " 1:\tmov $0x1,%al",
         {{x86::ax, 0xff00}},
         false,
         {{x86::ax, 0xff01}},
         false,
         false},
        {"x86_64", " 1:\tmov $0x7,%ah", {{x86::ax, 0x11}}, false, {{x86::ax, 0x711}}, false, false},
        // The flags of an 8-bit addition are those of 8 bits.
        {"x86_64",
         " 1:\taddb $0x1,%al",
         {{x86::ax, 0x12ff}},
         false,
         {{x86::ax, 0x1200}},
         true,
         true},
        {"x86_64", " 1:\tsub $0x1,%rbx", {{x86::bx, 1}}, false, {{x86::bx, 0}}, true, false},
        {"x86_64", " 1:\tdec %ebp", {{x86::bp, 1}}, true, {{x86::bp, 0}}, true, true},
        {"x86_64",
         " 1:\tcmpxchg %ecx,%edx",
         {{x86::ax, 5}, {x86::cx, 9}, {x86::dx, 5}},
         false,
         {{x86::dx, 9}, {x86::ax, 5}},
         true,
         false},
        {"x86_64",
         " 1:\tlea 0x8(%rsi,%rdi,4),%rax",
         {{x86::si, 0x100}, {x86::di, 2}},
         false,
         {{x86::ax, 0x110}},
         false,
         false},
        {"i686",
         " 1:\tadc %edi,%ebx",
         {{x86::bx, 1}, {x86::di, 2}},
         true,
         {{x86::bx, 4}},
         false,
         false},
        {"i686", " 1:\tadd $0x1,%eax", {{x86::ax, 0xffffffff}}, false, {{x86::ax, 0}}, true, true},
        {"i686",
         " 1:\txadd %eax,%ecx",
         {{x86::ax, 3}, {x86::cx, 4}},
         false,
         {{x86::ax, 4}, {x86::cx, 7}},
         false,
         false},
        // setcc writes its condition to one byte, keeping the rest.
        {"x86_64", " 1:\tsetb %al", {{x86::ax, 0xff00}}, true, {{x86::ax, 0xff01}}, false, true},
        {"x86_64", " 1:\tsetae %dl", {{x86::dx, 0x1ff}}, true, {{x86::dx, 0x100}}, false, true},
        {"i686", " 1:\tseta %cl", {{x86::cx, 0}}, false, {{x86::cx, 1}}, false, false},
        // leave: the stack pointer back to the frame, then the caller's
        // frame pointer (0 here) popped, a word of the processor.
        {"x86_64",
         " 1:\tleave",
         {{x86::bp, stack_base + 0x100}, {x86::sp, stack_base}},
         false,
         {{x86::sp, stack_base + 0x108}, {x86::bp, 0}},
         false,
         false},
        {"i686",
         " 1:\tleave",
         {{x86::bp, stack_base + 0x100}, {x86::sp, stack_base}},
         false,
         {{x86::sp, stack_base + 0x104}, {x86::bp, 0}},
         false,
         false},
        // ARM's carry after a subtraction is "no borrow".
        {"armv5t", " 1:\tsubs\tr4, r4, #1", {{arm::r4, 1}}, false, {{arm::r4, 0}}, true, true},
        {"armv5t", " 1:\tcmp\tr0, #1", {{arm::r0, 0}}, true, {{arm::r0, 0}}, false, false},
        {"armv5t",
         " 1:\tadd\tr1, r4, r6",
         {{arm::r4, 5}, {arm::r6, 3}},
         false,
         {{arm::r1, 8}},
         false,
         false},
        {"armv5t", " 1:\trsb\tr0, r1, #10", {{arm::r1, 3}}, false, {{arm::r0, 7}}, false, false},
        {"armv5t", " 1:\tmvn\tr3, #61440", {}, false, {{arm::r3, 0xffff0fff}}, false, false},
        {"armv5t", " 1:\tmoveq\tr0, #1", {{arm::r0, 4}}, false, {{arm::r0, 4}}, false, false},
        // ldr on hs, with the carry clear: no load, not an ldrh that sets flags.
        {"armv5t", " 1:\tldrhs\tr0, [sp]", {{arm::r0, 4}}, false, {{arm::r0, 4}}, false, false},
        {"armv5t", " 1000:\tmov\tr0, pc", {}, false, {{arm::r0, 0x1008}}, false, false},
        // ARMv7-A builds a word from halves: movw clears the top, movt keeps the bottom.
        {"armv5t",
         " 1:\tmovw\tr1, #12692",
         {{arm::r1, 0xffff0000}},
         false,
         {{arm::r1, 0x3194}},
         false,
         false},
        {"armv5t",
         " 1:\tmovt\tr2, #1",
         {{arm::r2, 0xabcd86a0}},
         false,
         {{arm::r2, 0x186a0}},
         false,
         false},
    };
    for (const ExecuteCase &c : cases) {
        SCOPED_TRACE(c.line);
        Core core(c.processor);
        for (const auto &[reg, value] : c.before)
            core.worker.r.at(static_cast<std::size_t>(reg)) = value;
        core.worker.flags.carry = c.carry_before;
        core.run(c.line);
        for (const auto &[reg, value] : c.after)
            EXPECT_EQ(core.worker.r.at(static_cast<std::size_t>(reg)), value) << "register " << reg;
        EXPECT_EQ(core.worker.flags.zero, c.zero_after);
        EXPECT_EQ(core.worker.flags.carry, c.carry_after);
    }
}

struct FlagsCase {
    std::string_view processor;
    std::string line;
    Registers before;
    Flags flags_before;
    Registers after;
    Flags flags_after;
};

// Products, shifts, conditional moves and bit tests: their values in every
// form, and each flag they set or keep.
TEST(Core, MultipliesShiftsMovesAndTestsBits)
{
    constexpr Flags none{}, all{true, true, true, true};
    constexpr std::uint64_t top = 1ULL << 63;
    const std::vector<FlagsCase> cases = {
        {"x86_64", " 1:\timul $0x2b,%rdi,%rax", {{x86::di, 2}}, all, {{x86::ax, 86}}, none},
        {"x86_64",
         " 1:\timul %rcx,%rax",
         {{x86::ax, top >> 1}, {x86::cx, 2}},
         none,
         {{x86::ax, top}},
         {false, true, true, true}},
        // One operand: the product's halves in edx and eax, -1 x 2 fits.
        {"x86_64",
         " 1:\timul %ecx",
         {{x86::ax, 0xffffffff}, {x86::cx, 2}, {x86::dx, 7}},
         all,
         {{x86::ax, 0xfffffffe}, {x86::dx, 0xffffffff}},
         {false, true, false, false}},
        {"x86_64",
         " 1:\tmul %rdx",
         {{x86::ax, top}, {x86::dx, 4}},
         none,
         {{x86::ax, 0}, {x86::dx, 2}},
         {true, false, true, true}},
        {"x86_64",
         " 1:\tmul %cl",
         {{x86::ax, 0x80}, {x86::cx, 2}},
         none,
         {{x86::ax, 0x100}},
         {true, false, true, true}},
        {"i686",
         " 1:\tmull 0x4(%esp)",
         {{x86::ax, 3}},
         all,
         {{x86::ax, 0}, {x86::dx, 0}},
         {true, false, false, false}},
        {"x86_64",
         " 1:\tshr %rdx",
         {{x86::dx, 3}},
         none,
         {{x86::dx, 1}},
         {false, false, true, false}},
        {"x86_64",
         " 1:\tmovabs $0x8637ab6e18398739,%rax",
         {},
         all,
         {{x86::ax, 0x8637ab6e18398739}},
         all},
        // The overflow, undefined beyond a count of 1, is given as for 1.
        {"x86_64",
         " 1:\tshr $0x4,%rdx",
         {{x86::dx, top | 0x18}},
         none,
         {{x86::dx, (top >> 4) | 1}},
         {false, false, true, true}},
        // A count of 0 keeps the flags; a count is taken modulo 32.
        {"x86_64", " 1:\tshl %cl,%eax", {{x86::ax, 5}, {x86::cx, 0}}, all, {{x86::ax, 5}}, all},
        {"x86_64",
         " 1:\tshl %cl,%eax",
         {{x86::ax, 0x80000001}, {x86::cx, 33}},
         none,
         {{x86::ax, 2}},
         {false, false, true, true}},
        {"x86_64",
         " 1:\tsar $0x3f,%rax",
         {{x86::ax, top}},
         none,
         {{x86::ax, ~0ULL}},
         {false, true, false, false}},
        {"x86_64",
         " 1:\tsarb %al",
         {{x86::ax, 0x181}},
         none,
         {{x86::ax, 0x1c0}},
         {false, true, true, false}},
        {"x86_64", " 1:\tcmovb %rcx,%rax", {{x86::ax, 1}, {x86::cx, 4}}, all, {{x86::ax, 4}}, all},
        {"x86_64",
         " 1:\tcmovb %rcx,%rax",
         {{x86::ax, 1}, {x86::cx, 4}},
         none,
         {{x86::ax, 1}},
         none},
        // A 4-byte destination is written, its upper half cleared, where
        // the condition fails too.
        {"x86_64",
         " 1:\tcmovne %ecx,%eax",
         {{x86::ax, top | 1}, {x86::cx, 4}},
         all,
         {{x86::ax, 1}},
         all},
        {"x86_64",
         " 1:\tbts $0x0,%rax",
         {{x86::ax, 1}},
         none,
         {{x86::ax, 1}},
         {false, false, true, false}},
        {"x86_64",
         " 1:\tbts $0x0,%rax",
         {{x86::ax, 2}},
         all,
         {{x86::ax, 3}},
         {true, true, false, true}},
        {"x86_64",
         " 1:\tbtr $0x3f,%rdi",
         {{x86::di, top | 1}},
         none,
         {{x86::di, 1}},
         {false, false, true, false}},
        {"x86_64", " 1:\tbtc %ecx,%eax", {{x86::ax, 1}, {x86::cx, 33}}, none, {{x86::ax, 3}}, none},
        {"x86_64",
         " 1:\tbt $0x1,%eax",
         {{x86::ax, 2}},
         none,
         {{x86::ax, 2}},
         {false, false, true, false}},
        // Rotations set the carry and the overflow alone.
        {"x86_64",
         " 1:\trol %cl,%rdi",
         {{x86::cx, 1}, {x86::di, 0xfffffffffffffffe}},
         {true, true, false, false},
         {{x86::di, 0xfffffffffffffffd}},
         {true, true, true, false}},
        {"x86_64",
         " 1:\tror %eax",
         {{x86::ax, 1}},
         none,
         {{x86::ax, 0x80000000}},
         {false, false, true, true}},
        {"x86_64",
         " 1:\trolb $0x8,%al",
         {{x86::ax, 0x81}},
         none,
         {{x86::ax, 0x81}},
         {false, false, true, false}},
        // i686's two-word shifts: the bits shifted in come from the source.
        {"i686",
         " 1:\tshld %cl,%esi,%edi",
         {{x86::cx, 1}, {x86::si, 0x80000000}, {x86::di, 0x80000001}},
         none,
         {{x86::di, 3}},
         {false, false, true, true}},
        {"i686",
         " 1:\tshrd $0x4,%edi,%esi",
         {{x86::di, 0xf}, {x86::si, 0x18}},
         none,
         {{x86::si, 0xf0000001}},
         {false, true, true, true}},
        {"i686",
         " 1:\tshrd %cl,%edi,%esi",
         {{x86::cx, 32}, {x86::si, 5}},
         all,
         {{x86::si, 5}},
         all},
        // ARM's shifted operands, and the shifts as instructions: an
        // amount from a register's low byte, 0 there shifting nothing.
        {"armv5t", " 1:\tadd\tr0, r0, r0, lsl #1", {{arm::r0, 5}}, none, {{arm::r0, 15}}, none},
        {"armv5t",
         " 1:\tadd\tr0, r0, r0, lsr #31",
         {{arm::r0, 0x80000003}},
         none,
         {{arm::r0, 0x80000004}},
         none},
        {"armv5t",
         " 1:\tcmp\tr3, r2, lsl #2",
         {{arm::r3, 8}, {arm::r2, 2}},
         none,
         {},
         {true, false, true, false}},
        {"armv5t",
         " 1:\tands\tr0, r1, r2, lsl #1",
         {{arm::r1, 0xffffffff}, {arm::r2, 0x80000000}},
         none,
         {{arm::r0, 0}},
         {true, false, true, false}},
        {"armv5t",
         " 1:\tlsl\tr0, r0, r3",
         {{arm::r0, 1}, {arm::r3, 33}},
         none,
         {{arm::r0, 0}},
         none},
        {"armv5t",
         " 1:\tlsls\tr0, r1, #1",
         {{arm::r1, 0x80000000}},
         none,
         {{arm::r0, 0}},
         {true, false, true, false}},
        {"armv5t", " 1:\tlsr\tr0, r0, #1", {{arm::r0, 3}}, none, {{arm::r0, 1}}, none},
        {"armv5t",
         " 1:\tlsrs\tr0, r0, r3",
         {{arm::r0, 0}, {arm::r3, 0x100}},
         all,
         {{arm::r0, 0}},
         {true, false, true, true}},
        {"armv5t",
         " 1:\tasr\tr0, r0, #1",
         {{arm::r0, 0x80000000}},
         none,
         {{arm::r0, 0xc0000000}},
         none},
        {"armv5t",
         " 1:\tasrs\tr0, r0, #32",
         {{arm::r0, 0x80000000}},
         none,
         {{arm::r0, 0xffffffff}},
         {false, true, true, false}},
        {"armv5t", " 1:\tror\tr0, r0, #4", {{arm::r0, 0x18}}, none, {{arm::r0, 0x80000001}}, none},
        {"armv5t",
         " 1:\tbic\tr0, r0, #-1073741824",
         {{arm::r0, 0xc0000001}},
         none,
         {{arm::r0, 1}},
         none},
        {"armv5t",
         " 1:\tmul\tr3, r0, r3",
         {{arm::r0, 3}, {arm::r3, 5}},
         none,
         {{arm::r3, 15}},
         none},
        {"armv5t",
         " 1:\tmuls\tr3, r0, r3",
         {{arm::r0, 0}, {arm::r3, 5}},
         all,
         {{arm::r3, 0}},
         {true, false, true, true}},
    };
    for (const FlagsCase &c : cases) {
        SCOPED_TRACE(fmt::format("{}: {}", c.processor, c.line));
        Core core(c.processor);
        for (const auto &[reg, value] : c.before)
            core.worker.r.at(static_cast<std::size_t>(reg)) = value;
        core.worker.flags = c.flags_before;
        core.run(c.line);
        for (const auto &[reg, value] : c.after)
            EXPECT_EQ(core.worker.r.at(static_cast<std::size_t>(reg)), value) << "register " << reg;
        const Flags &f = core.worker.flags;
        EXPECT_EQ(f.zero, c.flags_after.zero);
        EXPECT_EQ(f.sign, c.flags_after.sign);
        EXPECT_EQ(f.carry, c.flags_after.carry);
        EXPECT_EQ(f.overflow, c.flags_after.overflow);
    }
}

// An instruction the model cannot follow as it runs is refused, named by
// its address: a bit of memory beyond the operand (another word).
TEST(Core, NamesTheInstructionItCannotFollow)
{
    Core core("x86_64");
    core.worker.r.at(x86::cx) = 64;
    try {
        core.run(" 4012a0:\tbts %rcx,(%rsp)");
        ADD_FAILURE() << "followed a bit beyond its operand";
    } catch (const std::runtime_error &refused) {
        EXPECT_EQ(std::string(refused.what()),
                  "fixture: \"bts %rcx,(%rsp)\" chooses a bit outside its operand, at 4012a0");
    }
}

// The entries that run an instruction set's example: the one it names, or
// every entry of its instruction set.
std::vector<const Abi *> entries_running(const InstructionSet &isa, const RowExample &example)
{
    std::vector<const Abi *> entries;
    for (const Abi &entry : abis())
        if (entry.instruction_set == &isa &&
            (example.processor.empty() || entry.name == example.processor))
            entries.push_back(&entry);
    return entries;
}

// Whether an example, run on the entry's core from all flags `set`, leaves
// them otherwise; `d` is what it decodes to.
bool changes_the_flags(const Abi &entry, const RowExample &example, bool set, Decoded &d)
{
    Core core(entry.name);
    for (const auto &[reg, value] : example.before)
        core.worker.r.at(static_cast<std::size_t>(reg)) = value;
    if (!example.first.empty())
        core.run(std::string(example.first));
    const Flags start{set, set, set, set};
    core.worker.flags = start;
    const auto code = read_routine(std::string(example.line), entry).code;
    if (code.size() != 1)
        throw std::logic_error(fmt::format("{} is not one instruction", example.line));
    d = core.program.isa->decode(code[0], code[0].address + 4, "fixture");
    if (d.direct_call)
        d.call = call_kind(d.callee);
    Cpu(core.program, core.worker, core.shared, &core.held).execute(d, nullptr, std::nullopt);
    const Flags &f = core.worker.flags;
    return f.zero != set || f.sign != set || f.carry != set || f.overflow != set;
}

// The flags column of each row says what its executor does: run from all
// flags set and from all clear, an instruction that sets the flags leaves
// them otherwise at least once (no result is both zero and negative), and
// one that does not leaves them as they were; a row that sets them with a
// suffix does so in one form and not in the other. Every row of every
// instruction set an entry names is run, from the examples beside its table
// (instruction_set.hpp), on each entry that may run them.
TEST(Rows, SetTheFlagsExactlyWhereTheirExecutorsDo)
{
    std::set<const InstructionSet *> sets;
    for (const Abi &entry : abis())
        sets.insert(entry.instruction_set);
    for (const InstructionSet *isa : sets) {
        SCOPED_TRACE(isa->name);
        std::set<std::uint8_t> run;
        std::map<const Row *, std::set<bool>> suffixed; // whether each form changed them
        for (const RowExample &example : isa->examples) {
            SCOPED_TRACE(example.line);
            const auto entries = entries_running(*isa, example);
            EXPECT_FALSE(entries.empty())
                << "no entry of " << isa->name << " is " << example.processor;
            for (const Abi *entry : entries) {
                SCOPED_TRACE(entry->name);
                Decoded d;
                const bool from_set = changes_the_flags(*entry, example, true, d);
                const bool changed = changes_the_flags(*entry, example, false, d) || from_set;
                const Row &row = isa->row(d);
                SCOPED_TRACE(row.name);
                run.insert(d.op);
                EXPECT_EQ(d.set_flags, changed);
                if (row.flags == FlagsSet::with_suffix)
                    suffixed[&row].insert(changed);
                else
                    EXPECT_EQ(changed, row.flags == FlagsSet::always);
            }
        }
        for (const auto &[row, seen] : suffixed)
            EXPECT_EQ(seen.size(), 2u)
                << row->name << " does not set the flags with its suffix alone";
        for (std::size_t op = 0; op < isa->rows.size(); op++)
            EXPECT_TRUE(run.contains(static_cast<std::uint8_t>(op)))
                << isa->name << "'s " << isa->rows[op].name << " is not run";
    }
}

// An entry's jumps, as the reader matches them, and the rows' jumps, which
// the finder of the loop's bound asks, are the same: every example of every
// instruction set is read as a jump exactly where its row jumps.
TEST(Rows, JumpExactlyWhereTheirEntriesReadAJump)
{
    for (const Abi &entry : abis())
        for (const RowExample &example : entry.instruction_set->examples) {
            if (!example.processor.empty() && example.processor != entry.name)
                continue;
            SCOPED_TRACE(fmt::format("{}: {}", entry.name, example.line));
            const auto code = read_routine(std::string(example.line), entry).code;
            ASSERT_EQ(code.size(), 1u);
            const InstructionSet &isa = *entry.instruction_set;
            const LoopPart part = isa.row(isa.decode(code[0], code[0].address + 4, "fixture")).loop;
            EXPECT_EQ(code[0].jump, part == LoopPart::jumps || part == LoopPart::branches);
        }
}

// The finder of the loop's bound asks only the rows: an instruction set of
// a few rows of its own, destination first, with a branch that compares
// registers itself (as RISC-V's do) beside a jump on the flags.
namespace made_up {

enum Op : std::uint8_t { li, addi, bne, cmp, subs, b, other };

NextAddress nothing(Cpu &, const Decoded &d)
{
    return d.next;
}

const std::vector<Row> rows = {
    {"li", {"li"}, FlagsSet::never, nothing, nullptr, LoopPart::sets},
    {"addi", {"addi"}, FlagsSet::never, nothing, nullptr, LoopPart::sets},
    {"bne", {"bne"}, FlagsSet::never, nothing, nullptr, LoopPart::branches},
    {"cmp", {"cmp"}, FlagsSet::always, nothing, nullptr, LoopPart::compares},
    {"subs", {"subs"}, FlagsSet::always, nothing, nullptr, LoopPart::counts},
    {"b", {"b"}, FlagsSet::never, nothing, nullptr, LoopPart::jumps},
    {"other", {"other"}, FlagsSet::never, nothing, nullptr, LoopPart::none},
};
const InstructionSet isa{"made-up", 8, rows, {}, nullptr, nullptr, 0, true, false};

Operand reg(int r)
{
    Operand o;
    o.kind = Operand::is_reg;
    o.reg = r;
    o.width = 4;
    return o;
}

Operand imm(std::int64_t k)
{
    Operand o;
    o.value = k;
    return o;
}

// A local in the frame: what an unoptimised build keeps its count in.
Operand local(std::int64_t offset)
{
    Operand o;
    o.kind = Operand::is_mem;
    o.reg = 7;
    o.value = offset;
    return o;
}

Decoded at(std::uint64_t address, Op op, std::vector<Operand> ops, std::uint64_t target = 0)
{
    Decoded d;
    d.address = address;
    d.op = op;
    d.ops = std::move(ops);
    d.target = target;
    d.set_flags = rows[op].flags == FlagsSet::always;
    return d;
}

} // namespace made_up

TEST(LoopBound, FindsTheCountFromWhatTheRowsSay)
{
    using namespace made_up;
    const struct {
        std::string shape;
        std::vector<Decoded> code;
        std::set<std::uint64_t> sites;
    } cases[] = {
        {"a branch on the counter, set before the loop",
         {at(0x10, li, {reg(4), imm(100000)}), at(0x14, addi, {reg(5), reg(5), imm(1)}),
          at(0x18, addi, {reg(4), reg(4), imm(-1)}), at(0x1c, bne, {reg(4), reg(0)}, 0x14)},
         {0x10}},
        {"a branch on the counter and the bound, both set before the loop",
         {at(0x10, li, {reg(4), imm(100000)}), at(0x14, li, {reg(5), imm(0)}),
          at(0x18, addi, {reg(5), reg(5), imm(1)}), at(0x1c, bne, {reg(5), reg(4)}, 0x18)},
         {0x10, 0x14}},
        {"a branch on a counter copied from another register",
         {at(0x10, other, {reg(4), reg(2)}), at(0x14, addi, {reg(4), reg(4), imm(-1)}),
          at(0x18, bne, {reg(4), reg(0)}, 0x14)},
         {}},
        {"a compare with the count, then a jump on the flags",
         {at(0x10, li, {reg(4), imm(0)}), at(0x14, addi, {reg(4), reg(4), imm(1)}),
          at(0x18, cmp, {reg(4), imm(99999)}), at(0x1c, other, {reg(6), reg(6)}),
          at(0x20, b, {}, 0x14)},
         {0x18}},
        {"a step of the counter to 0, then a jump on the flags",
         {at(0x10, li, {reg(4), imm(100000)}), at(0x14, subs, {reg(4), reg(4), imm(1)}),
          at(0x18, b, {}, 0x14)},
         {0x10}},
        {"a compare of two registers",
         {at(0x10, li, {reg(4), imm(100000)}), at(0x14, cmp, {reg(4), reg(5)}),
          at(0x18, b, {}, 0x14)},
         {}},
        {"no loop", {at(0x10, li, {reg(4), imm(100000)}), at(0x14, b, {}, 0x20)}, {}},
        {"a compare of the counter with a register set to the count before the loop",
         {at(0x10, li, {reg(4), imm(100000)}), at(0x14, li, {reg(5), imm(0)}),
          at(0x18, addi, {reg(5), reg(5), imm(1)}), at(0x1c, cmp, {reg(5), reg(4)}),
          at(0x20, b, {}, 0x18)},
         {0x10}},
        {"a compare of the counter with a local set to the count before the loop",
         {at(0x10, li, {local(-0x18), imm(100000)}), at(0x14, li, {reg(4), imm(0)}),
          at(0x18, addi, {reg(4), reg(4), imm(1)}), at(0x1c, cmp, {reg(4), local(-0x18)}),
          at(0x20, b, {}, 0x18)},
         {0x10}},
        {"a compare with a local the loop writes",
         {at(0x10, li, {local(-0x18), imm(100000)}), at(0x14, addi, {reg(4), reg(4), imm(1)}),
          at(0x18, li, {local(-0x18), imm(5)}), at(0x1c, cmp, {reg(4), local(-0x18)}),
          at(0x20, b, {}, 0x14)},
         {}},
        {"two exits on the count, and a compare of another register",
         {at(0x10, li, {reg(4), imm(0)}), at(0x14, addi, {reg(4), reg(4), imm(1)}),
          at(0x18, cmp, {reg(6), imm(100000)}), at(0x1c, cmp, {reg(4), imm(100000)}),
          at(0x20, b, {}, 0x40), at(0x24, addi, {reg(4), reg(4), imm(1)}),
          at(0x28, cmp, {reg(4), imm(100000)}), at(0x2c, b, {}, 0x14)},
         {0x1c, 0x28}},
        {"a count of passes left in a local, its test on a register made from it",
         {at(0x10, li, {local(-0x8), imm(100000)}), at(0x14, other, {reg(4), local(-0x8)}),
          at(0x18, addi, {local(-0x8), reg(4), imm(-1)}), at(0x1c, subs, {reg(5), reg(4), imm(0)}),
          at(0x20, b, {}, 0x14)},
         {0x10}},
        {"a loop entered in its middle, its first half placed before the entry",
         {at(0x10, li, {reg(4), imm(0)}), at(0x14, b, {}, 0x24),
          at(0x18, addi, {reg(4), reg(4), imm(1)}), at(0x1c, cmp, {reg(4), imm(100000)}),
          at(0x20, b, {}, 0x40), at(0x24, other, {reg(6), reg(6)}), at(0x28, b, {}, 0x18),
          at(0x2c, addi, {reg(4), reg(4), imm(1)}), at(0x30, cmp, {reg(4), imm(100000)}),
          at(0x34, b, {}, 0x24)},
         {0x1c, 0x30}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shape);
        EXPECT_EQ(loop_bound_sites(isa, c.code), c.sites);
    }
}

TEST(Core, PushesAndPopsAWordOfItsProcessor)
{
    for (const auto &[processor, push, pop] : {std::tuple{"i686", "push %ebx", "pop %ecx"},
                                               std::tuple{"x86_64", "push %rbx", "pop %rcx"}}) {
        Core core(processor);
        const std::uint64_t sp = core.worker.r[x86::sp];
        // Wider than an i686 register: 4 bytes of it are pushed there, so the pop gives
        // 0x55667788, while x86-64 gives back the whole value.
        core.worker.r[x86::bx] = 0x1122334455667788;
        core.run(std::string(" 1:\t") + push);
        EXPECT_EQ(sp - core.worker.r[x86::sp], entry_of(processor).word);
        core.run(std::string(" 1:\t") + pop);
        EXPECT_EQ(core.worker.r[x86::cx],
                  0x1122334455667788 & mask_of(int(entry_of(processor).word)));
        EXPECT_EQ(core.worker.r[x86::sp], sp);
        // A frame over the pushed word, with room below it, which leave
        // takes down to the word and pops as the caller's frame pointer.
        core.run(std::string(" 1:\t") + push);
        core.worker.r[x86::bp] = core.worker.r[x86::sp];
        // leave must ignore this distance: it goes back to bp before it pops, so sp ends where it
        // was before the push.
        core.worker.r[x86::sp] -= 0x20;
        core.run(" 1:\tleave");
        EXPECT_EQ(core.worker.r[x86::bp],
                  0x1122334455667788 & mask_of(int(entry_of(processor).word)));
        EXPECT_EQ(core.worker.r[x86::sp], sp);
    }
}

// Each worker starts as its routine's caller would leave it: the argument
// where the routine looks for it, and the sentinel as its return address.
TEST(Core, StartsAWorkerAsItsCallerWould)
{
    constexpr std::uint64_t argument = 7;
    // Builds a little-endian word, the byte at address + b shifted by 8 * b bits, so the bytes 07
    // 00 00 00 give 7.
    const auto word_at = [](const Machine::Worker &w, std::uint64_t address, unsigned width) {
        std::uint64_t value = 0;
        for (unsigned b = 0; b < width; b++)
            value |= static_cast<std::uint64_t>(w.memory.get(address + b)) << (8 * b);
        return value;
    };
    Machine::Worker i686, x86_64, arm;
    start(i686, entry_of("i686"), argument);
    start(x86_64, entry_of("x86_64"), argument);
    start(arm, entry_of("armv5t"), argument);
    // The call has pushed its return address below the argument, so the argument that the ABI
    // entry places at offset 0 before the call is at esp + 4 here.
    const std::uint64_t esp = i686.r[x86::sp];
    EXPECT_EQ(word_at(i686, esp, 4), return_sentinel);
    EXPECT_EQ(word_at(i686, esp + 4, 4), argument);
    const std::uint64_t rsp = x86_64.r[x86::sp];
    EXPECT_EQ(word_at(x86_64, rsp, 8), return_sentinel);
    EXPECT_EQ(x86_64.r[x86::di], argument);
    EXPECT_EQ(rsp % 16, 8u); // as after a call from an aligned frame
    // ARM's call pushes nothing: the return address goes to lr, and the stack pointer is still
    // stack_top.
    EXPECT_EQ(arm.r[arm::lr], return_sentinel);
    EXPECT_EQ(arm.r[arm::r0], argument);
    EXPECT_EQ(arm.r[arm::sp], stack_top);
}

// An i686 worker that takes a spin lock around an unlocked addition. %edi
// holds the total's address, so that a reader looking for the lock there
// would lock the total.
const std::string i686_locking = R"(
fixture:     file format elf32-i386

SYMBOL TABLE:
0804c040 l     O .bss	00000004              (anonymous namespace)::sum
0804c044 l     O .bss	00000004              (anonymous namespace)::spin


Disassembly of section .text:

08049200 <(anonymous namespace)::thread_func(void*)>:
 8049200:	push   %edi
 8049201:	mov    $0x804c040,%edi
 8049206:	sub    $0x14,%esp
 8049209:	push   $0x804c044
 804920e:	call   8049050 <pthread_spin_lock@plt>
 8049213:	addl   $0x1,(%edi)
 8049216:	movl   $0x804c044,(%esp)
 804921d:	call   8049060 <pthread_spin_unlock@plt>
 8049222:	add    $0x18,%esp
 8049225:	xor    %eax,%eax
 8049227:	pop    %edi
 8049228:	ret
)";

TEST(Machine, TakesAnI686LockFromTheStack)
{
    Build build;
    build.name = "fixture";
    build.worker_kinds = {{"thread_func", 1, true}};
    build.result_variable = "sum";
    const Image image(build, i686_locking);
    // Two workers of the one kind. The second value, a smaller count for the loop, is left out, as
    // this routine has no loop.
    Machine machine(image, Size{{2}, std::nullopt});
    std::string steps;
    while (!machine.done(0)) {
        ASSERT_TRUE(machine.enabled(0));
        // A step is one shared access or lock call, and the private instructions around it run
        // along with it, which is why twelve instructions give four steps.
        const Step s = machine.step(0);
        steps += fmt::format("{} {} {};", step_name(s.kind), s.variable, s.width);
    }
    // addl has no lock prefix, so it counts as a load and a store, between which another worker
    // could act. The lock steps carry width 0.
    EXPECT_EQ(steps, "lock spin 0;load sum 4;store sum 4;unlock spin 0;");
    EXPECT_EQ(machine.result(), 1);
    // The other worker waits while the first holds the lock.
    Machine both(image, Size{{2}, std::nullopt});
    // Worker 0's first step takes the lock and leaves it held, the state the next check needs.
    both.step(0);
    EXPECT_FALSE(both.enabled(1));
}

// An x86-64 worker whose loop runs 100000 times and adds 100000 each time:
// the counter's start is the loop's count, the addend only has its value.
// And one that counts up and compares with 99999, as -O0 builds write it.
const std::string adds_the_count = R"(
fixture:     file format elf64-x86-64

SYMBOL TABLE:
0000000000404070 l     O .bss	0000000000000008              (anonymous namespace)::sum


Disassembly of section .text:

0000000000401310 <(anonymous namespace)::thread_func(void*)>:
  401310:	mov    $0x186a0,%edx
  401315:	mov    0x2d54(%rip),%rax        # 404070 <(anonymous namespace)::sum>
  40131c:	add    $0x186a0,%rax
  401322:	mov    %rax,0x2d47(%rip)        # 404070 <(anonymous namespace)::sum>
  401329:	sub    $0x1,%rdx
  40132d:	jne    401315 <(anonymous namespace)::thread_func(void*)+0x5>
  40132f:	xor    %eax,%eax
  401331:	ret

0000000000401340 <(anonymous namespace)::count_up(void*)>:
  401340:	mov    $0x0,%edx
  401345:	mov    0x2d24(%rip),%rax        # 404070 <(anonymous namespace)::sum>
  40134c:	add    $0x1,%rax
  401350:	mov    %rax,0x2d19(%rip)        # 404070 <(anonymous namespace)::sum>
  401357:	add    $0x1,%rdx
  40135b:	cmp    $0x1869f,%rdx
  401362:	jle    401345 <(anonymous namespace)::count_up(void*)+0x5>
  401364:	xor    %eax,%eax
  401366:	ret
)";

TEST(Machine, MakesOnlyTheLoopsBoundSmaller)
{
    // In thread_func both constants are 0x186a0; only the counter may become 3, giving 3 * 100000
    // = 300000, where changing the addend as well would give 9. In count_up the bound 0x1869f
    // becomes 2: the counter is 1, 2 and 3 at the compare, and jle falls through at 3, after three
    // passes.
    const std::vector<std::pair<std::string, long long>> cases = {
        {"thread_func", 3 * 100000}, // three passes, each adding the constant
        {"count_up", 3},             // three passes of 1, to a bound of 2 (<=)
    };
    for (const auto &[routine, total] : cases) {
        SCOPED_TRACE(routine);
        Build build;
        build.name = "fixture";
        build.worker_kinds = {{routine, 1, true}};
        // The count to look for in the code: 100000 itself or, for a bound tested with <=, 99999.
        build.iterations = 100000;
        build.result_variable = "sum";
        const Image image(build, adds_the_count);
        Machine machine(image, Size{{1}, 3});
        while (!machine.done(0))
            machine.step(0);
        EXPECT_EQ(machine.result(), total);
    }
}

// Machines of one image made side by side, each at a size of its own:
// they share the code decoded once, and each runs its own loop count.
TEST(Machine, DecodesAnImageOnceForMachinesOfEverySize)
{
    Build build;
    build.name = "fixture";
    build.worker_kinds = {{"thread_func", 1, true}};
    build.iterations = 100000;
    build.result_variable = "sum";
    const Image image(build, adds_the_count);
    std::vector<std::future<std::pair<const WorkerCode *, long long>>> made;
    for (unsigned passes = 1; passes <= 4; passes++)
        made.push_back(std::async(std::launch::async, [&image, passes] {
            Machine machine(image, Size{{1}, passes});
            while (!machine.done(0))
                machine.step(0);
            return std::pair{machine.program().decoded.get(), machine.result()};
        }));
    for (unsigned passes = 1; passes <= 4; passes++) {
        const auto [code, total] = made[passes - 1].get();
        EXPECT_EQ(code, image.worker_code().get());
        EXPECT_EQ(total, passes * 100000LL);
    }
}

// An x86-64 leaf worker as a build without optimisation writes it: its
// counter lives below the stack pointer, in the red zone, so that after one
// addition of 0 only that counter tells the worker apart from its start.
const std::string counts_in_the_red_zone = R"(
fixture:     file format elf64-x86-64

SYMBOL TABLE:
00000000004040f0 l     O .bss	0000000000000008              (anonymous namespace)::sum


Disassembly of section .text:

0000000000401226 <(anonymous namespace)::thread_func(void*)>:
  401226:	push   %rbp
  401227:	mov    %rsp,%rbp
  40122a:	mov    %rdi,-0x18(%rbp)
  40122e:	mov    -0x18(%rbp),%rax
  401232:	mov    %rax,-0x8(%rbp)
  401236:	movq   $0x0,-0x10(%rbp)
  40123e:	jmp    40125a <(anonymous namespace)::thread_func(void*)+0x34>
  401240:	mov    0x2ea9(%rip),%rdx        # 4040f0 <(anonymous namespace)::sum>
  401247:	mov    -0x8(%rbp),%rax
  40124b:	add    %rdx,%rax
  40124e:	mov    %rax,0x2e9b(%rip)        # 4040f0 <(anonymous namespace)::sum>
  401255:	addq   $0x1,-0x10(%rbp)
  40125a:	cmpq   $0x1869f,-0x10(%rbp)
  401262:	jbe    401240 <(anonymous namespace)::thread_func(void*)+0x1a>
  401264:	mov    $0x0,%eax
  401269:	pop    %rbp
  40126a:	ret
)";

// An i686 worker that leaves a word below its stack pointer, where nothing
// reads it again, and clears the register it passed through.
const std::string leaves_dead_stack = R"(
fixture:     file format elf32-i386

SYMBOL TABLE:
0804c040 l     O .bss	00000004              (anonymous namespace)::sum


Disassembly of section .text:

08049200 <(anonymous namespace)::thread_func(void*)>:
 8049200:	mov    0x804c040,%eax
 8049205:	push   $0x7
 8049207:	pop    %ecx
 8049208:	mov    $0x0,%ecx
 804920d:	mov    %eax,0x804c040
 8049212:	jmp    8049200 <(anonymous namespace)::thread_func(void*)>
)";

// The state key holds all that a worker can read again, its red zone too,
// and nothing it cannot: one addition of 0 later, the first worker is
// another state; the second, whose addition left only dead stack, is the
// same one.
TEST(Machine, KeysTheStackAWorkerCanReadAgain)
{
    for (const auto &[listing, another_state] :
         {std::pair{&counts_in_the_red_zone, true}, std::pair{&leaves_dead_stack, false}}) {
        Build build;
        build.name = "fixture";
        build.worker_kinds = {{"thread_func", 1, true}};
        build.result_variable = "sum";
        const Image image(build, *listing);
        const Machine start(image, Size{{1}, std::nullopt});
        Machine later = start;
        // The load and the store make one addition. Worker 0's addend is its argument, 0, in the
        // first listing, and the second stores back what it loaded, so sum is unchanged.
        ASSERT_EQ(later.step(0).kind, StepKind::load);
        ASSERT_EQ(later.step(0).kind, StepKind::store);
        // Both machines now have worker 0 at the same load, so its next access cannot account for
        // a difference in the keys.
        ASSERT_EQ(later.pending(0), start.pending(0));
        // In the first listing the counter at -0x10(%rbp) has gone from 0 to 1 and decides when
        // the loop ends, so the keys must differ. In the other, the 7 left below %esp is
        // overwritten by the next push before a pop reads it, so they must be equal.
        EXPECT_EQ(later.key() != start.key(), another_state) << image.abi().name;
    }
}

TEST(Image, RunsObjdumpOnceForEveryRoutineOfAFile)
{
    const auto dir =
        std::filesystem::temp_directory_path() / ("machine_test." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto listing = dir / "listing", runs = dir / "runs", fake = dir / "objdump";
    std::ofstream(listing) << x86_64_listing;
    // The file is its own listing: the fake prints it, and counts its runs.
    std::ofstream(fake) << "#!/bin/sh\necho run >> '" << runs.string() << "'\n"
                        << "for last; do :; done\nexec cat \"$last\"\n";
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    Build build;
    build.name = "fixture";
    build.objdump = fake.string();
    build.file = listing;
    const Image image(build, run_tool);
    EXPECT_EQ(&image.abi(), &entry_of("x86_64"));
    EXPECT_EQ(image.routine("(anonymous namespace)::thread_func(void*)").size(), 5u);
    EXPECT_EQ(image.routine("helper()").size(), 1u);
    EXPECT_THROW(image.routine("absent()"), std::runtime_error);
    std::ifstream counted(runs);
    std::string line;
    int count = 0;
    while (std::getline(counted, line))
        count++;
    EXPECT_EQ(count, 1);
    std::filesystem::remove_all(dir);
}

// What a listing says, without the lines between its sections.
std::vector<std::string> said(const std::string &listing)
{
    // Reading in slices can repeat or space out the format line and the section headings, so these
    // and blank lines are dropped; the rest keeps its order.
    std::vector<std::string> lines;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && !line.starts_with("Disassembly of section ") &&
            line.find("file format") == std::string::npos)
            lines.push_back(line);
    return lines;
}

TEST(Image, ReadsALargeFileInSlicesAsOneRunOfObjdumpWould)
{
    int large = 0;
    for (const Build &build : read_builds(SHIPPED_BIN)) {
        if (std::filesystem::file_size(build.file) < 256 * 1024)
            continue;
        SCOPED_TRACE(build.name);
        large++;
        const std::string sliced = objdump_file(build, run_tool);
        const Outcome one = run_command(
            {build.objdump, "-t", "-d", "-C", "--no-show-raw-insn", build.file.string()},
            allowed_cpus(), 60);
        ASSERT_EQ(one.exit_status, 0);
        EXPECT_GT(said(one.out).size(), 10000u);
        EXPECT_EQ(said(sliced), said(one.out));
    }
    EXPECT_GT(large, 0) << "no statically linked build to read";
}

// A helper with no line information called from two places, the first of
// which has no line either: its steps take the line of the one that has.
const std::string two_calls_listing = R"(

fixture:     file format elf64-x86-64

SYMBOL TABLE:
0000000000404078 l     O .bss	0000000000000008              (anonymous namespace)::sum


Disassembly of section .text:

00000000004013b0 <(anonymous namespace)::add_to(long)>:
  4013b0:	mov    0x2cc1(%rip),%rax        # 404078 <(anonymous namespace)::sum>
  4013b7:	add    %rdi,%rax
  4013ba:	mov    %rax,0x2cb7(%rip)        # 404078 <(anonymous namespace)::sum>
  4013c1:	ret

00000000004013d0 <(anonymous namespace)::thread_func(void*)>:
  4013d0:	mov    $0x186a0,%edx
  4013d5:	call   4013b0 <(anonymous namespace)::add_to(long)>
  4013da:	call   4013b0 <(anonymous namespace)::add_to(long)>
  4013df:	sub    $0x1,%rdx
  4013e3:	jne    4013d5 <(anonymous namespace)::thread_func(void*)+0x5>
  4013e5:	xor    %eax,%eax
  4013e7:	ret
)";

TEST(SourceLines, AHelperWithoutLinesTakesTheLineOfItsOneCallerThatHasOne)
{
    Build build;
    build.name = "fixture";
    build.worker_kinds = {{"thread_func", 1, true}};
    build.result_variable = "sum";
    build.objdump = "/usr/bin/objdump";
    // A file with debug information, which is all the lines need of it:
    // their text is the fake addr2line's.
    build.file = std::filesystem::path(SHIPPED_BIN) / "lock-atomic";
    const Image image(build, two_calls_listing);
    // Only the worker's own instructions and the second call have lines.
    const std::set<std::string> unlined = {"0x4013b0", "0x4013b7", "0x4013ba", "0x4013c1",
                                           "0x4013d5"};
    const ToolRunner addr2line = [&](std::vector<std::string> words) {
        Outcome outcome;
        outcome.exit_status = 0;
        for (const std::string &word : words)
            if (word.starts_with("0x"))
                outcome.out += word + "\n" +
                               (unlined.contains(word) ? "??:0"
                                : word == "0x4013da"   ? "/src/fixture.cpp:12"
                                                       : "/src/fixture.cpp:10") +
                               "\n";
        return outcome;
    };
    const SourceLines lines = read_source_lines(image, addr2line);
    for (const std::uint64_t address : {0x4013b0, 0x4013ba}) {
        const SourceLine *line = lines.find(address);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(place_text(*line), "fixture.cpp:12");
        EXPECT_EQ(line->through, "(anonymous namespace)::add_to(long)");
    }
    EXPECT_EQ(lines.find(0x4013d5), nullptr);
}

} // namespace
