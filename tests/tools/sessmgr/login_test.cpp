/*
 * Drives the built login CGI through the fixture's request helpers and checks what a browser would
 * see: the headers split from the body, the preference and session cookies, the message in the
 * page, and the exit code. The language tests send the preference cookie from one response with
 * the next request. The login tests read the session database and the per-session files the
 * program writes, to confirm that a good login creates exactly one session and a refused one
 * creates none. Several tests then present the new session cookie to the import/export CGI to show
 * it is accepted there too.
 */
#include <ctime>
#include <regex>

#include "tests/tools/sessmgr/sessmgr_fixture.h"

namespace {

// Matches the Expires date of the preference cookie: a three-letter weekday, day-month-year with a
// four-digit year, a 24-hour time and GMT. YearOf depends on this fixed layout.
const char kDateRe[] = "[A-Z][a-z]{2} [0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT";

// Reads the four-digit year at offset 10. The weekday and a blank take 4 characters, the day and a
// dash 3, and the month and a dash 3, so the year sits at characters 10 to 13; std::stoi throws if
// that text is not numeric.
int YearOf(const std::string &cookieDate) { return std::stoi(cookieDate.substr(10, 4)); }

// Returns the current UTC year to match the GMT year of cookie dates; tm_year counts from 1900.
// gmtime_r fills a local struct instead of gmtime's shared static buffer.
int ThisYear()
{
    time_t now = time(nullptr);
    struct tm t;
    gmtime_r(&now, &t);
    return t.tm_year + 1900;
}

} // namespace

// For each supported language, the login page must set the preference cookie to the default
// preferences with an expiry one year ahead. The next refused login, sent with that cookie, must
// show its alert in the same language.
TEST_F(SessMgrTest, LoginPageInEachLanguageSetsThePreferenceCookie)
{
    AddUser("joe", "user", "secret");
    for (const char *lang : {"en", "cht", "chs", "jp"}) {
        SCOPED_TRACE(lang);
        ts::RunResult r = Sessmgr(std::string("act=getlogin&lang=") + lang);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ts::CgiResponse resp = ts::SplitResponse(r.out);
        std::string line = SetCookieLine(resp.headers, "DEVUZUZI");
        std::smatch m;
        // Group 1 captures the whole Expires date for YearOf below; between the language and the
        // date the value must be exactly the default preference string.
        ASSERT_TRUE(std::regex_match(line, m, std::regex(std::string("Set-Cookie: DEVUZUZI=") + lang +
                                                         "::score:down:10:5:relterm ; Expires=(" + kDateRe +
                                                         "); Path=/")))
            << line;
        // Only the year numbers are compared, so the check does not depend on the exact second the
        // cookie was made.
        EXPECT_EQ(YearOf(m[1]), ThisYear() + 1);
        EXPECT_TRUE(Contains(resp.headers, "Content-type: text/html; charset=UTF-8\r\n")) << resp.headers;
        EXPECT_TRUE(Contains(resp.body, std::string("<html data-lang=\"") + lang + "\">"));
        EXPECT_TRUE(Contains(resp.body, "<title>Login - Veltrane Enterprise Search</title>"));
        EXPECT_TRUE(Contains(resp.body, "action=\"/cgi-bin/admin/sessmgr.cgi\""));
        // A fresh form carries no alert paragraph; the refusal below must add one.
        EXPECT_FALSE(Contains(resp.body, "role=\"alert\"")) << "no message on a fresh page";

        // The next request carries the cookie: its refusal speaks the language.
        ts::RunResult refused = PostLogin("joe", "wrong", CookieOf(line));
        // 255 is the exit code these tests expect for every error page.
        EXPECT_EQ(refused.exitCode, 255);
        EXPECT_TRUE(Contains(refused.out, "<p class=\"alert\" role=\"alert\">" + Message(lang, "ERR_SESSMGR_LOGIN") +
                                              "</p>"))
            << refused.out;
        EXPECT_TRUE(Contains(refused.out, std::string("<html data-lang=\"") + lang + "\">"));
    }
}

// Without act, or with act=getlogin but no lang, the page only reads the cookie and sends no
// Set-Cookie. The language comes from the cookie's first field when it names a known language
// exactly, and otherwise English is used. "JP" in upper case falls back to English, and "chs:"
// shows that a cookie holding only the language field is enough.
TEST_F(SessMgrTest, LoginPageWithoutActFollowsTheCookieLanguage)
{
    struct Case {
        std::string query, cookie, lang;
    } cases[] = {
        {"", "", "en"},
        {"", "DEVUZUZI=jp::score:down:10:5:relterm ", "jp"},
        {"act=getlogin", "DEVUZUZI=chs:", "chs"},
        {"act=getlogin", "DEVUZUZI=JP:", "en"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query + " / " + c.cookie);
        ts::RunResult r = Sessmgr(c.query, c.cookie);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ts::CgiResponse resp = ts::SplitResponse(r.out);
        EXPECT_FALSE(Contains(resp.headers, "Set-Cookie")) << resp.headers;
        EXPECT_TRUE(Contains(resp.body, "<html data-lang=\"" + c.lang + "\">"));
    }
}

// Choosing a language through lang rewrites the language field, and the expected values show how
// the rest is treated. Valid fields are kept, and option words are put into a fixed order
// ("qsugoff idxlist" becomes "idxlist qsugoff"). In the third case each invalid field is replaced
// by its default on its own and the empty option field stays empty. In the fourth, a cookie with
// too few fields is replaced by the whole default string.
TEST_F(SessMgrTest, LanguageChoiceKeepsTheOtherValidPreferences)
{
    struct Case {
        std::string old, expected;
    } cases[] = {
        {"en:db1 db2:date:up:20:3:win moreopt ", "jp:db1 db2:date:up:20:3:win moreopt "},
        {"cht:(default) db1:title:DOWN:50:0:qsugoff idxlist ", "jp:(default) db1:title:DOWN:50:0:idxlist qsugoff "},
        {"en:bad!name:Score:sideways:60:11:", "jp::score:down:10:5:"},
        {"en:db1:date", "jp::score:down:10:5:relterm "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.old);
        ts::RunResult r = Sessmgr("act=getlogin&lang=jp", "DEVUZUZI=" + c.old);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // CookieOf drops everything from the first ';', so the comparison covers the exact cookie
        // value, trailing blank included.
        EXPECT_EQ(CookieOf(SetCookieLine(r.out, "DEVUZUZI")), "DEVUZUZI=" + c.expected);
    }
}

// An unknown act, or a lang that is not one of the exact lower-case names, gets the generic
// parameter error naming the offending parameter. No cookie is written, even when act=getlogin
// itself was valid.
TEST_F(SessMgrTest, BadActOrLanguageGetsTheParameterErrorPage)
{
    struct Case {
        std::string query, param;
    } cases[] = {
        {"act=frobnicate", "act"},
        {"act=getlogin&lang=de", "lang"},
        {"act=getlogin&lang=EN", "lang"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        ts::RunResult r = Sessmgr(c.query);
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_FALSE(Contains(r.out, "Set-Cookie")) << r.out;
        // Builds the expected text from the installed English table by replacing its "%s" with the
        // parameter name. The entry must contain "%s", otherwise replace throws std::out_of_range
        // and the test errors.
        std::string msg = Message("en", "ERR_CGI_PARAM");
        msg.replace(msg.find("%s"), 2, c.param);
        // The message passes the template's escaping.
        std::string escaped = std::regex_replace(msg, std::regex("\""), "&quot;");
        EXPECT_TRUE(Contains(r.out, escaped)) << r.out;
    }
}

TEST_F(SessMgrTest, WrongNameOrPasswordIsRefusedAndCreatesNothing)
{
    AddUser("joe", "user", "secret");
    std::string joeLine = ts::ReadFile(root.SessDir() + "passwd");
    // Cuts the hash out of "joe:<hash>:<level>\n": it starts after the four characters of "joe:"
    // and ends at the last colon. For example, in "joe:$y$abc:user\n" the last colon is at 10, so
    // substr(4, 6) gives "$y$abc".
    std::string joeHash = joeLine.substr(4, joeLine.rfind(':') - 4);
    // A locked account, an old DES hash of "abc", and joe's hash under a
    // level that does not exist.
    ts::AppendFile(root.SessDir() + "passwd", "locked:!:user\ndes:abFZSxKKdq5s6:user\nodd:" + joeHash + ":root\n");
    // A trailing blank, a password one letter short, an empty password, an unknown or empty name,
    // names with a blank or markup, a 65-character name and a 512-character password must all fail
    // the same way. shownName is what the form must echo back, with "<" and ">" escaped.
    struct Case {
        std::string name, password, shownName;
    } cases[] = {
        {"joe", "wrong", "joe"},
        {"joe", "secre", "joe"},
        {"joe", "secret ", "joe"},
        {"nobody", "secret", "nobody"},
        {"", "secret", ""},
        {"joe", "", "joe"},
        {"jo e", "secret", "jo e"},
        {"<b>joe", "secret", "&lt;b&gt;joe"},
        {std::string(65, 'j'), "secret", std::string(65, 'j')},
        {"joe", std::string(512, 's'), "joe"},
        {"locked", "!", "locked"},
        {"des", "abc", "des"},
        {"odd", "secret", "odd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " / " + c.password);
        ts::RunResult r = PostLogin(c.name, c.password);
        EXPECT_EQ(r.exitCode, 255);
        ts::CgiResponse resp = ts::SplitResponse(r.out);
        EXPECT_FALSE(Contains(resp.headers, "Set-Cookie")) << resp.headers;
        EXPECT_TRUE(Contains(resp.body, "role=\"alert\">" + Message("en", "ERR_SESSMGR_LOGIN") + "</p>")) << resp.body;
        // The typed name comes back in the form field; the markup case proves it is HTML-escaped
        // on the way.
        EXPECT_TRUE(Contains(resp.body, "name=\"name\" value=\"" + c.shownName + "\"")) << resp.body;
        // A refused attempt may add nothing to the session database or to the session file
        // directory.
        EXPECT_TRUE(SessDbLines().empty());
        EXPECT_TRUE(ts::ListDir(root.SessDir() + "sessfile/").empty());
    }
}

// A login sent by GET is not processed, even with the right password: the program answers exit 0
// with the plain form, sets no cookie and opens no session.
TEST_F(SessMgrTest, LoginByGetShowsTheFormAndCreatesNothing)
{
    AddUser("joe", "user", "secret");
    ts::RunResult r = Sessmgr("act=login&name=joe&password=secret");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(Contains(r.out, "Set-Cookie")) << r.out;
    EXPECT_TRUE(Contains(r.out, "<form method=\"post\""));
    EXPECT_TRUE(SessDbLines().empty());
}

// A POST with the right password, typed with a capital "Admin", opens a session for the
// lower-cased name. The cookie holds a 32-digit lower-case hex key, the name, the level letter A
// and the profile path. The page redirects at once to the import/export settings.
TEST_F(SessMgrTest, LoginCreatesTheSessionSetsTheCookieAndOpensThePage)
{
    AddUser("admin", "admin", "top secret");
    time_t before = time(nullptr);
    ts::RunResult r = PostLogin("Admin", "top secret");
    time_t after = time(nullptr);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ts::CgiResponse resp = ts::SplitResponse(r.out);
    std::string line = SetCookieLine(resp.headers, "DOREZEZ");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m,
                                 std::regex("Set-Cookie: DOREZEZ=([0-9a-f]{32})!admin!A!accmgr/profile/admin/; "
                                            "Path=/; HttpOnly; SameSite=Strict")))
        << line;
    // This key is used below to find the database line and the session file.
    std::string key = m[1];
    EXPECT_TRUE(Contains(resp.body, "url=/cgi-bin/admin/imex.cgi?act=get\"")) << resp.body;
    EXPECT_TRUE(Contains(resp.body, "<meta http-equiv=\"refresh\" content=\"0;")) << resp.body;

    // Expects exactly one database line, "<key>\t1800", where 1800 is the idle timeout this root
    // starts with; IdleTimeoutComesFromParamConf varies it.
    EXPECT_EQ(SessDbLines(), std::vector<std::string>{key + "\t1800"});
    std::string session = ts::ReadFile(SessionFile(key));
    // The session file names the user and level, then the client address and the login time in
    // seconds.
    ASSERT_TRUE(std::regex_match(session, m, std::regex("SID admin:admin\nATTR 127\\.0\\.0\\.1:([0-9]+)\n"))) << session;
    long stamp = std::stol(m[1]);
    // The stamp must fall between the clock readings taken just before and just after the request,
    // so it is the time of this login.
    EXPECT_GE(stamp, (long)before);
    EXPECT_LE(stamp, (long)after);

    // Presenting the new cookie to the import/export CGI proves the session is honoured outside
    // the login program.
    ts::RunResult page = Imex("act=get", CookieOf(line));
    EXPECT_EQ(page.exitCode, 0) << page.err;
    EXPECT_TRUE(Contains(page.out, "System Import/Export Setting")) << page.out;
}

TEST_F(SessMgrTest, SessionAttributesNameTheClientAndItsProxy)
{
    AddUser("joe", "user", "secret");
    ts::WriteFile(root.Path("admin/iplist"), "0a\n"); // off: a client without an address gets in
    struct Case {
        std::map<std::string, std::string> env;
        std::string attr;
    } cases[] = {
        {{{"HTTP_X_FORWARDED_FOR", "192.0.2.7, 198.51.100.1"}}, "192.0.2.7 / 127.0.0.1"},
        {{{"REMOTE_ADDR", ""}}, "unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attr);
        ts::RunResult r = PostLogin("joe", "secret", "", c.env);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string key = KeyOf(CookieOf(SetCookieLine(r.out, "DOREZEZ")));
        std::string session = ts::ReadFile(SessionFile(key));
        EXPECT_TRUE(std::regex_match(session, std::regex("SID joe:user\nATTR " + c.attr + ":[0-9]+\n"))) << session;
    }
}

// The idle timeout written to sess.db is MaxIdleSec from param.conf, and zero or a negative value
// gives 600. A param.conf without MaxIdleSec makes the login end in the system error page with no
// session.
TEST_F(SessMgrTest, IdleTimeoutComesFromParamConf)
{
    AddUser("joe", "user", "secret");
    struct Case {
        std::string param;
        std::string timeout; // empty: the login fails
    } cases[] = {
        {"MaxIdleSec 1200\n", "1200"},
        {"MaxIdleSec 0\n", "600"},
        {"MaxIdleSec -5\n", "600"},
        {"CacheTimeOut 86400\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.param);
        // sess.db is removed before each case, so the one expected line belongs to this case's
        // login alone.
        ts::RemoveTree(root.SessDir() + "sess.db");
        ts::WriteFile(root.SessDir() + "param.conf", c.param);
        ts::RunResult r = PostLogin("joe", "secret");
        if (c.timeout.empty()) {
            EXPECT_EQ(r.exitCode, 255);
            EXPECT_FALSE(Contains(r.out, "Set-Cookie")) << r.out;
            EXPECT_TRUE(Contains(r.out, "<title>System Error !</title>")) << r.out;
            EXPECT_TRUE(SessDbLines().empty());
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string key = KeyOf(CookieOf(SetCookieLine(r.out, "DOREZEZ")));
        EXPECT_EQ(SessDbLines(), std::vector<std::string>{key + "\t" + c.timeout});
    }
}

// The level letter reaches the pages. A user session (U) may view the import/export page but is
// refused the system export with the no-privilege message. An admin session performs that export
// and is redirected back to the settings page.
TEST_F(SessMgrTest, PrivilegeLevelReachesThePage)
{
    AddUser("admin", "admin", "pw-admin");
    AddUser("joe", "user", "pw-joe");
    std::string adminCookie = LogIn("admin", "pw-admin");
    std::string userCookie = LogIn("joe", "pw-joe");
    EXPECT_TRUE(Contains(userCookie, "!joe!U!accmgr/profile/joe/")) << userCookie;
    // The 13 characters cover exactly "SID joe:user\n" (3 + 1 + 8 + 1), the first line of the
    // session file.
    EXPECT_EQ(ts::ReadFile(SessionFile(KeyOf(userCookie))).substr(0, 13), "SID joe:user\n");

    ts::RunResult get = Imex("act=get", userCookie);
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_TRUE(Contains(get.out, "System Import/Export Setting"));

    ts::RunResult denied = Imex("act=export&chkExSys=on", userCookie);
    EXPECT_EQ(denied.exitCode, 255);
    EXPECT_TRUE(Contains(denied.out, Message("en", "ERR_CGI_NOPRIV"))) << denied.out;

    ts::RunResult allowed = Imex("act=export&chkExSys=on", adminCookie);
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_TRUE(Contains(allowed.out, "url=/cgi-bin/admin/imex.cgi?act=get\"")) << allowed.out;
}

// With MaxIdleSec 60, a session idle past the limit is turned away with the expiry message and a
// link to the login page. The login page still answers the stale cookie, and a fresh login works.
TEST_F(SessMgrTest, ExpiredSessionSendsThePageBackToTheLogin)
{
    AddUser("joe", "user", "secret");
    ts::WriteFile(root.SessDir() + "param.conf", "MaxIdleSec 60\n");
    std::string cookie = LogIn("joe", "secret");
    // This first successful request shows the session was live before it was aged.
    ASSERT_EQ(Imex("act=get", cookie).exitCode, 0);
    // Moves the session file's time 61 seconds back, one second past the 60-second limit; this
    // test relies on the idle check going by that file time.
    ts::SetMtime(SessionFile(KeyOf(cookie)), -61);

    ts::RunResult r = Imex("act=get", cookie);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.out, Message("en", "ERR_CGI_SESS_EXPIRE"))) << r.out;
    EXPECT_TRUE(Contains(r.out, "/cgi-bin/admin/sessmgr.cgi?act=getlogin")) << r.out;

    ts::RunResult login = Sessmgr("act=getlogin", cookie);
    EXPECT_EQ(login.exitCode, 0) << login.err;
    EXPECT_TRUE(Contains(login.out, "<form method=\"post\""));
    EXPECT_TRUE(Contains(LogIn("joe", "secret"), "!joe!U!")) << "the user can log in again";
}

// When muntserv/acct.ldap exists, even empty, the cookie's profile path moves under accmgr_LDAP,
// and the import/export page accepts that path.
TEST_F(SessMgrTest, DirectoryAccountsGetTheirProfileUnderAccmgrLdap)
{
    AddUser("joe", "user", "secret");
    ts::WriteFile(root.Path("muntserv/acct.ldap"), "");
    std::string cookie = LogIn("joe", "secret");
    EXPECT_TRUE(Contains(cookie, "!joe!U!accmgr_LDAP/profile/joe/")) << cookie;
    EXPECT_EQ(Imex("act=get", cookie).exitCode, 0);
}

// Logging in again while sending an old session cookie removes that session's file and database
// line. Another user's session stays, so sess.db keeps ann's line first and the new line after it.
TEST_F(SessMgrTest, NewLoginReplacesTheBrowsersOldSession)
{
    AddUser("joe", "user", "secret");
    AddUser("ann", "user", "secret2");
    std::string other = LogIn("ann", "secret2");
    std::string first = LogIn("joe", "secret");
    ts::RunResult r = PostLogin("joe", "secret", first);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string second = CookieOf(SetCookieLine(r.out, "DOREZEZ"));
    EXPECT_FALSE(ts::Exists(SessionFile(KeyOf(first))));
    EXPECT_EQ(SessDbLines(), (std::vector<std::string>{KeyOf(other) + "\t1800", KeyOf(second) + "\t1800"}));
    EXPECT_EQ(Imex("act=get", other).exitCode, 0);
}

// The login form may also come as multipart/form-data. The password holds a blank, "&" and "=",
// which the multipart body carries without URL escaping.
TEST_F(SessMgrTest, MultipartLoginIsAcceptedToo)
{
    AddUser("joe", "user", "se cret&=");
    ts::CgiRequest req;
    req.method = "POST";
    req.contentType = "multipart/form-data; boundary=----loginboundary";
    req.body = ts::MultipartBody("----loginboundary", {{"act", "login"}, {"name", "joe"}, {"password", "se cret&="}});
    ts::RunResult r = root.RunCgi(sessmgrCgi, req);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string cookie = CookieOf(SetCookieLine(r.out, "DOREZEZ"));
    EXPECT_TRUE(Contains(cookie, "!joe!U!accmgr/profile/joe/")) << r.out;
    EXPECT_EQ(Imex("act=get", cookie).exitCode, 0);
}
