// Cookie expiry dates: the same UTC day and time, the year moved.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "cgilib/cgilib.h"

namespace {

// Seconds since the epoch for a UTC calendar time. timegm does not use the local time zone, so the
// cases give the same result on any machine.
int64_t Utc(int y, int mon, int d, int h, int min, int s)
{
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = min;
    t.tm_sec = s;
    return (int64_t)timegm(&t);
}

} // namespace

TEST(CGICookieDate, ExpiryDatesMoveTheYearWithTheRightWeekday)
{
    // Each case moves now by delta years, and the expected text is day-month-year. From 29
    // February the target year has no such day, so the date rolls on to 1 March, both for 2024 to
    // 2025 and for 2024 to 2022.
    struct Case {
        int64_t now;
        int delta;
        const char *expected;
    } cases[] = {
        {0, 1, "Fri 01-01-1971 00:00:00 GMT"},
        {Utc(2025, 12, 12, 19, 5, 9), 1, "Sat 12-12-2026 19:05:09 GMT"},
        {Utc(2025, 12, 12, 19, 5, 9), -2, "Tue 12-12-2023 19:05:09 GMT"},
        {Utc(2024, 2, 29, 12, 0, 0), 1, "Sat 01-03-2025 12:00:00 GMT"},
        {Utc(2024, 2, 29, 12, 0, 0), -2, "Tue 01-03-2022 12:00:00 GMT"},
        {Utc(2027, 2, 28, 23, 59, 59), 1, "Mon 28-02-2028 23:59:59 GMT"},
    };
    for (const Case &c : cases) {
        char out[64];
        ASSERT_EQ(CGICookieDate(c.now, c.delta, out, sizeof out), 0);
        EXPECT_STREQ(out, c.expected) << c.now << " " << c.delta;
    }
}

