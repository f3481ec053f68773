// What a worker's values depend on of what it read from shared memory, as
// the argument follows one worker alone over every path (model/paths.cpp):
// each register, flag set and stack byte is a constant, some bytes of "a
// read plus a constant", or anything else. The core (cpu.cpp) keeps this
// beside the values only where a run asks for it; the instruction sets say
// how each operation carries it.
#pragma once

#include "machine/abi.hpp"
#include "machine/machine.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace racelab {

struct Flags;
enum class Condition;

// A value's dependence on what the worker read. A `read` value is the bytes
// [from, from + width) of (the read + plus), plus taken modulo the read's
// width: a register holds them zero-extended, a stack byte is one of them.
struct Taint {
    enum Kind : std::uint8_t { constant, read, unknown };
    Kind kind = constant;
    std::uint8_t from = 0;
    std::uint8_t width = 0;
    std::uint32_t of = 0; // which read, by its number in the worker's run
    std::uint64_t plus = 0;

    bool tainted() const
    {
        return kind != constant;
    }
    static Taint anything()
    {
        return Taint{unknown, 0, 0, 0, 0};
    }
    bool operator==(const Taint &) const = default;
};

// Sets of values of one read, as sorted, disjoint, inclusive ranges.
using Values = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
Values intersection(const Values &a, const Values &b);

// What the flags depend on. The flags in `known` are constants; the others
// are those of `op` on a read's value and the constant k, where `related`
// (a compare of "read plus a constant" with a constant, which a branch can
// be solved for), and anything otherwise.
struct FlagTaint {
    enum Op : std::uint8_t { add, sub, sub_from, logic };
    static constexpr std::uint8_t zero = 1, sign = 2, carry = 4, overflow = 8, all = 15;
    std::uint8_t known = all;
    std::uint8_t defined = 0; // by the relation
    bool related = false;
    Op op = add;
    bool arm = false;    // ARM's carry after a subtraction is "no borrow"
    Taint value;         // the read's side, a whole read plus a constant
    std::uint64_t k = 0; // the constant side
    std::uint8_t width = 0;

    bool operator==(const FlagTaint &) const = default;
};

// One read of a shared variable by the worker: an unknown, whatever the
// other workers wrote. Two reads of the halves of one variable, one after
// the other, are one read of it, torn.
struct Read {
    const Variable *variable = nullptr;
    std::uint8_t width = 0;   // the variable's, at most 8 bytes
    std::uint8_t covered = 0; // which bytes were read, one bit each
    bool torn = false;
    std::uint64_t value = 0;    // the value the run goes on with
    Values allowed;             // the values the path so far allows
    std::uint64_t releases = 0; // locks given back before it was read
};

// A write the step made, in terms of the reads.
struct Written {
    Taint value;
    Taint expected;           // a compare-and-swap's, which it succeeded on
    bool indivisible = false; // one locked instruction, or a compare-and-swap
    // A bit lock's bit, which a locked bts set (the lock taken) or a locked
    // btr or and cleared (given back).
    std::uint64_t lock_bit = 0;
};

// The stack bytes that are not constants: few at a time, in a small list
// that is cheap to copy, as a path is at every fork.
class ByteTaints {
  public:
    const Taint *at(std::uint64_t address) const
    {
        for (const auto &[a, t] : bytes_)
            if (a == address)
                return &t;
        return nullptr;
    }
    void set(std::uint64_t address, const Taint &t)
    {
        for (auto &[a, old] : bytes_)
            if (a == address) {
                old = t;
                return;
            }
        bytes_.emplace_back(address, t);
    }
    void erase(std::uint64_t address)
    {
        for (std::size_t i = 0; i < bytes_.size(); i++)
            if (bytes_[i].first == address) {
                bytes_[i] = bytes_.back();
                bytes_.pop_back();
                return;
            }
    }
    bool empty() const
    {
        return bytes_.empty();
    }
    auto begin() const
    {
        return bytes_.begin();
    }
    auto end() const
    {
        return bytes_.end();
    }

  private:
    std::vector<std::pair<std::uint64_t, Taint>> bytes_;
};

// The dependence of everything a worker holds, and the reads it made.
struct Shadow {
    std::array<Taint, most_registers> regs{};
    FlagTaint flags;
    ByteTaints stack;
    std::vector<Taint> x87;
    std::array<Taint, 16> xmm{};
    Taint rmw_loaded;                    // an unlocked read-modify-write, read so far
    std::map<std::uint32_t, Read> reads; // those some value still depends on
    std::uint32_t next_read = 0;
    std::uint64_t releases = 0;
    // Of the step being taken: the write it made, and how a
    // compare-and-swap is to turn out.
    std::optional<Written> written;
    std::optional<bool> swap_succeeds;
    std::uint32_t reads_before_step = 0;

    // A new read of `bytes` bytes at `offset` in `variable`, with the value
    // memory holds; returns its taint.
    Taint read(const Variable &variable, unsigned offset, unsigned bytes, std::uint64_t value);
    // The read `of` now taking `value`: every value made from it follows.
    void reassign(std::uint32_t of, std::uint64_t value, Machine::Worker &worker, int registers);
    // Forgets the reads no value depends on any more.
    void forget_unused(int registers);
};

// The value of a taint, for a read's value: the bytes it names.
std::uint64_t value_of(const Taint &taint, const Read &read, std::uint64_t value);
// The flags for a read's value, where they are related to it.
Flags flags_for(const FlagTaint &flags, const Flags &now, std::uint64_t value);
// Which flags a condition tests.
std::uint8_t flags_tested(Condition condition);

// The taint of a + k or a - k (k constant, a at `width`), or of the
// bytes of a wider value put together from its parts.
Taint plus_constant(const Taint &a, std::uint64_t k, int width, bool subtract);
// The taint of `width` bytes whose taints are `parts`, lowest first.
Taint joined(const std::vector<Taint> &parts);
// The taint of the low `width` bytes of a value tainted `t`.
Taint narrowed(const Taint &t, int width);

// Where the argument cannot follow a worker: the value it reads steers it
// in a way not solved, or a write is not a read plus a constant.
struct Unproved : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A branch that goes either way for the values a read allows: the path
// forks, each side with its own values.
struct Undecided {
    std::uint32_t of;
    Values taken, not_taken;
};

} // namespace racelab
