// What a size counts, decided from what a build declares (its kinds of
// worker and its iterations), never from the names of its routines.
#include "base/build.hpp"
#include "base/errors.hpp"
#include "model/sizes.hpp"

#include <gtest/gtest.h>

namespace {

using namespace racelab;

Build declared(std::vector<WorkerKind> kinds, std::optional<unsigned> iterations)
{
    Build build;
    build.name = "declared";
    build.worker_kinds = std::move(kinds);
    build.iterations = iterations;
    return build;
}

TEST(Sizes, TheShapeComesFromTheDeclaration)
{
    const struct {
        Build build;
        SizeShape shape;
        const char *full, *small; // size_text of the full size, and of "2,1"
    } cases[] = {
        {declared({{"thread_func", 10, true}}, 100000), SizeShape::workers_and_additions,
         "10 workers x 100000 additions", "2 workers x 1 addition"},
        // Two kinds, whatever their routines are called: the first makes
        // items, the second takes them.
        {declared({{"make", 50, false}, {"take", 10, false}}, std::nullopt),
         SizeShape::producers_and_consumers, "50 producers, 10 consumers",
         "2 producers, 1 consumer"},
        {declared({{"produce", 6, false}, {"consume", 2, false}}, std::nullopt),
         SizeShape::producers_and_consumers, "6 producers, 2 consumers", "2 producers, 1 consumer"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(size_shape(c.build), c.shape);
        EXPECT_EQ(size_text(c.build, full_size(c.build)), c.full);
        EXPECT_EQ(size_text(c.build, parse_size(c.build, "2,1")), c.small);
    }
}

TEST(Sizes, ABuildOfOtherShapesHasNoSizeToChoose)
{
    const Build once = declared({{"thread_func", 4, true}}, std::nullopt);
    EXPECT_EQ(size_shape(once), SizeShape::fixed);
    EXPECT_EQ(size_text(once, full_size(once)), "4 thread_func");
    EXPECT_THROW(parse_size(once, "2,1"), UsageError);
}

} // namespace
