/*
 * Checks ExtBuf, a growable byte buffer. ExtBufInit sets the growth step, the size limit and an
 * optional first allocation. ExtBufAppend copies bytes and grows the capacity to a step multiple,
 * cut at the limit; it returns EXTBUF_FULL once the limit would be passed. Content always ends in
 * a NUL that the capacity has to make room for. Reset empties the buffer and keeps its storage;
 * Free releases it so Init can start again. Each test holds its buffer in an ExtBufScope.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "base/extbuf.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// ExtBufGetData gives a non-null pointer to NUL-terminated text even when nothing is allocated, as
// after ExtBufFree.
std::string Content(ExtBuf *eb)
{
    char *data = nullptr;
    int len = -1;
    EXPECT_EQ(ExtBufGetData(eb, &data, &len), 0);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(data[len], '\0') << "always terminated";
    return std::string(data, (size_t)len);
}

} // namespace

// A step of 0 or less becomes 10240. A maximum of 0 or less means no limit (INT_MAX); otherwise
// the limit is the larger of initSize and maxSize plus one byte for the NUL. So {10,100,50} gives
// 51 and {100,10,50} gives 101. INT_MAX stays INT_MAX instead of overflowing. An initSize of 0 or
// less allocates nothing.
TEST(ExtBufInit, StepAndLimitFollowTheArguments)
{
    struct Case {
        int initSize, step, maxSize;
        int wantStep, wantLimit, wantCapacity;
    } cases[] = {
        {10240, 10240, 0, 10240, INT_MAX, 10240},
        {0, 0, 0, 10240, INT_MAX, 0},
        {100, 10, 50, 10, 101, 100},
        {10, 100, 50, 100, 51, 10},
        {0, -5, -1, 10240, INT_MAX, 0},
        {-3, 7, 20, 7, 21, 0},
        {0, 1, INT_MAX, 1, INT_MAX, 0},
    };
    for (const Case &c : cases) {
        ExtBufScope eb;
        ASSERT_EQ(ExtBufInit(&eb, c.initSize, c.step, c.maxSize), 0);
        EXPECT_EQ(eb.step, c.wantStep);
        EXPECT_EQ(eb.limit, c.wantLimit);
        EXPECT_EQ(eb.capacity, c.wantCapacity);
        EXPECT_EQ(eb.initSize, c.wantCapacity);
        EXPECT_EQ(eb.length, 0);
        EXPECT_EQ(eb.data == nullptr, c.wantCapacity == 0);
        EXPECT_EQ(Content(&eb), "");
    }
    EXPECT_EQ(ExtBufInit(nullptr, 10, 10, 0), -1);
}

TEST(ExtBufAppend, GrowsToTheNextStepMultipleAboveTheNeed)
{
    ExtBufScope eb;
    // 10239 bytes plus the NUL fill exactly 10240; one more byte needs 10241, which rounds up to
    // the next multiple of the step, 20480.
    ASSERT_EQ(ExtBufInit(&eb, 10240, 10240, 0), 0);
    std::string chunk(10239, 'a');
    ASSERT_EQ(ExtBufAppend(&eb, chunk.data(), (int)chunk.size()), 0);
    EXPECT_EQ(eb.capacity, 10240) << "the first allocation still holds it";
    ASSERT_EQ(ExtBufAppend(&eb, "b", 1), 0);
    EXPECT_EQ(eb.capacity, 20480);
    EXPECT_EQ(Content(&eb), chunk + "b");

    ExtBufScope lazy;
    // No first allocation: the first append allocates one default step of 10240.
    ASSERT_EQ(ExtBufInit(&lazy, 0, 0, 0), 0);
    ASSERT_EQ(ExtBufAppend(&lazy, "hello", 5), 0);
    EXPECT_EQ(lazy.capacity, 10240);
    EXPECT_EQ(Content(&lazy), "hello");
}

TEST(ExtBufAppend, KeepsBinaryBytesAndAccumulates)
{
    ExtBufScope eb;
    // A first capacity of 4 and a step of 3: after growth every capacity is a multiple of 3, and
    // length+1 ≤ capacity keeps room for the NUL. The lengths are explicit, so the embedded zero
    // bytes are stored as content.
    ASSERT_EQ(ExtBufInit(&eb, 4, 3, 0), 0);
    std::string all;
    for (int i = 0; i < 50; i++) {
        std::string piece = std::string("x\0", 2) + std::to_string(i);
        all += piece;
        ASSERT_EQ(ExtBufAppend(&eb, piece.data(), (int)piece.size()), 0);
        ASSERT_LE(eb.length + 1, eb.capacity);
        ASSERT_TRUE(eb.capacity == 4 || eb.capacity % 3 == 0) << eb.capacity;
    }
    EXPECT_EQ(Content(&eb), all);
    EXPECT_EQ(ExtBufGetPtr(&eb), eb.data);
}

TEST(ExtBufAppend, LimitRefusesSilentlyAndKeepsTheContents)
{
    ExtBufScope eb;
    // The limit is 101 here, since initSize 100 exceeds maxSize 50. 99 bytes plus 2 more plus the
    // NUL would need 102, so the append is refused with no message and the content is unchanged.
    // One byte fits exactly: 100 + NUL = 101.
    ASSERT_EQ(ExtBufInit(&eb, 100, 10, 50), 0);
    std::string full(100, 'a');
    ASSERT_EQ(ExtBufAppend(&eb, full.data(), 99), 0);
    CaptureStderr();
    EXPECT_EQ(ExtBufAppend(&eb, "bc", 2), EXTBUF_FULL) << "would need 102 bytes of 101";
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(Content(&eb), full.substr(0, 99));
    EXPECT_EQ(ExtBufAppend(&eb, "b", 1), 0);
    EXPECT_EQ(eb.length, 100);
    EXPECT_EQ(eb.capacity, 101);
    EXPECT_EQ(ExtBufAppend(&eb, "c", 1), EXTBUF_FULL);
}

TEST(ExtBufAppend, GrowthIsCutToTheLimit)
{
    ExtBufScope eb;
    // 45 bytes need 46, the next step multiple would be 100, and the growth is cut to the limit of
    // 51. Five more bytes make 50 + NUL = 51, so the following byte is refused.
    ASSERT_EQ(ExtBufInit(&eb, 10, 100, 50), 0);
    std::string bytes(45, 'z');
    ASSERT_EQ(ExtBufAppend(&eb, bytes.data(), 45), 0);
    EXPECT_EQ(eb.capacity, 51);
    EXPECT_EQ(Content(&eb), bytes);
    ASSERT_EQ(ExtBufAppend(&eb, bytes.data(), 5), 0);
    EXPECT_EQ(ExtBufAppend(&eb, "!", 1), EXTBUF_FULL);
    EXPECT_EQ(eb.length, 50);
}

TEST(ExtBufAppend, NothingToAppendOrNoBuffer)
{
    ExtBufScope eb;
    ASSERT_EQ(ExtBufInit(&eb, 0, 0, 0), 0);
    // Null data, zero or negative lengths append nothing and return 0; only a null buffer returns
    // -1.
    EXPECT_EQ(ExtBufAppend(&eb, nullptr, 5), 0);
    EXPECT_EQ(ExtBufAppend(&eb, "abc", 0), 0);
    EXPECT_EQ(ExtBufAppend(&eb, "abc", -1), 0);
    EXPECT_EQ(eb.data, nullptr) << "nothing allocated for nothing";
    EXPECT_EQ(ExtBufAppend(nullptr, "abc", 3), -1);
}

TEST(ExtBuf, ResetKeepsStorageAndFreeAllowsANewStart)
{
    ExtBufScope eb;
    ASSERT_EQ(ExtBufInit(&eb, 16, 16, 0), 0);
    ASSERT_EQ(ExtBufAppend(&eb, "content", 7), 0);
    char *storage = eb.data;
    // Reset keeps the same storage pointer and capacity, so refilling does not allocate again.
    EXPECT_EQ(ExtBufReset(&eb), 0);
    EXPECT_EQ(eb.length, 0);
    EXPECT_EQ(eb.capacity, 16);
    EXPECT_EQ(eb.data, storage);
    EXPECT_EQ(Content(&eb), "");

    // Free zeroes data, capacity and limit. A second Free is harmless, and Init works again on the
    // freed buffer.
    EXPECT_EQ(ExtBufFree(&eb), 0);
    EXPECT_EQ(eb.data, nullptr);
    EXPECT_EQ(eb.capacity, 0);
    EXPECT_EQ(eb.limit, 0);
    EXPECT_EQ(ExtBufGetPtr(&eb), nullptr);
    EXPECT_EQ(Content(&eb), "");
    EXPECT_EQ(ExtBufFree(&eb), 0);

    ASSERT_EQ(ExtBufInit(&eb, 0, 4, 0), 0);
    ASSERT_EQ(ExtBufAppend(&eb, "again", 5), 0);
    EXPECT_EQ(Content(&eb), "again");

    EXPECT_EQ(ExtBufReset(nullptr), -1);
    EXPECT_EQ(ExtBufFree(nullptr), -1);
    EXPECT_EQ(ExtBufGetData(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ExtBufGetPtr(nullptr), nullptr);
}

TEST(ExtBuf, ResetWithoutStorageIsHarmless)
{
    ExtBufScope eb;
    ASSERT_EQ(ExtBufInit(&eb, 0, 0, 0), 0);
    EXPECT_EQ(ExtBufReset(&eb), 0);
    EXPECT_EQ(Content(&eb), "");
}
