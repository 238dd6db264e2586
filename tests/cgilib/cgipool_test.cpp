// The request arena and the bounded byte search.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "cgilib/cgilib.h"

namespace {

struct PoolScope : CGIPool {
    PoolScope() : CGIPool{} {}
    ~PoolScope() { CGIPoolFree(this); }
};

size_t BlockSize(const CGIPoolBlock *b) { return (size_t)(b->end - b->mem); }

TEST(CGIPool, InitRoundsTheBlockSizeAndRefusesNegativeOnes)
{
    struct Case {
        int requested;
        int rc;
        size_t block;
    } cases[] = {{0, 0, 102400}, {13, 0, 16}, {64, 0, 64}, {-1, -1, 0}};
    for (const Case &c : cases) {
        PoolScope pool;
        ASSERT_EQ(CGIPoolInit(&pool, c.requested, 1), c.rc) << c.requested;
        if (c.rc == 0) {
            EXPECT_EQ(BlockSize(pool.first), c.block) << c.requested;
            EXPECT_EQ(pool.blockSize, (int)c.block);
            EXPECT_EQ(pool.cur, pool.first);
        }
    }
}

TEST(CGIPool, AlignedSizesAreRoundedToMultiplesOfEight)
{
    PoolScope pool;
    ASSERT_EQ(CGIPoolInit(&pool, 0, 1), 0);
    EXPECT_EQ(CGIPoolAlloc(&pool, 0), nullptr);
    EXPECT_EQ(CGIPoolAlloc(&pool, -4), nullptr);
    char *a = static_cast<char *>(CGIPoolAlloc(&pool, 1));
    char *b = static_cast<char *>(CGIPoolAlloc(&pool, 7));
    char *c = static_cast<char *>(CGIPoolAlloc(&pool, 8));
    char *d = static_cast<char *>(CGIPoolAlloc(&pool, 9));
    char *e = static_cast<char *>(CGIPoolAlloc(&pool, 1));
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(c - b, 8);
    EXPECT_EQ(d - c, 8);
    EXPECT_EQ(e - d, 16);
    EXPECT_EQ((uintptr_t)a % 8, 0u);
}

TEST(CGIPool, UnalignedSizesAreTakenAsGiven)
{
    PoolScope pool;
    ASSERT_EQ(CGIPoolInit(&pool, 0, 0), 0);
    char *a = static_cast<char *>(CGIPoolAlloc(&pool, 3));
    char *b = static_cast<char *>(CGIPoolAlloc(&pool, 5));
    char *c = static_cast<char *>(CGIPoolAlloc(&pool, 1));
    EXPECT_EQ(b - a, 3);
    EXPECT_EQ(c - b, 5);
}

TEST(CGIPool, AFullBlockIsLeftBehindAndNewBlocksGoToTheEnd)
{
    PoolScope pool;
    ASSERT_EQ(CGIPoolInit(&pool, 64, 1), 0);
    CGIPoolBlock *first = pool.first;
    char *a = static_cast<char *>(CGIPoolAlloc(&pool, 48));
    EXPECT_EQ(a, first->mem);
    // 16 bytes are left: 24 do not fit, and the rest is never used again.
    char *b = static_cast<char *>(CGIPoolAlloc(&pool, 24));
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(b, first->next->mem);
    char *c = static_cast<char *>(CGIPoolAlloc(&pool, 8));
    EXPECT_EQ(c, b + 24);

    // Larger than the default size: a block of exactly the request.
    char *big = static_cast<char *>(CGIPoolAlloc(&pool, 1000));
    CGIPoolBlock *third = first->next->next;
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(big, third->mem);
    EXPECT_EQ(BlockSize(third), 1000u);
    EXPECT_EQ(pool.cur, third);
    std::memset(big, 'x', 1000);

    // The big block is full: the next request starts a default-size block.
    char *d = static_cast<char *>(CGIPoolAlloc(&pool, 8));
    ASSERT_NE(third->next, nullptr);
    EXPECT_EQ(d, third->next->mem);
    EXPECT_EQ(BlockSize(third->next), 64u);
}

TEST(CGIPool, FreeReleasesEveryBlockAndLeavesTheArenaEmpty)
{
    CGIPool pool{};
    ASSERT_EQ(CGIPoolInit(&pool, 16, 1), 0);
    for (int i = 0; i < 10; i++)
        ASSERT_NE(CGIPoolAlloc(&pool, 16), nullptr);
    CGIPoolFree(&pool);
    EXPECT_EQ(pool.first, nullptr);
    EXPECT_EQ(pool.cur, nullptr);
    // A released arena hands out nothing instead of touching freed blocks.
    EXPECT_EQ(CGIPoolAlloc(&pool, 8), nullptr);
    CGIPoolFree(&pool);
}

TEST(CGIMemSearch, FindsTheFirstWholeOccurrenceInsideTheRange)
{
    const char range[] = "ab\0cd\r\nxyz\r\nxyz";
    const int len = (int)sizeof range - 1;
    struct Case {
        int len;
        const char *pattern;
        int at; // -1: not found
    } cases[] = {
        {len, "ab", 0},
        {len, "cd", 3},       // a NUL byte before it does not end the range
        {len, "\r\nxyz", 5},  // the first of two
        {len, "z", 9},
        {len, "\r\nxyz\r", 5},
        {len, "xyzq", -1},
        {len, "z\r\nxyz", 9},  // ends at the last byte of the range
        {len - 1, "z\r\nxyz", -1},
        {9, "xyz", -1},       // would stick out of the range
        {2, "abc", -1},       // range shorter than the pattern
        {0, "a", -1},
    };
    for (const Case &c : cases) {
        const char *hit = CGIMemSearch(range, c.len, c.pattern);
        if (c.at < 0)
            EXPECT_EQ(hit, nullptr) << c.pattern;
        else
            EXPECT_EQ(hit, range + c.at) << c.pattern;
    }
    EXPECT_EQ(CGIMemSearch(nullptr, 5, "a"), nullptr);
    EXPECT_EQ(CGIMemSearch(range, 5, nullptr), nullptr);
}

} // namespace
