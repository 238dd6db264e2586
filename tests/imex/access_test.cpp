// Who reaches the page: the IP access list and the login gate, seen through
// imex.cgi as a browser sees them.
#include "tests/imex/imex_fixture.h"

namespace {

const char kDefaultList[] = "1a\n# enter IP list here\n# ex: 192.168.1.*\n127.0.0.1";

// Builds the session file path from the cookie key: the first character of the key picks a
// subdirectory, so key "k42" gives SessDir() + "sessfile/k/k42".
std::string SessionFile(const ts::ServerRoot &root, const std::string &key)
{
    return root.SessDir() + "sessfile/" + key.substr(0, 1) + "/" + key;
}

} // namespace

TEST_F(ImexTest, IpListDecidesWhoGetsThePage)
{
    struct Case {
        std::string list; // "" = no file
        std::string addr;
        bool granted;
    } cases[] = {
        {"", "127.0.0.1", true},
        {"", "10.0.0.1", false},
        {"1d\n127.0.0.1\n", "127.0.0.1", true}, // loopback is never refused
        {"1a\n127.0.0.1\n", "127.0.0.10", false},
        {"1a\n192.168.1.*\n10.0.0.?\n", "192.168.1.77", true},
        {"1a\n192.168.1.*\n10.0.0.?\n", "192.168.10.3", false},
        {"1a\n192.168.1.*\n10.0.0.?\n", "10.0.0.5", true},
        {"1a\n192.168.1.*\n10.0.0.?\n", "10.0.0.15", false},
        {"1d\n10.0.0.*\n", "10.0.0.9", false},
        {"1d\n10.0.0.*\n", "10.1.0.9", true},
        {"0a\n", "10.1.0.9", true},
        {"0d\n10.1.0.9\n", "10.1.0.9", true},
        {"1a\n", "10.1.0.9", false},
        {"1d\n", "10.1.0.9", true},
        // A blank line, even at the end, is no entry and locks nobody out.
        {"1a\n\n10.1.0.9\n\n", "10.1.0.9", true},
        {"1a\n1.1.1.1\n2.2.2.2\n3.3.3.3\n4.4.4.4\n5.5.5.5\n# note\n6.6.6.6\n7.7.7.7\n8.8.8.8\n9.9.9.9\n"
         "10.10.10.10\n10.1.0.9\n",
         "10.1.0.9", false}, // the eleventh entry is ignored
        {"1a\n1.1.1.1\n2.2.2.2\n3.3.3.3\n4.4.4.4\n5.5.5.5\n# note\n6.6.6.6\n7.7.7.7\n8.8.8.8\n9.9.9.9\n"
         "10.10.10.10\n",
         "10.10.10.10", true},
        // Cut at 44 characters, the entry loses the "x" that would refuse the address.
        {"1a\n10.1.0.9" + std::string(36, '*') + "x\n", "10.1.0.9", true},
    };
    // Removing the list first keeps one case's file from leaking into the next. With no file at
    // all, only loopback is admitted.
    for (const Case &c : cases) {
        ts::RemoveTree(root.Path("admin/iplist"));
        if (!c.list.empty())
            ts::WriteFile(root.Path("admin/iplist"), c.list);
        ts::CgiRequest req;
        req.query = "act=get";
        req.cookie = adminCookie;
        req.remoteAddr = c.addr;
        ts::RunResult r = root.RunCgi(cgi, req);
        // A refusal ends with exit code 255. The list and the address are printed so a failing
        // case can be found in the table.
        EXPECT_EQ(r.exitCode, c.granted ? 0 : 255) << c.list << " / " << c.addr << "\n" << r.err;
        // The refusal page quotes the client address, with code 9001 and a delay of 4.
        if (!c.granted)
            EXPECT_TRUE(Contains(r.out, ErrPage("No access from " + c.addr, 9001, 4))) << r.out;
        else
            EXPECT_TRUE(Contains(r.out, "GETPAGE|")) << r.out;
    }
}

TEST_F(ImexTest, BrokenIpListFallsBackToTheDefault)
{
    // "1a" without a line feed counts as broken, while "1a\n" in the table above is a valid, empty
    // allow list.
    for (const char *bad : {"1x\n10.1.0.9\n", "1a 10.1.0.9\n", "1a"}) {
        ts::WriteFile(root.Path("admin/iplist"), bad);
        ts::CgiRequest req;
        req.query = "act=get";
        req.cookie = adminCookie;
        req.remoteAddr = "10.1.0.9";
        ts::RunResult r = root.RunCgi(cgi, req);
        EXPECT_EQ(r.exitCode, 255) << bad;
        EXPECT_TRUE(Contains(r.err, "[cgiipmgr] ERROR: fail to load ip list, using default\n")) << r.err;
        EXPECT_EQ(ts::ReadFile(root.Path("admin/iplist")), kDefaultList);
    }
}

TEST_F(ImexTest, GateSendsRequestsWithoutALiveSessionToTheLoginPage)
{
    const std::string expired = "ERRPAGE|msg=Session expired|code=9002|delay=4|"
                                "url=/cgi-bin/admin/sessmgr.cgi?act=getlogin|redir=yes|";
    EXPECT_TRUE(Contains(Get("act=get", "").out, expired));

    // A session file whose mtime is set back 600 seconds is refused, while one set back 590
    // seconds still passes, so the limit lies between the two.
    std::string stale = ts::LoginCookie(root, "stale", "admin", 600);
    ts::SetMtime(SessionFile(root, ts::CookieKey(stale)), -600);
    ts::RunResult r = Get("act=get", stale);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.out, expired));

    std::string fresh = ts::LoginCookie(root, "fresh", "admin", 600);
    ts::SetMtime(SessionFile(root, ts::CookieKey(fresh)), -590);
    EXPECT_EQ(Get("act=get", fresh).exitCode, 0);
}

TEST_F(ImexTest, GateRefusesAnotherUsersLocationAndFollowsTheSession)
{
    std::string cookie = ts::LoginCookie(root, "joe", "user");
    std::string foreign = cookie;
    // Only the location inside the cookie changes; 12 is the length of "profile/joe/". The gate
    // answers with a redirect to logout.
    foreign.replace(foreign.find("profile/joe/"), 12, "profile/ann/");
    ts::RunResult r = Get("act=get", foreign);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(ts::SplitResponse(r.out).body,
              "REDIR|msg=|delay=0|url=/cgi-bin/admin/sessmgr.cgi?act=logout|title=Success\n");

    // The session, not the cookie, says who the user is and what they may do.
    std::string admin = cookie;
    // Rewriting the privilege mark in the cookie gains nothing. Export is still refused and
    // Calls() records nothing.
    admin.replace(admin.find("!U!"), 3, "!A!");
    r = Get("act=export", admin);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.out, "msg=No privilege|")) << r.out;
    EXPECT_TRUE(Calls().empty());

    // Once the session file names ann as admin, the page reports ann. The mismatch with the
    // cookie's login name is only logged as a warning.
    ts::WriteFile(SessionFile(root, ts::CookieKey(cookie)), "SID ann:admin\nATTR x\n");
    r = Get("act=get", cookie);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Contains(r.out, "|user=ann|priv=admin|")) << r.out;
    EXPECT_TRUE(Contains(r.err, "[muntcgi] WARN: login name doesn't match session: joe\n"));
}
