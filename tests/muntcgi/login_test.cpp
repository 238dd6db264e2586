/*
 * Drives the framework's login gate through the driver's "sys" action, which prints the name,
 * privilege, key and location the gate settled on, and checks each way a cookie or session file
 * can pass, fail or change that result. Sessions are files under the session directory named by
 * their key; the tests age them with SetMtime or rewrite them to model stale, foreign or
 * level-less sessions. A refused request exits 255 and prints the expired-session page unless
 * QUIET is set.
 */
#include <sys/stat.h>

#include "tests/muntcgi/driver_fixture.h"

namespace {

enum { SESS_OPTIONAL = 0x04, NO_TOUCH = 0x08, QUIET = 0x40 };

// Session files are spread over subdirectories named by the key's first character, so a key
// "0123abcd..." lives in sessfile/0/0123abcd....
std::string SessionFile(const ts::ServerRoot &root, const std::string &key)
{
    return root.SessDir() + "sessfile/" + key.substr(0, 1) + "/" + key;
}

// Returns -1 when stat fails, so a missing file never compares equal to a real time.
long Mtime(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_mtime : -1;
}

// The page text a refused login sends back; tests look for it as a piece of the body, not the
// whole output.
const char kExpiredPage[] = "msg=Session expired|code=9002|delay=4|url=/cgi-bin/admin/sessmgr.cgi?act=getlogin|redir=yes|";

} // namespace

TEST_F(FrameworkTest, LiveSessionPassesTheGateWithItsOwnPrivilege)
{
    ts::CgiRequest req = LoggedIn("alice", "admin");
    // The cookie's letter says "user"; the session says "admin" and wins.
    req.cookie.replace(req.cookie.find("!A!"), 3, "!U!");
    ts::RunResult r = Drive(req, 0, "sys");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "name=alice priv=admin key=" + ts::CookieKey(req.cookie) + " loc=" + root.root() +
                                    "muntserv/accmgr/profile/alice/\n"))
        << r.out;
}

// Without a cookie the key is empty and the gate refuses; QUIET keeps the exit code but drops the
// page.
TEST_F(FrameworkTest, NoCookieSendsBackToTheLoginPage)
{
    ts::RunResult r = Drive({}, 0, "sys");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.out, kExpiredPage)) << r.out;
    EXPECT_TRUE(Contains(r.err, "[muntcgi] WARN: empty session key\n"));

    r = Drive({}, QUIET, "sys");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "");
}

TEST_F(FrameworkTest, StaleOrMissingSessionSendsBackToTheLoginPage)
{
    ts::CgiRequest req = LoggedIn("bob", "user");
    ts::SetMtime(SessionFile(root, ts::CookieKey(req.cookie)), -601);
    ts::RunResult r = Drive(req, 0, "sys");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.out, kExpiredPage)) << r.out;
    EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: fail to check session key\n"));

    // A well-formed cookie whose key has no session file is refused the same way.
    ts::CgiRequest forged;
    forged.cookie = "DOREZEZ=0123456789abcdef0123456789abcdef!bob!A!accmgr/profile/bob/";
    EXPECT_EQ(Drive(forged, 0, "sys").exitCode, 255);
}

// Swapping the location for another user's profile is caught from the cookie alone: no session
// message appears on standard error.
TEST_F(FrameworkTest, LocationOfAnotherUserRedirectsToLogoutBeforeAnySessionLookup)
{
    ts::CgiRequest req = LoggedIn("bob", "user");
    req.cookie.replace(req.cookie.find("profile/bob/"), 12, "profile/eve/");
    ts::RunResult r = Drive(req, QUIET, "sys");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.out, "REDIR|msg=|delay=0|url=/cgi-bin/admin/sessmgr.cgi?act=logout|")) << r.out;
    EXPECT_FALSE(Contains(r.err, "session"));
}

TEST_F(FrameworkTest, CookieNameInCapitalsMatchesTheLowerCaseSession)
{
    ts::CgiRequest req = LoggedIn("carol", "user");
    req.cookie.replace(req.cookie.find("!carol!"), 7, "!CaRoL!");
    req.cookie.replace(req.cookie.find("profile/carol/"), 14, "profile/carol/");
    ts::RunResult r = Drive(req, 0, "sys");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "name=carol priv=user "));
    EXPECT_FALSE(Contains(r.err, "doesn't match"));
}

TEST_F(FrameworkTest, SessionOfAnotherUserReplacesTheName)
{
    // Session files hold "SID name:level"; a name there that differs from the cookie's wins, with
    // a warning, together with its level.
    ts::CgiRequest req = LoggedIn("dave", "user");
    std::string key = ts::CookieKey(req.cookie);
    ts::WriteFile(SessionFile(root, key), "SID mallory:admin\nATTR x\n");
    ts::RunResult r = Drive(req, 0, "sys");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "[muntcgi] WARN: login name doesn't match session: dave\n"));
    EXPECT_TRUE(Contains(r.out, "name=mallory priv=admin "));
}

TEST_F(FrameworkTest, SessionWithoutALevelIsNotValid)
{
    ts::CgiRequest req = LoggedIn("erin", "user");
    // "SID erin" has no ":level" part, so no privilege can be read and the gate refuses.
    ts::WriteFile(SessionFile(root, ts::CookieKey(req.cookie)), "SID erin\nATTR x\n");
    ts::RunResult r = Drive(req, 0, "sys");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: failed to find privilege\n"));
    EXPECT_TRUE(Contains(r.out, kExpiredPage));
}

TEST_F(FrameworkTest, TouchRenewsTheSessionUnlessNoTouch)
{
    ts::CgiRequest req = LoggedIn("frank", "user");
    std::string file = SessionFile(root, ts::CookieKey(req.cookie));
    ts::SetMtime(file, -300);
    long before = Mtime(file);
    ASSERT_EQ(Drive(req, NO_TOUCH, "sys").exitCode, 0);
    EXPECT_EQ(Mtime(file), before);
    ASSERT_EQ(Drive(req, 0, "sys").exitCode, 0);
    EXPECT_GE(Mtime(file), before + 299);
}

TEST_F(FrameworkTest, MalformedCookiesLeaveTheLoginEmpty)
{
    struct Case {
        std::string cookie, message;
    } cases[] = {
        {"DOREZEZ=abc", "[muntcgi] ERROR: can't find user name in cookie: abc\n"},
        {"DOREZEZ=abc!bob", "[muntcgi] ERROR: can't find privilege in cookie: bob\n"},
        {"DOREZEZ=abc!bob!U", "[muntcgi] ERROR: can't find location in cookie: U\n"},
        {"DOREZEZ=abc!bob!X!accmgr/profile/bob/", "[muntcgi] ERROR: undefined privilege in cookie: X\n"},
    };
    for (const Case &c : cases) {
        ts::CgiRequest req;
        req.cookie = c.cookie;
        ts::RunResult r = Drive(req, 0x02 /* no login check */, "sys");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
    }
}

// With no cookie, optional mode sends an expired, empty cookie as the very first line and carries
// on with every login field empty.
TEST_F(FrameworkTest, OptionalModeWithoutCookieClearsItAndGoesOn)
{
    ts::RunResult r = Drive({}, SESS_OPTIONAL, "sys");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Set-Cookie: DOREZEZ=; Path=/; Expires=", 0), 0u) << r.out;
    EXPECT_TRUE(Contains(r.out, " GMT\r\nlang=en uiLang= name= priv= key= loc=\n"));
}

TEST_F(FrameworkTest, OptionalModeWithAStaleLoginAnswersInTheRequestedType)
{
    ts::CgiRequest req = LoggedIn("gina", "user");
    ts::SetMtime(SessionFile(root, ts::CookieKey(req.cookie)), -700);
    struct Case {
        std::string query, start;
    } cases[] = {
        {"xml=1", "<err><msg>Session expired</msg>"},
        {"type=2", "{\"msg\":\"Session expired\""},
        {"type=2&xml=1", "<err>"},
        {"", "ERRPAGE|"},
    };
    for (const Case &c : cases) {
        req.query = c.query;
        ts::RunResult r = Drive(req, SESS_OPTIONAL | QUIET, "sys");
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(ts::SplitResponse(r.out).body.rfind(c.start, 0), 0u) << c.query << "\n" << r.out;
        // Each case gets a freshly made and aged session, so no case depends on what the run
        // before left of the last one.
        req.cookie = ts::LoginCookie(root, "gina", "user");
        ts::SetMtime(SessionFile(root, ts::CookieKey(req.cookie)), -700);
    }
}

TEST_F(FrameworkTest, ClientAddressPrefersTheForwardedFor)
{
    ts::CgiRequest req;
    req.extraEnv["HTTP_X_FORWARDED_FOR"] = "10.1.1.1, 10.2.2.2";
    ts::RunResult r = Drive(req, 0x02, "addr");
    EXPECT_TRUE(Contains(r.out, "client=[10.1.1.1] proxy=[127.0.0.1]")) << r.out;

    req.extraEnv["HTTP_X_FORWARDED_FOR"] = "1234:5678:9abc:def0:1111";
    r = Drive(req, 0x02, "addr");
    // The client field keeps 15 characters: "1234:5678:9abc:def0:1111" becomes "1234:5678:9abc:".
    EXPECT_TRUE(Contains(r.out, "client=[1234:5678:9abc:] proxy=[127.0.0.1]")) << r.out;

    r = Drive({}, 0x02, "addr");
    EXPECT_TRUE(Contains(r.out, "client=[127.0.0.1] proxy=[]")) << r.out;
}
