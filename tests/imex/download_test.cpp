/*
 * Checks act=download end to end. The type is matched without regard to case. The export file is
 * sent as a text/plain attachment named after today's local date, and the import backup gets the
 * same name with a "backup_" prefix. A missing file yields a fixed HTML error page, and an unknown
 * type yields a parameter error page. A client that stops reading makes the CGI report the write
 * failure and exit with 255.
 */
#include <ctime>

#include "tests/imex/imex_fixture.h"

namespace {

// Formats the local date as eight zero-padded digits, year then month then day. tm_year counts
// from 1900 and tm_mon from 0, hence the two additions.
std::string Today()
{
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char buf[32];
    snprintf(buf, sizeof buf, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

} // namespace

TEST_F(ImexTest, DownloadSendsTheFileAsADatedAttachment)
{
    // The content holds CR LF, a control byte and 0xff to prove the body is passed through byte
    // for byte. sizeof raw - 1 drops the terminating NUL.
    static const char raw[] = "Account\r\nbytes \x01\xff\n";
    std::string exported(raw, sizeof raw - 1), backup = "backup contents\n";
    ts::WriteFile(root.ImexDir() + "export.txt", exported);
    ts::WriteFile(root.ImexDir() + "import_backup.txt", backup);
    struct Case {
        std::string type, name, body;
    } cases[] = {
        {"Export", Today() + ".txt", exported},
        {"export", Today() + ".txt", exported},
        {"IMPORT", "backup_" + Today() + ".txt", backup},
    };
    for (const Case &c : cases) {
        ts::RunResult r = Get("act=download&type=" + c.type, userCookie);
        // ASSERT stops the test here, since comparing the body makes no sense after a failed run.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "Content-type: text/plain\r\nContent-Disposition: attachment; filename=\"" + c.name +
                             "\"\r\n\r\n" + c.body);
    }
    // An empty export file is still a successful download, with an empty body.
    ts::WriteFile(root.ImexDir() + "export.txt", "");
    ts::RunResult r = Get("act=download&type=export", adminCookie);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ts::SplitResponse(r.out).body, "");
}

TEST_F(ImexTest, DownloadOfAMissingFileGivesThePlainErrorPage)
{
    ts::RunResult r = Get("act=download&type=import", adminCookie);
    EXPECT_EQ(r.exitCode, 255);
    // Only the prefix is checked because the system's error text follows the ": ".
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: open file failed: " + root.ImexDir() + "import_backup.txt: "));
    EXPECT_EQ(r.out, "Pragma: no-cache\r\nContent-type: text/html; charset=UTF-8\r\n\r\n<html><head>\n"
                     "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
                     "<title>System Error !</title>\n</head><body>\n"
                     "<pre> System error, failed to show page </pre>\n</body></html>\n");
}

TEST_F(ImexTest, UnknownDownloadTypeGetsAParameterErrorPage)
{
    // An empty type counts as unknown and gets delay 4. A missing type, in entry_test, gets delay
    // 2 instead.
    for (const char *type : {"zip", ""}) {
        ts::RunResult r = Get(std::string("act=download&type=") + type, adminCookie);
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_TRUE(Contains(r.err, std::string("[cgi.imex] ERROR: unknown download type '") + type + "'\n"));
        EXPECT_TRUE(Contains(r.out, ErrPage("Bad parameter: type", 9004, 4))) << r.out;
    }
}

TEST_F(ImexTest, ADownloadWhoseClientGoesAwayEndsWithItsFailure)
{
    // Large enough that the output is still being written when the reader goes.
    ts::WriteFile(root.ImexDir() + "export.txt", std::string(4 * 1024 * 1024, 'x'));
    // Runs the CGI directly rather than through RunCgi, so the environment is built by hand and
    // stdout can be limited.
    ts::RunOptions opt;
    opt.cwd = root.AdminCgiDir();
    opt.env = {{"PATH", "/usr/bin:/bin"}, {"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "act=download&type=export"},
               {"REMOTE_ADDR", "127.0.0.1"}, {"HTTP_COOKIE", adminCookie}};
    opt.stdoutLimit = 1;
    ts::RunResult r = ts::Run({cgi}, opt);
    // 255 shows the CGI handled the failed write itself. 141 would be 128 plus SIGPIPE's signal
    // number 13.
    EXPECT_EQ(r.exitCode, 255) << "not killed by SIGPIPE (141)";
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: write out file failed: ")) << r.err;
}
