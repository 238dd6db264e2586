/*
 * Checks that logout removes the session named by a valid cookie, expires the cookie, and shows
 * the login form with a status notice. Cookies that name no live session only clear the browser
 * side. ExpectClearedLogin holds the response checks that every case shares.
 */
#include <ctime>
#include <regex>

#include "tests/tools/sessmgr/sessmgr_fixture.h"

namespace {

// Expects the cleared cookie as the first header: an empty value with an Expires date two calendar
// years before the current UTC year. The page must show a status notice, not an alert, above the
// login form.
void ExpectClearedLogin(const ts::RunResult &r, const std::string &logoutMsg)
{
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ts::CgiResponse resp = ts::SplitResponse(r.out);
    std::smatch m;
    std::string line = SetCookieLine(resp.headers, "DOREZEZ");
    ASSERT_TRUE(std::regex_match(line, m,
                                 std::regex("Set-Cookie: DOREZEZ=; Path=/; Expires=[A-Z][a-z]{2} [0-9]{2}-[0-9]{2}-"
                                            "([0-9]{4}) [0-9]{2}:[0-9]{2}:[0-9]{2} GMT; HttpOnly; SameSite=Strict")))
        << line;
    time_t now = time(nullptr);
    struct tm t;
    gmtime_r(&now, &t);
    EXPECT_EQ(std::stoi(m[1]), t.tm_year + 1900 - 2);
    // find returning 0 means the headers begin with the Set-Cookie line.
    EXPECT_EQ(resp.headers.find("Set-Cookie"), 0u) << "the cookie line comes before the page's headers";
    EXPECT_TRUE(Contains(resp.body, "<p class=\"notice\" role=\"status\">" + logoutMsg + "</p>")) << resp.body;
    EXPECT_FALSE(Contains(resp.body, "role=\"alert\"")) << "logging out is no error";
    EXPECT_TRUE(Contains(resp.body, "<form method=\"post\""));
}

} // namespace

TEST_F(SessMgrTest, LogoutRemovesTheSessionAndClearsTheCookie)
{
    AddUser("joe", "user", "secret");
    AddUser("ann", "admin", "secret2");
    std::string joe = LogIn("joe", "secret");
    std::string ann = LogIn("ann", "secret2");

    ts::RunResult r = Sessmgr("act=logout", joe);
    ExpectClearedLogin(r, Message("en", "MSG_SESSMGR_LOGOUT"));
    EXPECT_FALSE(Contains(r.out, "joe")) << "the page no longer names the user";
    EXPECT_FALSE(ts::Exists(SessionFile(KeyOf(joe))));
    // Only joe's database line goes; ann's session survives.
    EXPECT_EQ(SessDbLines(), std::vector<std::string>{KeyOf(ann) + "\t1800"});

    ts::RunResult after = Imex("act=get", joe);
    EXPECT_EQ(after.exitCode, 255);
    EXPECT_TRUE(Contains(after.out, "/cgi-bin/admin/sessmgr.cgi?act=getlogin")) << after.out;
    EXPECT_EQ(Imex("act=get", ann).exitCode, 0) << "another session stays";
}

TEST_F(SessMgrTest, LogoutInTheCookieLanguage)
{
    AddUser("joe", "user", "secret");
    std::string joe = LogIn("joe", "secret");
    ts::RunResult r = Sessmgr("act=logout", joe + "; DEVUZUZI=cht::score:down:10:5:relterm ");
    ExpectClearedLogin(r, Message("cht", "MSG_SESSMGR_LOGOUT"));
    EXPECT_FALSE(ts::Exists(SessionFile(KeyOf(joe))));
}

TEST_F(SessMgrTest, LogoutWithoutAUsableCookieJustClears)
{
    AddUser("joe", "user", "secret");
    std::string joe = LogIn("joe", "secret");
    std::string key = KeyOf(joe);
    std::string upper = key;
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    // Tries no cookie, a value without a key, the right key in upper case, and a well-formed key
    // that names no session. Each gets the cleared-cookie page, while joe's session file and
    // database line stay.
    for (const std::string &cookie : {std::string(), std::string("DOREZEZ=garbage"),
                                      "DOREZEZ=" + upper + "!joe!U!accmgr/profile/joe/",
                                      "DOREZEZ=" + std::string(32, 'a') + "!joe!U!accmgr/profile/joe/"}) {
        SCOPED_TRACE(cookie);
        ExpectClearedLogin(Sessmgr("act=logout", cookie), Message("en", "MSG_SESSMGR_LOGOUT"));
        EXPECT_EQ(SessDbLines(), std::vector<std::string>{key + "\t1800"});
        EXPECT_TRUE(ts::Exists(SessionFile(key)));
    }
}

TEST_F(SessMgrTest, CookieOfAnotherProfileIsLoggedOutThroughTheGate)
{
    AddUser("joe", "user", "secret");
    std::string joe = LogIn("joe", "secret");
    // Keeps the key, name and level of joe's cookie and swaps the profile path for ann's. imex
    // sends such a cookie to the logout action, and logging out with it still removes joe's
    // session because the key matches.
    std::string forged = joe.substr(0, joe.find("accmgr/")) + "accmgr/profile/ann/";
    ts::RunResult r = Imex("act=get", forged);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.out, "url=/cgi-bin/admin/sessmgr.cgi?act=logout\"")) << r.out;

    ExpectClearedLogin(Sessmgr("act=logout", forged), Message("en", "MSG_SESSMGR_LOGOUT"));
    EXPECT_FALSE(ts::Exists(SessionFile(KeyOf(joe))));
}
