/*
 * Checks the session manager's Set-Cookie header builders against exact strings, using fixed UTC
 * times so the expiry dates can be predicted. The preference cookie expires one year after the
 * given time, and the clearing cookie is dated two years before it. The second test shows how an
 * old preference cookie's database list is kept or dropped depending on its length.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "tools/sessmgr/sessmgr.h"

namespace {

// timegm reads the fields as UTC, so the result does not depend on the machine's time zone.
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

TEST(SessMgrCookies, HeaderLines)
{
    char out[SESSMGR_HEADER_SIZE];
    int64_t now = Utc(2025, 12, 12, 19, 5, 9);
    SessMgrPrefCookie("cht", nullptr, now, out, sizeof out);
    // From 12 December 2025, the preference cookie expires on the same date and time in 2026.
    EXPECT_STREQ(out, "Set-Cookie: DEVUZUZI=cht::score:down:10:5:relterm ; Expires=Sat 12-12-2026 19:05:09 GMT; "
                      "Path=/\r\n");
    // The role "user" becomes U and "admin" becomes A.
    SessMgrLoginCookie("0123456789abcdef0123456789abcdef", "joe", "user", "accmgr/profile/joe/", out, sizeof out);
    EXPECT_STREQ(out, "Set-Cookie: DOREZEZ=0123456789abcdef0123456789abcdef!joe!U!accmgr/profile/joe/; Path=/; "
                      "HttpOnly; SameSite=Strict\r\n");
    SessMgrLoginCookie("0123456789abcdef0123456789abcdef", "ann", "admin", "accmgr/profile/ann/", out, sizeof out);
    EXPECT_STREQ(out, "Set-Cookie: DOREZEZ=0123456789abcdef0123456789abcdef!ann!A!accmgr/profile/ann/; Path=/; "
                      "HttpOnly; SameSite=Strict\r\n");
    // The clearing cookie is dated two years back, in 2023, so its expiry has already passed.
    SessMgrClearCookie(now, out, sizeof out);
    EXPECT_STREQ(out, "Set-Cookie: DOREZEZ=; Path=/; Expires=Tue 12-12-2023 19:05:09 GMT; HttpOnly; SameSite=Strict\r\n");
}

TEST(SessMgrCookies, DatabaseListTooLongForTheLineIsDropped)
{
    std::string list;
    // Names "db_" plus the current length are appended until the list passes 4100 bytes; pop_back
    // then removes the trailing space.
    while (list.size() < 4100)
        list += "db_" + std::to_string(list.size()) + " ";
    list.pop_back();
    std::string old = "en:" + list + ":date:up:20:3:win ";
    char out[SESSMGR_HEADER_SIZE];
    // The new language replaces the old first field and the later fields are kept, but the
    // overlong list field is left empty. With time 0, the expiry is one year after the epoch.
    SessMgrPrefCookie("jp", old.c_str(), 0, out, sizeof out);
    EXPECT_STREQ(out, "Set-Cookie: DEVUZUZI=jp::date:up:20:3:win ; Expires=Fri 01-01-1971 00:00:00 GMT; Path=/\r\n");

    // The list is cut to 3000 bytes and then back to its last space, so it ends on a whole name.
    // This shorter list fits and is carried over.
    list.resize(3000);
    list.erase(list.find_last_of(' '));
    old = "en:" + list + ":date:up:20:3:win ";
    SessMgrPrefCookie("jp", old.c_str(), 0, out, sizeof out);
    EXPECT_EQ(std::string(out), "Set-Cookie: DEVUZUZI=jp:" + list +
                                    ":date:up:20:3:win ; Expires=Fri 01-01-1971 00:00:00 GMT; Path=/\r\n");
}
