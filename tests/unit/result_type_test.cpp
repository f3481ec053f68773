// The result's type, a row for each size and sign: its ranges and mask,
// the value of its bytes and of raw ranges; its sign as a build's
// description gives it; and the type an Image gives a build's result
// variable, as the machine reads and sets it.
#include "base/build.hpp"
#include "base/errors.hpp"
#include "base/result_type.hpp"
#include "machine/machine.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace racelab {

void PrintTo(const ResultType &type, std::ostream *out)
{
    *out << type.bytes() << (type.is_signed() ? " signed" : " unsigned") << " bytes";
}

} // namespace racelab

namespace {

using namespace racelab;

constexpr long long least = std::numeric_limits<long long>::min();
constexpr long long most = std::numeric_limits<long long>::max();

// Each of the first bytes' top bit is set, so that every size reads a
// negative number where it is signed.
constexpr std::array<std::uint8_t, 8> some_bytes = {0x85, 0x93, 0x07, 0xa1, 0x00, 0x00, 0x00, 0x80};

constexpr long long i32_low = -2147483648, i32_high = 2147483647, u32_high = 4294967295;

struct RangeCase {
    unsigned bytes;
    bool is_signed;
    long long low;
    std::uint64_t high;
    Range range, read_range;
    std::uint64_t mask;
};

const RangeCase range_cases[] = {
    {1, false, 0, 255, {0, 255}, {0, 255}, 0xff},
    {1, true, -128, 127, {-128, 127}, {-128, 127}, 0xff},
    {2, false, 0, 65535, {0, 65535}, {0, 65535}, 0xffff},
    {2, true, -32768, 32767, {-32768, 32767}, {-32768, 32767}, 0xffff},
    {4, false, 0, u32_high, {0, u32_high}, {0, u32_high}, 0xffffffff},
    {4, true, i32_low, i32_high, {i32_low, i32_high}, {i32_low, i32_high}, 0xffffffff},
    // Eight unsigned bytes hold more than a long long: its range stops at
    // the largest long long, and bytes of 2^63 or more read modulo 2^64,
    // below 0.
    {8, false, 0, ~0ULL, {0, most}, {least, most}, ~0ULL},
    {8, true, least, most, {least, most}, {least, most}, ~0ULL},
};

TEST(ResultType, TheRangeAndMaskOfEachSizeAndSign)
{
    for (const RangeCase &c : range_cases) {
        const ResultType type(c.bytes, c.is_signed);
        SCOPED_TRACE(::testing::PrintToString(type));
        EXPECT_EQ(type.bytes(), c.bytes);
        EXPECT_EQ(type.is_signed(), c.is_signed);
        EXPECT_EQ(type.low(), c.low);
        EXPECT_EQ(type.high(), c.high);
        EXPECT_EQ(type.range(), c.range);
        EXPECT_EQ(type.read_range(), c.read_range);
        EXPECT_EQ(type.mask(), c.mask);
    }
}

struct ValueCase {
    unsigned bytes;
    bool is_signed;
    long long of_some_bytes;         // value_of(some_bytes)
    long long of_all_ones;           // value(~0)
    std::vector<Range> whole_values; // values(0, mask())
};

const ValueCase value_cases[] = {
    {1, false, 133, 255, {{0, 255}}},
    {1, true, -123, -1, {{0, 127}, {-128, -1}}},
    {2, false, 37765, 65535, {{0, 65535}}},
    {2, true, -27771, -1, {{0, 32767}, {-32768, -1}}},
    {4, false, 2701628293, u32_high, {{0, u32_high}}},
    {4, true, -1593339003, -1, {{0, i32_high}, {i32_low, -1}}},
    {8, false, -9223372034153147515, -1, {{0, most}, {least, -1}}},
    {8, true, -9223372034153147515, -1, {{0, most}, {least, -1}}},
};

TEST(ResultType, TheValueOfBytesOfEachSizeAndSign)
{
    for (const ValueCase &c : value_cases) {
        const ResultType type(c.bytes, c.is_signed);
        SCOPED_TRACE(::testing::PrintToString(type));
        EXPECT_EQ(type.value_of(some_bytes), c.of_some_bytes);
        EXPECT_EQ(type.value(~0ULL), c.of_all_ones);
        EXPECT_EQ(type.values(0, type.mask()), c.whole_values);
        // The bits above the type's are never read.
        EXPECT_EQ(type.value(type.mask() + 1), 0);
        EXPECT_EQ(type.raw(-1), type.mask());
        for (const long long end : {type.read_range().first, type.read_range().second})
            EXPECT_EQ(type.value(type.raw(end)), end);
        // Raw values on one side of the turn stay one range.
        EXPECT_EQ(type.values(1, 5), std::vector<Range>({{1, 5}}));
    }
}

TEST(ResultType, OnlyWholeNumbersOfOneTwoFourOrEightBytes)
{
    for (const std::uint64_t bytes : {0, 3, 5, 16})
        EXPECT_THROW(ResultType(bytes, false), std::invalid_argument) << bytes;
}

TEST(ResultType, SignedWhereTheDescriptionAllowsANegativeResult)
{
    EXPECT_TRUE(ResultType::described(4, -50).is_signed());
    EXPECT_FALSE(ResultType::described(4, 0).is_signed());
    EXPECT_FALSE(ResultType::described(8, 4500000).is_signed());
}

// An x86-64 file whose variables are one of each size.
const std::string listing = R"(
fixture:     file format elf64-x86-64

SYMBOL TABLE:
0000000000004010 l     O .bss	0000000000000001              (anonymous namespace)::one
0000000000004012 l     O .bss	0000000000000002              (anonymous namespace)::two
0000000000004014 l     O .bss	0000000000000003              (anonymous namespace)::three
0000000000004018 l     O .bss	0000000000000008              (anonymous namespace)::eight
)";

TEST(ResultType, TheImageGivesTheResultVariablesType)
{
    Build build;
    build.name = "fixture";
    build.result_min = -1;
    for (const auto &[name, bytes] : {std::pair{"one", 1u}, {"two", 2u}, {"eight", 8u}}) {
        build.result_variable = name;
        const Image image(build, listing);
        EXPECT_EQ(image.result_type(), ResultType(bytes, true)) << name;
        EXPECT_EQ(image.result_variable().name, name);
    }
    build.result_min = 0;
    build.result_variable = "eight";
    EXPECT_EQ(Image(build, listing).result_type(), ResultType(8, false));
    // What the description names must be a number in the file: bad input.
    build.result_variable = "three";
    EXPECT_THROW(Image(build, listing).result_type(), InputError);
    build.result_variable = "none";
    EXPECT_THROW(Image(build, listing).result_variable(), InputError);
}

// A worker that stores one constant into a result of each size: the
// machine reads it back in the result's type, and sets it in its bytes.
TEST(ResultType, TheMachineReadsTheResultInItsType)
{
    struct StoreCase {
        unsigned bytes;
        const char *store;
        long long as_unsigned, as_signed;
    };
    const StoreCase cases[] = {
        {1, "movb   $0x85", 133, -123},
        {2, "movw   $0x9385", 37765, -27771},
        {4, "movl   $0xa1079385", 2701628293, -1593339003},
        {8, "movq   $0xffffffffa1079385", -1593339003, -1593339003},
    };
    for (const StoreCase &c : cases)
        for (const bool is_signed : {false, true}) {
            SCOPED_TRACE(fmt::format("{} {}", c.store, is_signed ? "signed" : "unsigned"));
            const std::string stores = fmt::format(R"(
fixture:     file format elf64-x86-64

SYMBOL TABLE:
0000000000401310 l     F .text	0000000000000010              (anonymous namespace)::thread_func(void*)
0000000000404070 l     O .bss	{:016x}              (anonymous namespace)::sum


Disassembly of section .text:

0000000000401310 <(anonymous namespace)::thread_func(void*)>:
  401310:	{},0x2d54(%rip)        # 404070 <(anonymous namespace)::sum>
  40131c:	xor    %eax,%eax
  40131e:	ret
)",
                                                   c.bytes, c.store);
            Build build;
            build.name = "fixture";
            build.worker_kinds = {{"thread_func", 1, false}};
            build.result_variable = "sum";
            build.result_min = is_signed ? -1 : 0;
            const Image image(build, stores);
            Machine machine(image, Size{{1}, std::nullopt});
            EXPECT_EQ(machine.result(), 0);
            machine.step(0);
            EXPECT_EQ(machine.result(), is_signed ? c.as_signed : c.as_unsigned);
            machine.set_result(-1);
            EXPECT_EQ(machine.result(), ResultType(c.bytes, is_signed).value(~0ULL));
        }
}

} // namespace
