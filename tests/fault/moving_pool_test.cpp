// The moving-pool build (QX_MOVING_POOLS): every take moves the pool, so
// the whole suite run in that build catches an entry address kept across a
// take.  This checks that the build really moves pools and keeps entries.
#include <gtest/gtest.h>

#include "core/pool.h"

namespace {

TEST(MovingPools, EveryTakeMovesThePoolAndKeepsTheEntries) {
#ifndef QX_MOVING_POOLS
    GTEST_SKIP() << "only in the moving-pool build";
#else
    char *pool = nullptr;
    ASSERT_EQ(hzcreate(pool, 8, 16, 4), 0);
    int16_t first = hztake(pool, -1);
    ASSERT_EQ(first, 0);
    hzrecord<int32_t>(pool, first)[0] = 4711;
    const char *before = pool;
    int16_t second = hztake(pool, first);
    EXPECT_NE(pool, before) << "the pool stayed where it was";
    EXPECT_EQ(hzrecord<int32_t>(pool, first)[0], 4711);
    EXPECT_EQ(*hznext(pool, first), second);
#endif
}

}  // namespace
