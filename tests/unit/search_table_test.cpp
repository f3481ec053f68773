// The search's table of states seen, beside a std::set: a row is new
// exactly once, while the table grows and while its numbers outgrow the
// bits it packs them in.
#include "model/search_table.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

using racelab::StatesSeen;
using Row = std::vector<StatesSeen::Number>;

// Rows whose numbers reach ever higher, with many met again: the first
// number of each from 1, as the table asks.
TEST(StatesSeen, TellsANewRowOnceAsItGrowsAndWidens)
{
    for (const std::size_t width : {1, 5, 14, 61}) {
        SCOPED_TRACE(width);
        StatesSeen seen(width);
        std::set<Row> expected;
        std::vector<Row> met;
        std::mt19937 random(width); // fixed: the same rows every run
        for (int i = 0; i < 60000; i++) {
            Row row(width);
            if (!met.empty() && random() % 3 == 0) {
                row = met[random() % met.size()];
            } else {
                const StatesSeen::Number highest = 4U << (i / 3000); // up to 2^22
                for (auto &number : row)
                    number = random() % highest;
                row[0] |= 1;
                met.push_back(row);
            }
            ASSERT_EQ(seen.insert(row.data(), seen.hash_of(row.data())),
                      expected.insert(row).second);
            if (seen.crowded())
                seen.grow();
        }
        EXPECT_EQ(seen.size(), expected.size());
        for (const Row &row : expected)
            EXPECT_FALSE(seen.insert(row.data(), seen.hash_of(row.data())));
    }
}

} // namespace
