/*
 * Follows the driver's start-up: reading the configuration file, choosing where standard error
 * goes, the language and its message table, the error code table, the request body and the client
 * address list. Each test changes one input in the scratch root, through WriteConf overrides or by
 * writing and removing files, then checks exit code, page and standard error. Start-up failures
 * exit 255; several print a plain page, which QUIET silences, except when the standard error file
 * can't be opened.
 */
#include <ctime>

#include "tests/muntcgi/driver_fixture.h"

namespace {

enum { NO_LOGIN = 0x02, NO_IPCHECK = 0x20, QUIET = 0x40, SEARCH_IPLIST = 0x10 };

const char kTableFailPage[] = "<pre> [muntcgi] ERROR: failed to load message table </pre>\n";

} // namespace

TEST_F(FrameworkTest, ConfigurationFillsTheDirectories)
{
    ts::RunResult r = Drive({}, NO_LOGIN, "sys");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string &R = root.root();
    for (const std::string &line :
         {"muntDir=" + R, "adminDir=" + R + "admin/", "searchDir=" + R + "search/",
          "tmplDir=" + R + "admin/tmpl/default/", "stmplDir=" + R + "search/tmpl/default/",
          "tempDir=" + R + "admin/tmp/", "stempDir=" + R + "search/tmp/", "pageDir=" + R + "munthttp/htdocs/",
          std::string("cgiPrefix=/cgi-bin/"), std::string("muntServ=127.0.0.1:7788"), std::string("otherHttpServ=0")})
        EXPECT_TRUE(Contains(r.out, line + "\n")) << line << "\n" << r.out;
}

TEST_F(FrameworkTest, ConfigurationErrorsNameTheKey)
{
    const std::string conf = root.Path("munthttp/cgi-bin/muntcgi.conf");
    struct Case {
        std::map<std::string, std::string> overrides;
        std::string message;
    } cases[] = {
        {{{"PageDir", "<absent>"}}, "[muntcgi] ERROR: lose 'PageDir' setting in: " + conf + "\n"},
        {{{"MUNTDir", "<absent>"}}, "[muntcgi] ERROR: lose 'MUNTDir' setting in: " + conf + "\n"},
        {{{"DefTmpl", std::string(21, 'x')}},
         "[muntcgi] ERROR: invalid value of 'DefTmpl': " + std::string(21, 'x') + "\n"},
        {{{"CGIPrefix", std::string(1024, 'c')}},
         "[muntcgi] ERROR: invalid value of 'CGIPrefix': " + std::string(1024, 'c') + "\n"},
        {{{"MUNTDir", "/no/such/root"}}, "[muntcgi] ERROR: can't GenFullPath of 'MUNTDir': /no/such/root\n"},
        // A root without admin/: the message has no line end of its own, as
        // operators know it, so the next one follows on its line.
        {{{"MUNTDir", root.Path("munthttp")}}, "[muntcgi] ERROR: can't GenFullPath of 'tempDir'DRIVER: load failed\n"},
    };
    for (const Case &c : cases) {
        // Configuration errors stop start-up before any page: the output stays empty whatever the
        // key.
        root.WriteConf(c.overrides);
        ts::RunResult r = Drive({}, NO_LOGIN, "sys");
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(FrameworkTest, InitLoadsTheConfigurationWhenTheCallerDidNot)
{
    // With DRIVER_NOLOAD the driver skips its own loading, so these directories come from init
    // loading the file itself.
    ts::RunResult r = Drive({}, NO_LOGIN, "sys", /*noLoad=*/true);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "muntDir=" + root.root() + "\n"));
}

TEST_F(FrameworkTest, OtherHttpServYesSendsStandardErrorToADatedFile)
{
    // The word is accepted in either case, while "1" below counts as off.
    for (const char *value : {"yes", "Yes"}) {
        root.WriteConf({{"OtherHttpServ", value}});
        ts::RunResult r = Drive({}, NO_LOGIN, "sys");
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_TRUE(Contains(r.out, "otherHttpServ=1"));
    }
    // The language cookie is missing, which start-up reports on standard error.
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char name[64];
    // The file is named by local month and day, two digits each, e.g. stderr.log.0307 on 7 March.
    snprintf(name, sizeof name, "stderr.log.%02d%02d", t.tm_mon + 1, t.tm_mday);
    std::string log = ts::ReadFile(root.Path("munthttp/logs/") + name);
    EXPECT_TRUE(Contains(log, "[muntcgi] ERROR: fail to get 'DEVUZUZI' cookie\n")) << log;

    root.WriteConf({{"OtherHttpServ", "1"}});
    ts::RunResult r = Drive({}, NO_LOGIN, "sys");
    EXPECT_TRUE(Contains(r.out, "otherHttpServ=0"));
}

TEST_F(FrameworkTest, UnwritableStandardErrorFileEndsWithThePlainPageEvenWhenQuiet)
{
    root.WriteConf({{"OtherHttpServ", "Yes"}});
    // Removing the logs directory makes the dated file impossible to open.
    ts::RemoveTree(root.Path("munthttp/logs"));
    ts::RunResult r = Drive({}, NO_LOGIN | QUIET, "sys");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: fail to open log file: " + root.root() + "munthttp/logs/"));
    EXPECT_TRUE(Contains(r.out, "<pre> [muntcgi] ERROR: fail to open log file </pre>\n"));
}

TEST_F(FrameworkTest, LanguageComesFromAValidPreferenceCookie)
{
    struct Case {
        std::string cookie, lang, uiLang;
    } cases[] = {
        {"DEVUZUZI=cht:db1:score:down:10:5:", "cht", "cht"},
        {"DEVUZUZI=en:", "en", "en"},
        {"DEVUZUZI=CHT:x", "en", ""},     // case matters
        {"DEVUZUZI=de:x", "en", ""},      // not one of the four
        {"DEVUZUZI=cht", "en", ""},       // no ':' at all
        {"XDEVUZUZI=cht:x", "en", ""},    // another cookie's name
    };
    for (const Case &c : cases) {
        ts::CgiRequest req;
        req.cookie = c.cookie;
        ts::RunResult r = Drive(req, NO_LOGIN, "sys");
        ASSERT_EQ(r.exitCode, 0) << c.cookie << r.err;
        EXPECT_TRUE(Contains(r.out, "lang=" + c.lang + " uiLang=" + c.uiLang + " ")) << c.cookie << "\n" << r.out;
    }
}

TEST_F(FrameworkTest, ChosenLanguageSelectsItsMessageTable)
{
    ts::CgiRequest req;
    req.cookie = "DEVUZUZI=cht:";
    // The message comes from msgtab_cht.txt, whose fixture text starts with "CHT".
    ts::RunResult r = Drive(req, NO_LOGIN, "err|0|4|-|-|ERR_CGI_PARAM|act");
    EXPECT_TRUE(Contains(r.out, "msg=CHT Bad parameter: act|")) << r.out;
}

TEST_F(FrameworkTest, MissingMessageTableEndsWithThePlainPageUnlessQuiet)
{
    // The jp cookie makes start-up load msgtab_jp.txt from the template directory, which is now
    // missing.
    ts::RemoveTree(root.TmplDir() + "msgtab_jp.txt");
    ts::CgiRequest req;
    req.cookie = "DEVUZUZI=jp:";
    ts::RunResult r = Drive(req, NO_LOGIN, "sys");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: init message table faild: '" + root.TmplDir() + "msgtab_jp.txt'\n"));
    EXPECT_TRUE(Contains(r.out, kTableFailPage));

    r = Drive(req, NO_LOGIN | QUIET, "sys");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "");
}

TEST_F(FrameworkTest, MissingErrorCodeTableEndsWithThePlainPage)
{
    ts::RemoveTree(root.TmplDir() + "errcodetab.txt");
    ts::RunResult r = Drive({}, NO_LOGIN, "sys");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: init error table faild: '" + root.TmplDir() + "errcodetab.txt'\n"));
    EXPECT_TRUE(Contains(r.out, "<pre> system error: fail to initialize error table\n </pre>\n"));
}

TEST_F(FrameworkTest, BrokenRequestBodyFailsWithoutAPage)
{
    ts::CgiRequest req;
    req.method = "POST";
    req.contentType = "multipart/form-data; boundary=x";
    req.body = "no line end in this body";
    ts::RunResult r = Drive(req, NO_LOGIN, "sys");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: CGILib initialize failed\n"));
    EXPECT_EQ(r.out, "");
}

TEST_F(FrameworkTest, LoopbackAndNoIpCheckAreGrantedWithoutAList)
{
    // The list names loopback, the default client address here, so it passes; NO_IPCHECK lets
    // another address in without a list.
    ts::WriteFile(root.Path("admin/iplist"), "1d\n127.0.0.1\n");
    ts::RunResult r = Drive({}, NO_LOGIN, "sys");
    EXPECT_EQ(r.exitCode, 0) << r.err;

    ts::CgiRequest req;
    req.remoteAddr = "10.9.8.7";
    r = Drive(req, NO_LOGIN | NO_IPCHECK, "sys");
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(FrameworkTest, RefusedClientGetsTheNoAccessPageWithItsAddress)
{
    ts::CgiRequest req;
    req.remoteAddr = "10.9.8.7";
    ts::RunResult r = Drive(req, NO_LOGIN, "sys");
    EXPECT_EQ(r.exitCode, 255);
    ts::CgiResponse resp = ts::SplitResponse(r.out);
    EXPECT_EQ(resp.headers, "Pragma: no-cache\r\nContent-type: text/html; charset=UTF-8\r\n");
    EXPECT_TRUE(Contains(resp.body, "msg=No access from 10.9.8.7|code=9001|delay=4|url=|redir=no|")) << r.out;
    // The missing list was created with its default content.
    EXPECT_EQ(ts::ReadFile(root.Path("admin/iplist")), "1a\n# enter IP list here\n# ex: 192.168.1.*\n127.0.0.1");

    r = Drive(req, NO_LOGIN | QUIET, "sys");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "");
}

TEST_F(FrameworkTest, SwitchedOffListGrantsEveryClient)
{
    // A list starting with "0a" is switched off and lets any address in.
    ts::WriteFile(root.Path("admin/iplist"), "0a\n");
    ts::CgiRequest req;
    req.remoteAddr = "10.9.8.7";
    EXPECT_EQ(Drive(req, NO_LOGIN, "sys").exitCode, 0);
}

TEST_F(FrameworkTest, SearchListStartsAsACopyOfTheAdministrationList)
{
    ts::WriteFile(root.Path("admin/iplist"), "1a\n10.9.8.*\n");
    ts::CgiRequest req;
    req.remoteAddr = "10.9.8.7";
    EXPECT_EQ(Drive(req, NO_LOGIN | SEARCH_IPLIST, "sys").exitCode, 0);
    EXPECT_EQ(ts::ReadFile(root.Path("admin/iplist.search")), "1a\n10.9.8.*\n");
    // Later changes of the administration list do not reach it.
    ts::WriteFile(root.Path("admin/iplist"), "1a\n127.0.0.1\n");
    EXPECT_EQ(Drive(req, NO_LOGIN | SEARCH_IPLIST, "sys").exitCode, 0);
    // Without SEARCH_IPLIST the changed administration list is used and now refuses the client.
    EXPECT_EQ(Drive(req, NO_LOGIN, "sys").exitCode, 255);
}
