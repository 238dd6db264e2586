// Runs the built imex.cgi in a scratch server root with fixture templates,
// a logged-in administrator and stand-in outside programs that record how
// they were called.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

class ImexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ts::WriteFrameworkFixtures(root);
        cgi = root.Install(IMEX_CGI_PATH, "munthttp/cgi-bin/admin/imex.cgi");
        adminCookie = ts::LoginCookie(root, "admin", "admin");
        userCookie = ts::LoginCookie(root, "joe", "user");
        StandInTools();
    }

    // bin/imex appends its arguments to calls.log (one line per call, each
    // argument in <>), prints validate.out for "validate", and writes a file
    // named by -f for "export". bin/muntctl records its arguments, copies the
    // command file to cmd.copy and prints muntctl.out.
    void StandInTools() const
    {
        WriteScript("bin/imex",
                    "d=$(dirname \"$0\")/..\n"
                    "for a in \"$@\"; do printf '<%s>' \"$a\"; done >> \"$d/calls.log\"; echo >> \"$d/calls.log\"\n"
                    "case \"$2\" in\n"
                    "  validate) cat \"$d/validate.out\" 2>/dev/null;;\n"
                    "  export) f=; prev=; for a in \"$@\"; do [ \"$prev\" = -f ] && f=$a; prev=$a; done;\n"
                    "          [ -n \"$f\" ] && echo exported > \"$f\" && echo \"$f\" >> \"$d/exported.log\";;\n"
                    "esac\nexit 0\n");
        WriteScript("bin/muntctl",
                    "d=$(dirname \"$0\")/..\n"
                    "for a in \"$0\" \"$@\"; do printf '<%s>' \"$a\"; done > \"$d/muntctl.args\"\n"
                    "cp \"$2\" \"$d/cmd.copy\"\n"
                    "if [ -f \"$d/muntctl.out\" ]; then cat \"$d/muntctl.out\"; else printf 'OK\\n'; fi\n");
        ts::WriteFile(root.Path("validate.out"), "Account\nIndex\nSystem\n");
    }

    void WriteScript(const std::string &rel, const std::string &body) const;

    ts::RunResult Get(const std::string &query, const std::string &cookie) const
    {
        ts::CgiRequest req;
        req.query = query;
        req.cookie = cookie;
        return root.RunCgi(cgi, req);
    }

    ts::RunResult Post(const std::vector<ts::MultipartPart> &parts, const std::string &cookie) const
    {
        ts::CgiRequest req;
        req.method = "POST";
        req.contentType = "multipart/form-data; boundary=----imexboundary";
        req.body = ts::MultipartBody("----imexboundary", parts);
        req.cookie = cookie;
        return root.RunCgi(cgi, req);
    }

    std::vector<std::string> Calls() const;

    ts::ServerRoot root;
    std::string cgi, adminCookie, userCookie;
};

using ts::Contains;

// The body of an error page rendered from the fixture template.
inline std::string ErrPage(const std::string &msg, int code, int delay)
{
    return "ERRPAGE|msg=" + msg + "|code=" + std::to_string(code) + "|delay=" + std::to_string(delay) +
           "|url=|redir=no|detail=|title=Error|";
}
