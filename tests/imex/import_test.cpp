/*
 * Drives imex.cgi's import action as the administrator, through multipart POSTs. A successful
 * import stores the upload as import.txt with mode 0600 and runs bin/imex validate on it. It then
 * checks that the validation output names each selected part and exports a backup to
 * import_backup.txt. Last, it writes a cmd.txt.<pid> request, hands it to bin/muntctl and deletes
 * it. The other tests each break one step and check the error page, the exit status and which
 * files remain. A final test bounds peak memory for a 10 MiB upload.
 */
#include <sys/stat.h>

#include "tests/imex/imex_fixture.h"

namespace {

const char kRedirect[] = "REDIR|msg=|delay=0|url=/cgi-bin/admin/imex.cgi?act=get|title=Success\n";

// The form puts act first, then each named checkbox with the value "on", then the file as upFile
// named settings.txt.
std::vector<ts::MultipartPart> ImportForm(const std::string &content, std::vector<std::string> parts)
{
    std::vector<ts::MultipartPart> form = {ts::MultipartPart("act", "import")};
    for (const std::string &p : parts)
        form.emplace_back(p, "on");
    form.push_back(ts::MultipartPart::File("upFile", "settings.txt", content));
    return form;
}

} // namespace

TEST_F(ImexTest, ImportStoresValidatesBacksUpAndSendsTheRequest)
{
    // CR LF, an embedded NUL and bytes above 0x7f check that the upload is stored byte for byte.
    // sizeof raw - 1 drops only the literal's final NUL and keeps the embedded one.
    static const char raw[] = "line one\r\nNUL\0byte \xff\xfe\x80 end";
    std::string content(raw, sizeof raw - 1);
    ts::RunResult r = Post(ImportForm(content, {"chkImSys", "chkImAcc"}), adminCookie);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(ts::SplitResponse(r.out).body, kRedirect);
    const std::string &R = root.root();
    std::string importFile = R + "admin/imex/import.txt", backup = R + "admin/imex/import_backup.txt";
    EXPECT_EQ(ts::ReadFile(importFile), content);
    // The upload holds password hashes: the server's account alone reads it.
    struct stat st;
    ASSERT_EQ(stat(importFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string key = ts::CookieKey(adminCookie);
    std::vector<std::string> calls = Calls();
    // Validate runs first on the stored upload. An export without -p options then writes the
    // backup.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "<" + R + "admin/imex><validate><-f><" + importFile + ">");
    EXPECT_EQ(calls[1], "<" + R + "admin/imex><export><-d><" + R + "><-k><" + key + "><-f><" + backup + ">");
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] DEBUG: cmd is '\"" + R + "bin/imex\" \"" + R +
                                    "admin/imex\"  validate   -f  \"" + importFile + "\"'\n"))
        << r.err;
    EXPECT_EQ(ts::ReadFile(backup), "exported\n");

    int pid = 0;
    std::string args = ts::ReadFile(root.Path("muntctl.args"));
    size_t at = args.find("cmd.txt.");
    ASSERT_NE(at, std::string::npos) << args;
    // 8 is the length of "cmd.txt.", so stoi reads the process id that follows it in the request
    // file's name.
    pid = std::stoi(args.substr(at + 8));
    std::string cmdFile = R + "admin/imex/cmd.txt." + std::to_string(pid);
    EXPECT_EQ(args, "<" + R + "bin/muntctl><127.0.0.1:7788><" + cmdFile + ">");
    // Parts are listed as Account,System, even though the form sent chkImSys before chkImAcc.
    EXPECT_EQ(ts::ReadFile(root.Path("cmd.copy")), "SessKey " + key + "\nReqType ImportSys\nImexDir " + R +
                                                       "admin/imex\nRootDir " + R + "\nImportFile " + importFile +
                                                       "\nPart Account,System\n");
    // The request file is deleted once the control program has answered.
    EXPECT_FALSE(ts::Exists(cmdFile));
}

TEST_F(ImexTest, ImportWithoutPartsSendsAnEmptyPartLine)
{
    // With no part selected, nothing needs to appear in the validation output. An empty upload
    // therefore passes, and the Part line is left empty.
    ts::WriteFile(root.Path("validate.out"), "nothing useful\n");
    ts::RunResult r = Post(ImportForm("", {}), adminCookie);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ts::ReadFile(root.ImexDir() + "import.txt"), "");
    EXPECT_TRUE(Contains(ts::ReadFile(root.Path("cmd.copy")), "\nPart \n"));
}

TEST_F(ImexTest, ValidationOutputMustNameEverySelectedPart)
{
    // The rows show these matching rules. Matching is case-sensitive ("account" fails). A part
    // name inside a longer line counts ("ReIndexed" passes for Index). A last line without a
    // newline still counts. A name that follows 1030 other characters on one line is not found.
    struct Case {
        std::string output;
        std::vector<std::string> parts;
        bool accepted;
        std::string trace;
    } cases[] = {
        {"Account\nSystem\n", {"chkImAcc", "chkImIdx"}, false, "fail to find 'Index' when fDoIdx is TRUE"},
        {"ReIndexed\n", {"chkImIdx"}, true, ""},
        {"account\n", {"chkImAcc"}, false, "fail to find 'Account' when fDocAcc is TRUE"},
        {std::string(1030, 'x') + "System\n", {"chkImSys"}, false, "fail to find 'System' when fDoSys is TRUE"},
        {"System", {"chkImSys"}, true, ""},
    };
    ts::WriteFile(root.Path("system.debug.cfg"), "imex.cgi y\n");
    for (const Case &c : cases) {
        ts::WriteFile(root.Path("validate.out"), c.output);
        ts::RemoveTree(root.Path("calls.log"));
        ts::RunResult r = Post(ImportForm("data", c.parts), adminCookie);
        EXPECT_EQ(r.exitCode, c.accepted ? 0 : 255) << c.output.substr(0, 40);
        if (!c.accepted) {
            EXPECT_TRUE(Contains(r.out, ErrPage("Import file format error", 9007, 4))) << r.out;
            EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: import file format error\n"));
            // Only the validate call is recorded, because a failed validation stops before the
            // backup export.
            EXPECT_EQ(Calls().size(), 1u) << "no backup after a failed validation";
            std::string log = ts::ReadFile(root.Path("debug/imex.cgi.log.0"));
            EXPECT_TRUE(Contains(log, "[CheckImportFile] ERROR: " + c.trace + "\n")) << c.trace;
        }
    }
}

TEST_F(ImexTest, ControlProgramRefusalEndsWithTheImportErrorPage)
{
    // An ER answer carries a code and a message on its second line, and both are echoed to the
    // error log. import.txt and import_backup.txt stay, but no cmd.txt.* file remains.
    ts::WriteFile(root.Path("muntctl.out"), "ER\n-5 import already running \n");
    ts::RunResult r = Post(ImportForm("data", {"chkImAcc"}), adminCookie);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: act failed in retbuf:(-5), import already running\n")) << r.err;
    EXPECT_TRUE(Contains(r.out, ErrPage("Import failed", 9006, 4))) << r.out;
    EXPECT_TRUE(ts::Exists(root.ImexDir() + "import.txt"));
    EXPECT_TRUE(ts::Exists(root.ImexDir() + "import_backup.txt"));
    for (const std::string &name : ts::ListDir(root.ImexDir()))
        EXPECT_EQ(name.rfind("cmd.txt.", 0), std::string::npos) << name;

    // An answer with no newline cannot be parsed, and it gets the same import error page.
    ts::WriteFile(root.Path("muntctl.out"), "garbage without a line end");
    r = Post(ImportForm("data", {"chkImAcc"}), adminCookie);
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: parse retbuf failed when import\n")) << r.err;
    EXPECT_TRUE(Contains(r.out, ErrPage("Import failed", 9006, 4)));
}

TEST_F(ImexTest, AFailedBackupStopsTheImportBeforeTheControlProgram)
{
    ts::WriteFile(root.Path("system.debug.cfg"), "imex.cgi y\n");
    // The stand-in validates as before but its export fails.
    WriteScript("bin/imex", "d=$(dirname \"$0\")/..\n"
                            "case \"$2\" in validate) cat \"$d/validate.out\";; export) exit 3;; esac\n");
    ts::RunResult r = Post(ImportForm("data", {"chkImAcc"}), adminCookie);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: backup export failed: 3\n")) << r.err;
    EXPECT_TRUE(Contains(ts::ReadFile(root.Path("debug/imex.cgi.log.0")), "[ActImport] ERROR: backup export failed: 3\n"));
    EXPECT_TRUE(Contains(r.out, ErrPage("Import failed", 9006, 4))) << r.out;
    // Only the control program's script writes muntctl.args, so its absence shows the import
    // stopped before that step.
    EXPECT_FALSE(ts::Exists(root.Path("muntctl.args"))) << "the control program is not asked";

}

TEST_F(ImexTest, MissingProgramsEndWithTheirPages)
{
    // Without bin/muntctl the request cannot be sent, and the request file is still deleted.
    ts::RemoveTree(root.Path("bin/muntctl"));
    ts::RunResult r = Post(ImportForm("data", {"chkImAcc"}), adminCookie);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(Contains(r.err, "[cgi.imex] ERROR: exec API failed when import\n")) << r.err;
    EXPECT_TRUE(Contains(r.out, ErrPage("Import failed", 9006, 4)));
    for (const std::string &name : ts::ListDir(root.ImexDir()))
        EXPECT_EQ(name.rfind("cmd.txt.", 0), std::string::npos) << name;

    // With bin/imex gone, validation cannot run. This gives the format error page and removes the
    // stored upload.
    ts::RemoveTree(root.Path("bin/imex"));
    r = Post(ImportForm("data", {"chkImAcc"}), adminCookie);
    EXPECT_TRUE(Contains(r.out, ErrPage("Import file format error", 9007, 4)));
    EXPECT_FALSE(ts::Exists(root.ImexDir() + "import.txt")) << "an import that cannot be validated is not kept";
}

TEST_F(ImexTest, LargeUploadIsHeldOnce)
{
#if defined(__SANITIZE_ADDRESS__)
    // Skipped under AddressSanitizer, whose shadow memory would distort peak RSS.
    GTEST_SKIP() << "peak memory is measured in the Release tree";
#endif
    const size_t size = 10 * 1024 * 1024 - 4096;
    std::string content(size, 'a');
    // A newline every 61 bytes keeps the upload made of short lines.
    for (size_t i = 0; i < size; i += 61)
        content[i] = '\n';
    ts::RunResult r = Post(ImportForm(content, {"chkImAcc"}), adminCookie);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ts::ReadFile(root.ImexDir() + "import.txt").size(), size);
    // The ceiling is 2 × (size + 4096) + 4 MiB = 2 × 10 MiB + 4 MiB = 24 MiB. That allows about
    // two copies of the upload but not three, which would take about 30 MiB.
    EXPECT_LT(r.maxRssKb * 1024L, (long)(2 * (size + 4096) + 4 * 1024 * 1024)) << r.maxRssKb << " KiB";
}
