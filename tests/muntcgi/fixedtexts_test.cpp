// Texts of the framework that read like slips ("faild", "peth", "do't", a
// page text with a line end of its own, traces that name another function)
// are the ones operators and other programs know: each row pins one, byte
// for byte, through the driver, so that a well-meant fix fails here.
#include <sys/stat.h>

#include <functional>

#include "tests/muntcgi/driver_fixture.h"

namespace {

enum { NO_LOGIN = 0x02, SESS_OPTIONAL = 0x04 };

void Script(const std::string &path, const std::string &body)
{
    ts::WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// Runs program (the driver, or a wrapper around it) with the driver's flags and action.
ts::RunResult RunDriver(const ts::ServerRoot &root, const std::string &program, ts::CgiRequest req, int flags,
                        const std::string &action)
{
    req.extraEnv["DRIVER_FLAGS"] = std::to_string(flags);
    req.extraEnv["DRIVER_ACTION"] = action;
    return root.RunCgi(program, req);
}

} // namespace

TEST_F(FrameworkTest, FixedTextsThatLookLikeSlipsAreWrittenAsTheyAre)
{
    const std::string T = root.TmplDir();
    const std::string cookie = ts::LoginCookie(root, "admin", "admin");
    enum Where { kErr, kOut, kLog };
    struct Case {
        const char *kept; // what a well-meant fix would change
        std::function<void(ts::CgiRequest *)> arrange;
        int flags;
        std::string action;
        Where where;
        std::string text; // a whole line of standard error, a piece of the page, or a trace's text
        bool fullOutput = false; // standard output is a full device
    } cases[] = {
        {"a page text with a line end of its own",
         [this](ts::CgiRequest *req) {
             ts::MakeDirs(root.Path("admin/iplist")); // a list that can be neither read nor made
             req->remoteAddr = "10.9.8.7";
         },
         NO_LOGIN, "sys", kOut, "<pre> system error: fail to verify ip list\n </pre>\n"},
        {"faild, no blank after \"ERROR:\"",
         [this](ts::CgiRequest *req) {
             ts::RemoveTree(root.TmplDir() + "msgtab_jp.txt");
             req->cookie = "DEVUZUZI=jp:";
         },
         NO_LOGIN, "sys", kLog, "ERROR:init message table faild: '" + T + "msgtab_jp.txt'"},
        {"faild", [this](ts::CgiRequest *) { ts::RemoveTree(root.TmplDir() + "errcodetab.txt"); }, NO_LOGIN, "sys",
         kLog, "ERROR: init error table faild: '" + T + "errcodetab.txt'"},
        {"sesskey", [cookie](ts::CgiRequest *req) { req->cookie = cookie; }, 0, "sys", kLog,
         "_sys.login.sesskey " + ts::CookieKey(cookie)},
        {"do't", [](ts::CgiRequest *) {}, SESS_OPTIONAL, "sys", kLog, "This CGI do't check session"},
        {"peth", [](ts::CgiRequest *) {}, NO_LOGIN, "tmpldir|/no/such/dir/&&redir|0|/x|-|-", kOut,
         "<pre> gen redir file peth failed </pre>\n"},
        {"the HTML template named for an XML page", [](ts::CgiRequest *) {}, NO_LOGIN,
         "tmpldir|/no/such/dir/&&err|1|4|-|-|ERR_CGI_PARAM|x", kErr,
         "[muntcgi] ERROR: can't GenFullPath of 'muntcgi_err.tmpl'\n"},
        {"faild",
         [this](ts::CgiRequest *) {
             ts::WriteFile(root.TmplDir() + "muntcgi_err.tmpl", "$if_muntcgi_redir_url never closed\n");
         },
         NO_LOGIN, "err|0|4|-|-|ERR_CGI_PARAM|x", kErr,
         "[muntcgi] ERROR: tmpl exec faild: '" + T + "muntcgi_err.tmpl'\n"},
        {"faild",
         [this](ts::CgiRequest *) {
             ts::WriteFile(root.TmplDir() + "muntcgi_redir.tmpl", std::string(64 * 1024, 'x') + "$muntcgi_redir_url\n");
         },
         NO_LOGIN, "redir|0|/x|-|-", kErr, "[muntcgi] ERROR: tmpl exec faild: '" + T + "muntcgi_redir.tmpl'\n", true},
        {"the Windows entry named for a given name", [](ts::CgiRequest *) {}, NO_LOGIN, "sesskeynull", kErr,
         "[muntcgi] ERROR: MUNTCGIGetWinAuthSessKey args is null\n"},
        {"the Windows entry named for a given name", [](ts::CgiRequest *) {}, NO_LOGIN, "ssologin|1|bob", kErr,
         "[muntcgi] ERROR: MUNTCGIGetWinAuthSessKey failed\n"},
    };
    for (const Case &c : cases) {
        ts::WriteFrameworkFixtures(root);
        ts::WriteFile(root.Path("system.debug.cfg"), "muntcgi_driver y\n");
        ts::RemoveTree(root.Path("debug"));
        ts::RemoveTree(root.Path("admin/iplist"));
        ts::CgiRequest req;
        c.arrange(&req);
        std::string program = driver;
        if (c.fullOutput) {
            program = root.AdminCgiDir() + "full_driver";
            Script(program, "exec ./muntcgi_driver > /dev/full\n");
        }
        ts::RunResult r = RunDriver(root, program, req, c.flags, c.action);
        if (c.where == kErr) {
            EXPECT_TRUE(Contains("\n" + r.err, "\n" + c.text)) << c.kept << "\n" << c.text << "---\n" << r.err;
        } else if (c.where == kOut) {
            EXPECT_TRUE(Contains(r.out, c.text)) << c.kept << "\n" << c.text << "---\n" << r.out;
        } else {
            std::string log = ts::ReadFile(root.Path("debug/muntcgi_driver.log.0"));
            EXPECT_TRUE(Contains(log, "\t" + c.text + "\n")) << c.kept << "\n" << c.text << "\n---\n" << log;
        }
    }
}

// A session made for a given name is traced with the Windows entry's name
// for its key and its success, as operators' log filters know it.
TEST_F(FrameworkTest, SessionForAGivenNameIsTracedUnderTheWindowsEntrysName)
{
    ts::WriteFile(root.Path("system.debug.cfg"), "muntcgi_driver y\n");
    ts::WriteFile(root.Path("muntserv/sessmgr/param.conf"), "MaxIdleSec 600\n");
    Script(root.Path("bin/accmgr"), "printf 'UserDescp Bob\\nUserLoc bob/\\nUserAttr user\\nUserGroup staff\\n'\n");
    Script(root.Path("bin/muntctl"), "printf 'OK\\n'\n");
    ts::RunResult r = RunDriver(root, driver, {}, NO_LOGIN, "ssologin|1|bob");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    size_t at = r.out.find("Set-Cookie: DOREZEZ=");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string key = r.out.substr(at + 20, 32);
    EXPECT_TRUE(Contains(r.out, "Set-Cookie: DOREZEZ=" + key + "!bob!U!accmgr/profile/bob/; Path=/\r\n")) << r.out;
    std::string log = ts::ReadFile(root.Path("debug/muntcgi_driver.log.0"));
    for (const std::string &trace : {std::string("[MUNTCGIGetSessKey] Enter"),
                                     "[MUNTCGIGetSessKey] workDir: " + root.SessDir(),
                                     "[MUNTCGIGetWinAuthSessKey] key: " + key,
                                     std::string("[MUNTCGIGetWinAuthSessKey] return: SUCCESS")})
        EXPECT_TRUE(Contains(log, "\t" + trace + "\n")) << trace << "\n---\n" << log;
    EXPECT_FALSE(Contains(log, "[MUNTCGIGetWinAuthSessKey] Enter")) << log;
}
