/*
 * Checks how imex.cgi reads its request before and around the action. act must be present,
 * non-empty and exactly one of the known lowercase words. Missing action parameters give "Bad
 * parameter" pages with code 9004. A user lacking a privilege is refused with code 9003 before any
 * call is recorded. A failed start-up writes only the standard error line, a debug configuration
 * turns on a trace log, and line breaks in request values are escaped so they cannot start new log
 * lines.
 */
#include "tests/imex/imex_fixture.h"

// "act=" fails like a missing act. Matching is case-sensitive, and a decoded trailing space is
// kept, not trimmed. Every case also logs the generic parse failure.
TEST_F(ImexTest, MissingOrInvalidActIsAParameterError)
{
    struct Case {
        std::string query, message;
    } cases[] = {
        {"", "[cgi.imex] ERROR: get act value failed\n"},
        {"act=", "[cgi.imex] ERROR: get act value failed\n"},
        {"act=Get", "[cgi.imex] ERROR: invalid action: Get\n"},
        {"act=get%20", "[cgi.imex] ERROR: invalid action: get \n"},
        {"act=delete", "[cgi.imex] ERROR: invalid action: delete\n"},
    };
    for (const Case &c : cases) {
        ts::RunResult r = Get(c.query, adminCookie);
        EXPECT_EQ(r.exitCode, 255) << c.query;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.query << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: fail to parse cgi parameter\n"));
        EXPECT_TRUE(Contains(r.out, ErrPage("Bad parameter: act", 9004, 4))) << r.out;
    }
}

TEST_F(ImexTest, ActionParametersAreChecked)
{
    ts::RunResult r = Get("act=download", adminCookie);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: lose download type\n"));
    EXPECT_TRUE(Contains(r.out, ErrPage("Bad parameter: type", 9004, 2))) << r.out;

    // The form names an action and an account field but carries no upFile part.
    r = Post({ts::MultipartPart("act", "import"), ts::MultipartPart("chkImAcc", "")}, adminCookie);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: get upload file failed\n"));
    EXPECT_TRUE(Contains(r.out, ErrPage("Bad parameter: upFile", 9004, 4))) << r.out;
}

TEST_F(ImexTest, UserWithoutThePrivilegeIsRefusedAndNothingRuns)
{
    // The privilege check refuses before any call is recorded, while the same cookie still reaches
    // act=get.
    ts::RunResult r = Get("act=export&chkExAcc=1", userCookie);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.out, "ERRPAGE|msg=No privilege|code=9003|delay=4|url=/cgi-bin/admin/sessmgr.cgi|"))
        << r.out;
    EXPECT_TRUE(Calls().empty());
    // The same user may look at the page.
    EXPECT_EQ(Get("act=get", userCookie).exitCode, 0);
}

TEST_F(ImexTest, StartUpFailuresWriteOnlyTheStandardErrorLine)
{
    // Without the configuration file, nothing at all is written to stdout and the only trace is
    // the error line on stderr.
    const std::string conf = root.Path("munthttp/cgi-bin/muntcgi.conf");
    ts::RemoveTree(conf);
    ts::RunResult r = Get("act=get", adminCookie);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: muntcgi init failed: confFile: " + conf + "\n")) << r.err;

    root.WriteConf();
    r = Get("act=get", "");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.out, "ERRPAGE|msg=Session expired|")) << r.out;
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: muntcgi init failed: confFile: " + conf + "\n"));
}

TEST_F(ImexTest, DebugLogTracesTheRequest)
{
    // "SystemMode enable" in this file turns on the trace log, written to debug/imex.cgi.log.0
    // with tab-separated fields. The act is logged in its numeric form, 1 for get.
    ts::WriteFile(root.Path("system.debug.cfg"), "SystemMode enable\n");
    ASSERT_EQ(Get("act=get", adminCookie).exitCode, 0);
    std::string log = ts::ReadFile(root.Path("debug/imex.cgi.log.0"));
    for (const char *text : {"\tBegin\n", "\tVersion\t0.0 0 (Build: ", "\t[main] _sys.login.name: admin\n",
                             "\t[main] imexForm.act: 1\n", "\t[ActGet] return: SUCCESS\n"})
        EXPECT_TRUE(Contains(log, text)) << text << "\n" << log;
    EXPECT_TRUE(Contains(log, "\tmain.cpp (")) << log;
}

TEST_F(ImexTest, ARequestValueCannotForgeLogLines)
{
    ts::WriteFile(root.Path("system.debug.cfg"), "SystemMode enable\n");
    // An "act" holding a line feed, a fake time stamp and a fake message.
    ts::RunResult r = Get("act=get%0a1%092024/01/01%2000:00:00%09main.cpp%20(1)%09%5Bmain%5D%20forged%0d%0a", adminCookie);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: invalid action: get\\n1\t2024/01/01 00:00:00\tmain.cpp (1)\t"
                                "[main] forged\\r\\n\n"))
        << r.err;
    for (const std::string &text : {r.err, ts::ReadFile(root.Path("debug/imex.cgi.log.0"))}) {
        size_t start = 0;
        for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
            std::string line = text.substr(start, lf - start);
            // The forged stamp stays inside the line that quotes it.
            EXPECT_NE(line.rfind("1\t2024/01/01", 0), 0u) << line;
            EXPECT_NE(line.rfind("[main] forged", 0), 0u) << line;
        }
    }
}
