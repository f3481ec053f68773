// The table of the states seen: its memory, and how it grows, in slots
// and in the bits of the numbers it packs.
#include "model/search_table.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include <sys/mman.h>

namespace racelab {

namespace {

constexpr std::size_t huge_page = std::size_t{2} << 20;

} // namespace

// Maps 2 MB more than asked, so that a start aligned to 2 MB with `bytes` behind it exists
// wherever the mapping lands. `mapped_` keeps the unaligned start, which munmap() needs with the
// full `bytes_`.
ZeroedMemory::ZeroedMemory(std::size_t bytes) : bytes_(bytes + huge_page)
{
    mapped_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped_ == MAP_FAILED)
        throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t>(mapped_);
    // The outer remainder keeps an aligned address where it is: at remainder 0 the inner part
    // gives a whole 2 MB, which becomes 0.
    char *aligned = static_cast<char *>(mapped_) + (huge_page - address % huge_page) % huge_page;
    madvise(aligned, bytes, MADV_HUGEPAGE); // only advice: small pages work as well
    data_ = reinterpret_cast<std::uint64_t *>(aligned);
}

ZeroedMemory::~ZeroedMemory()
{
    munmap(mapped_, bytes_);
}

StatesSeen::StatesSeen(std::size_t width) : width_(width)
{
    // insert() packs into an array of `most_words` words, and at 32 bits, the widest packing, a
    // word holds two numbers.
    if (width_ > 2 * most_words)
        throw std::runtime_error("too many workers for the search to hold their states");
    words_ = (width_ + per_word_ - 1) / per_word_;
    table_ = std::make_unique<ZeroedMemory>(slots_ * words_ * sizeof(std::uint64_t));
}

void StatesSeen::unpack(const std::uint64_t *packed, unsigned bits, Number *row) const
{
    // No number crosses two words, as in pack(). At 10 bits six fit in a word, so number 7 is in
    // word 1, from bit 10.
    const std::size_t per_word = 64 / bits;
    const std::uint64_t mask = (1ULL << bits) - 1; // bits is at most 32
    for (std::size_t i = 0; i < width_; i++)
        row[i] = static_cast<Number>(packed[i / per_word] >> (i % per_word * bits) & mask);
}

void StatesSeen::grow()
{
    rebuild(2 * slots_, bits_);
}

void StatesSeen::widen(const Number *row)
{
    // The OR has the same top bit as the largest number. A largest of 300 takes 9 bits, so the
    // table goes to 10. Rows already held fit too, since `row` needed more than `bits_`.
    Number all = 0;
    for (std::size_t i = 0; i < width_; i++)
        all |= row[i];
    // A bit to spare: the numbers can double before the next time.
    rebuild(slots_, std::min(32U, static_cast<unsigned>(std::bit_width(all)) + 1));
}

void StatesSeen::rebuild(std::size_t slots, unsigned bits)
{
    // The old table lives until the end of the move, so both take memory at once.
    const auto old = std::move(table_);
    const std::size_t old_slots = slots_, old_words = words_;
    const unsigned old_bits = bits_;
    slots_ = slots;
    bits_ = bits;
    per_word_ = 64 / bits;
    words_ = (width_ + per_word_ - 1) / per_word_;
    table_ = std::make_unique<ZeroedMemory>(slots_ * words_ * sizeof(std::uint64_t));
    size_ = 0;
    std::vector<Number> row(width_);
    std::vector<std::uint64_t> packed(words_);
    for (std::size_t s = 0; s < old_slots; s++) {
        const std::uint64_t *at = old->data() + s * old_words;
        if (at[0] == 0)
            continue;
        unpack(at, old_bits, row.data());
        pack(row.data(), packed.data());
        // The hash is of the unpacked numbers, so it stays the same when the packing changes.
        placed(packed.data(), hash_of(row.data()));
    }
}

} // namespace racelab
