// The type of an experiment's result variable (the total, the count): how
// many bytes it has, whether they hold a signed number, which values it
// holds, and which value its bytes are. The machine, the engines and the
// tracer read the result through one (Image::result_type()), and the bounds
// the report writes come from it, so that they never disagree on its sign
// or its range.
//
// The lab's values are long long, and an eight-byte unsigned type holds
// 2^63 values more than a long long does. Its bytes are read modulo 2^64:
// value() of bytes of 2^63 or more is the negative long long of the same
// bytes, so that every value of the type has one long long and the
// additions and subtractions of a long long are the type's own. So there
// are two ranges: range(), the values of the type that a long long holds
// as itself (0 to the largest long long, where high() is 2^64 - 1), which a
// chain of updates that is not to pass an end of the type keeps within;
// and read_range(), every value its bytes read as (every long long), which
// bounds what a run can end with where nothing more is proved. For every
// other type the two are the same.
#pragma once

#include "base/range.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace racelab {

class ResultType {
  public:
    // Throws std::invalid_argument unless `bytes` is 1, 2, 4 or 8.
    ResultType(std::uint64_t bytes, bool is_signed);
    // The type of a result of `bytes` bytes whose description gives
    // `result_min` as its least value. A build's description does not say
    // the sign of its result: this is the one place that guesses it, signed
    // where the least value the build allows is below 0.
    static ResultType described(std::uint64_t bytes, long long result_min);

    unsigned bytes() const
    {
        return bytes_;
    }
    bool is_signed() const
    {
        return signed_;
    }
    // Its bytes' bits, as the low bits of a raw value.
    std::uint64_t mask() const;
    // The least and the largest value the type holds.
    long long low() const;
    std::uint64_t high() const;
    // The values of the type a long long holds as themselves.
    Range range() const;
    // Every value() of its bytes.
    Range read_range() const;

    // The value of the type's bytes in the low bits of `raw` (the other
    // bits are not looked at): sign-extended where it is signed.
    long long value(std::uint64_t raw) const;
    // The value of the first bytes() of `bytes`, least significant first
    // (those it lacks read as 0).
    long long value_of(std::span<const std::uint8_t> bytes) const;
    // The bytes that hold `value`, in the low bits (modulo 2^(8 * bytes())).
    std::uint64_t raw(long long value) const;
    // value() of every raw value from `first` to `last` (raw, both
    // included and masked), in as few ranges as they make: two where they
    // pass the raw value at which value() goes from its largest to its least.
    std::vector<Range> values(std::uint64_t first, std::uint64_t last) const;

    bool operator==(const ResultType &) const = default;

  private:
    unsigned bytes_;
    bool signed_;
    // The raw value that value() reads as its least: the sign bit where it
    // is signed, and for eight unsigned bytes too, which value() gives
    // modulo 2^64.
    std::uint64_t least_raw() const;
};

} // namespace racelab
