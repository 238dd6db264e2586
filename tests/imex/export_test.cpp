/*
 * Runs imex.cgi's export action as the administrator, with the scripted bin/imex in place. It
 * checks the redirect body, the command line the CGI logs, the argument list the tool records, and
 * the scratch backup file that the tool writes and the CGI then deletes. It also checks what
 * happens when bin/imex is gone: exit 255, the export error page and no scratch file left behind.
 * A last test shows that a command line too long for the CGI is cut at 1023 characters.
 */
#include <cstdlib>

#include "tests/imex/imex_fixture.h"

namespace {

// The body of the success page, which sends the browser back to the status page (act=get).
const char kRedirect[] = "REDIR|msg=|delay=0|url=/cgi-bin/admin/imex.cgi?act=get|title=Success\n";

} // namespace

TEST_F(ImexTest, ExportRunsTheToolWithTheSelectedPartsInOrder)
{
    // The part options always come out in the order Account, Index, System, whatever order the
    // query uses. A checkbox that is present with an empty value (chkExIdx=) still selects its
    // part.
    struct Case {
        std::string query, options;
    } cases[] = {
        {"act=export", ""},
        {"act=export&chkExSys=on&chkExAcc=on&chkExIdx=", " -p Account -p Index -p System"},
        {"act=export&chkExIdx=", " -p Index"},
    };
    for (const Case &c : cases) {
        // The tool script appends to calls.log and exported.log. Each case therefore starts
        // without them, so Calls() and the scratch path see only this case's run.
        ts::RemoveTree(root.Path("calls.log"));
        ts::RemoveTree(root.Path("exported.log"));
        ts::RunResult r = Get(c.query, adminCookie);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ts::SplitResponse(r.out).body, kRedirect);

        std::string scratch = ts::ReadFile(root.Path("exported.log"));
        ASSERT_FALSE(scratch.empty());
        // exported.log holds the -f path and the newline that echo added. Dropping the newline
        // leaves the bare path, of the form <imexdir>import_backup.txt.<suffix>.
        scratch.pop_back();
        EXPECT_EQ(scratch.rfind(root.ImexDir() + "import_backup.txt.", 0), 0u) << scratch;
        EXPECT_FALSE(ts::Exists(scratch)) << "the scratch file is removed";

        const std::string &R = root.root();
        std::string key = ts::CookieKey(adminCookie);
        // Arguments are joined with two spaces, and each option string starts with its own space.
        // That is why three spaces follow "export".
        std::string line = "\"" + R + "bin/imex\" \"" + R + "admin/imex\"  export   -d  \"" + R + "\"  -k  " + key +
                           "  -f  \"" + scratch + "\"" + c.options;
        // Told twice, as operators know it: before the part options and with them.
        std::string before = line.substr(0, line.size() - c.options.size());
        EXPECT_TRUE(Contains(r.err, "[cgi.imex] DEBUG: cmd is '" + before + "'\n[cgi.imex] DEBUG: cmd is '" + line +
                                        "'\n"))
            << r.err;
        std::string args = "<" + R + "admin/imex><export><-d><" + R + "><-k><" + key + "><-f><" + scratch + ">";
        // Rebuilds the tool's recorded argv in the same fixed part order, with one <-p><Name> pair
        // for each selected part.
        for (const char *part : {"Account", "Index", "System"})
            if (Contains(c.options, part))
                args += std::string("<-p><") + part + ">";
        ASSERT_EQ(Calls().size(), 1u);
        EXPECT_EQ(Calls()[0], args);
    }
}

TEST_F(ImexTest, MissingToolEndsWithTheExportErrorPage)
{
    // Without the executable, no process can be created for the export command.
    ts::RemoveTree(root.Path("bin/imex"));
    ts::RunResult r = Get("act=export&chkExAcc=1", adminCookie);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.err, "[execmd] ERROR: create process failed: \"" + root.root() + "bin/imex\"")) << r.err;
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: fail to execute command: ")) << r.err;
    EXPECT_TRUE(Contains(r.out, ErrPage("Export failed", 9008, 4))) << r.out;
    for (const std::string &name : ts::ListDir(root.ImexDir()))
        EXPECT_EQ(name.rfind("import_backup.txt.", 0), std::string::npos) << name;
}

TEST_F(ImexTest, OverlongCommandLineIsCutAt1023Characters)
{
    // A server root deep enough that four copies of it overflow the line.
    ts::TempDir deep("imexdeep");
    std::string dir = deep.path() + std::string(200, 'd') + "/";
    ts::MakeDirs(dir);
    // TMPDIR points at the deep directory only while longRoot is built. It is then put back so
    // that later fixtures are created as usual.
    std::string saved = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", dir.c_str(), 1);
    {
        ts::ServerRoot longRoot;
        if (saved.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", saved.c_str(), 1);
        ts::WriteFrameworkFixtures(longRoot);
        std::string prog = longRoot.Install(IMEX_CGI_PATH, "munthttp/cgi-bin/admin/imex.cgi");
        ts::CgiRequest req;
        req.query = "act=export&chkExAcc=1&chkExIdx=1&chkExSys=1";
        req.cookie = ts::LoginCookie(longRoot, "admin", "admin");
        ts::RunResult r = longRoot.RunCgi(prog, req);
        // rfind picks the last debug line, which is the one that includes the part options.
        size_t at = r.err.rfind("[cgi.imex] DEBUG: cmd is '");
        ASSERT_NE(at, std::string::npos) << r.err;
        // 26 is the length of the prefix "[cgi.imex] DEBUG: cmd is '".
        size_t start = at + 26, end = r.err.find("'\n", start);
        EXPECT_EQ(end - start, 1023u) << r.err.substr(start, end - start);
        // With all three parts selected, -p System comes last, so it is the option lost to the
        // cut.
        EXPECT_FALSE(Contains(r.err.substr(start, end - start), "-p System"));
    }
    if (saved.empty())
        unsetenv("TMPDIR");
}
