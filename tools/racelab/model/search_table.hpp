// The table of the states an exhaustive search has seen (search.cpp): an
// open hash table of their rows of numbers, each row packed into as few
// 64-bit words as the numbers met so far need, held in pages of 2 MB.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace racelab {

// Memory that the kernel hands out zeroed, in pages of 2 MB where it can:
// the table is read at random, and small pages would make nearly every read
// a miss of the page table's cache as well.
class ZeroedMemory {
  public:
    explicit ZeroedMemory(std::size_t bytes);
    ZeroedMemory(const ZeroedMemory &) = delete;
    ZeroedMemory &operator=(const ZeroedMemory &) = delete;
    ~ZeroedMemory();
    std::uint64_t *data() const
    {
        return data_;
    }

  private:
    std::size_t bytes_;
    void *mapped_;
    std::uint64_t *data_;
};

class StatesSeen {
  public:
    using Number = std::uint32_t;
    // Rows of `width` numbers; the first of every row is never 0.
    explicit StatesSeen(std::size_t width);

    std::size_t size() const
    {
        return size_;
    }
    std::uint64_t hash_of(const Number *row) const
    {
        std::uint64_t h = 0x9e3779b97f4a7c15;
        for (std::size_t i = 0; i < width_; i++) {
            h = (h ^ row[i]) * 0xff51afd7ed558ccd;
            h ^= h >> 29;
        }
        return h * 0xc4ceb9fe1a85ec53;
    }
    // Fetches the row's place ahead of insert(). Inlined always: the
    // compiler would take a call of it for one without effect, and drop it.
    [[gnu::always_inline]] void prefetch(std::uint64_t hash) const
    {
        __builtin_prefetch(cell(home(hash)));
    }
    // Adds the row, whose hash is `hash`, unless it was seen; true where it
    // is new.
    bool insert(const Number *row, std::uint64_t hash)
    {
        std::uint64_t packed[most_words];
        if (!fits(row))
            widen(row);
        pack(row, packed);
        return placed(packed, hash);
    }
    // Half full: the table should grow before the next row.
    bool crowded() const
    {
        return 2 * size_ > slots_;
    }
    // The bytes it holds while it grows.
    std::size_t bytes_to_grow() const
    {
        return 3 * slots_ * words_ * sizeof(std::uint64_t);
    }
    void grow();

  private:
    static constexpr std::size_t most_words = 64; // a row of up to 127 workers, at 32 bits
    std::uint64_t *cell(std::size_t slot) const
    {
        return table_->data() + slot * words_;
    }
    // From the hash's top bits: a row's slot in a table twice as large is
    // then twice its slot here, or one more, and growing reads and writes
    // the tables in order, never at random.
    std::size_t home(std::uint64_t hash) const
    {
        return hash >> (64 - std::countr_zero(slots_));
    }
    bool fits(const Number *row) const
    {
        Number all = 0;
        for (std::size_t i = 0; i < width_; i++)
            all |= row[i];
        return static_cast<unsigned>(std::bit_width(all)) <= bits_;
    }
    void pack(const Number *row, std::uint64_t *packed) const
    {
        std::uint64_t *word = packed;
        *word = 0;
        unsigned shift = 0;
        for (std::size_t i = 0; i < width_; i++, shift += bits_) {
            if (shift + bits_ > 64) {
                *++word = 0;
                shift = 0;
            }
            *word |= std::uint64_t{row[i]} << shift;
        }
    }
    // A row as a table packing `bits` to a number holds it.
    void unpack(const std::uint64_t *packed, unsigned bits, Number *row) const;
    // Puts the packed row in the table unless it is there; true where it
    // was not.
    bool placed(const std::uint64_t *packed, std::uint64_t hash)
    {
        for (std::size_t s = home(hash);; s = (s + 1) & (slots_ - 1)) {
            std::uint64_t *at = cell(s);
            if (at[0] == 0) { // the first number is never 0
                for (std::size_t w = 0; w < words_; w++)
                    at[w] = packed[w];
                size_++;
                return true;
            }
            bool same = true;
            for (std::size_t w = 0; w < words_; w++)
                same &= at[w] == packed[w];
            if (same)
                return false;
        }
    }
    // Packs every row again, with bits enough for `row`'s numbers too.
    void widen(const Number *row);
    // Moves every row into a new table of `slots` slots.
    void rebuild(std::size_t slots, unsigned bits);

    std::size_t width_;
    unsigned bits_ = 8;        // of a number packed: 8, 16 or 32...
    std::size_t per_word_ = 8; // ...so many to a word...
    std::size_t words_;        // ...and so many words to a row
    std::size_t slots_ = 1024; // a power of two
    std::size_t size_ = 0;
    std::unique_ptr<ZeroedMemory> table_;
};

} // namespace racelab
