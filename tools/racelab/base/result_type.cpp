/*
 * Converts between raw bytes and long long values for integers of 1, 2, 4 or 8 bytes. The other
 * methods rest on two private-width facts: mask() cuts a raw value to the type's bits, and
 * least_raw() marks where value() drops from its largest to its least, 0 where it never does.
 */
#include "base/result_type.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

namespace racelab {

ResultType::ResultType(std::uint64_t bytes, bool is_signed)
    : bytes_(static_cast<unsigned>(bytes)), signed_(is_signed)
{
    if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8)
        throw std::invalid_argument("a result of " + std::to_string(bytes) +
                                    " bytes, not 1, 2, 4 or 8");
}

ResultType ResultType::described(std::uint64_t bytes, long long result_min)
{
    return {bytes, result_min < 0};
}

std::uint64_t ResultType::mask() const
{
    // Eight bytes stand apart because shifting a 64-bit value by 64 is undefined.
    return bytes_ == 8 ? ~0ULL : (1ULL << (8 * bytes_)) - 1;
}

std::uint64_t ResultType::least_raw() const
{
    return signed_ || bytes_ == 8 ? 1ULL << (8 * bytes_ - 1) : 0;
}

long long ResultType::low() const
{
    return signed_ ? value(least_raw()) : 0;
}

std::uint64_t ResultType::high() const
{
    return signed_ ? mask() >> 1 : mask();
}

Range ResultType::range() const
{
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    return {low(), static_cast<long long>(std::min(high(), most))};
}

Range ResultType::read_range() const
{
    // For one unsigned byte least_raw() - 1 wraps to all ones, which value() masks to 255; one
    // signed byte gives 0x80 and 0x7F, so -128..127.
    return {value(least_raw()), value(least_raw() - 1)};
}

long long ResultType::value(std::uint64_t raw) const
{
    raw &= mask();
    if (signed_ && bytes_ < 8 && (raw & least_raw()) != 0)
        raw |= ~mask();
    return static_cast<long long>(raw);
}

long long ResultType::value_of(std::span<const std::uint8_t> bytes) const
{
    std::uint64_t raw = 0;
    for (std::size_t b = 0; b < bytes_ && b < bytes.size(); b++)
        raw |= static_cast<std::uint64_t>(bytes[b]) << (8 * b);
    return value(raw);
}

std::uint64_t ResultType::raw(long long value) const
{
    return static_cast<std::uint64_t>(value) & mask();
}

std::vector<Range> ResultType::values(std::uint64_t first, std::uint64_t last) const
{
    first &= mask();
    last &= mask();
    const std::uint64_t turn = least_raw();
    // Signed byte, raw 0x7E to 0x81: split at 0x80 into 126..127 and -128..-127.
    if (turn != 0 && first < turn && last >= turn)
        return {{value(first), value(turn - 1)}, {value(turn), value(last)}};
    return {{value(first), value(last)}};
}

} // namespace racelab
