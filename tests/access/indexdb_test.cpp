// The index-database list against a stand-in control program, the name
// check, and the index filter over a privilege directory under muntDir.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "access/cgiindexdb.h"
#include "base/dukdebug.h"
#include "muntcgi/core.h"
#include "tests/support/testsupport.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The key is copied into _sys.login.sessKey and must reach the command file verbatim.
const char kSessKey[] = "0123456789abcdef0123456789abcdef";

// Copies text into a fixed char array and terminates it. ASSERT_LT keeps room for the NUL; a
// failing ASSERT returns from Fill only, leaving the field as it was while the test goes on,
// marked failed.
template <size_t N> void Fill(char (&field)[N], const std::string &text)
{
    ASSERT_LT(text.size(), N);
    text.copy(field, N);
    field[text.size()] = '\0';
}

// One record as a line, so that a whole list compares at once.
std::string Show(const CGIIndexDb &db)
{
    // Twelve fields are joined by '|' with numbers in decimal, so a whole record compares as one
    // string.
    return std::string(db.name) + "|" + db.descp + "|" + std::to_string(db.type) + "|" + db.status + "|" +
           std::to_string(db.lastTime) + "|" + std::to_string(db.nLastIdxRec) + "|" +
           std::to_string(db.nLastIdxSize) + "|" + db.owner + "|" + std::to_string(db.fRTMode) + "|" +
           db.rtStatus + "|" + std::to_string(db.lastDisConnTime) + "|" + db.xmlConf;
}

// A block with the three keys that make a database, plus extra lines.
std::string Block(const std::string &name, const std::string &extra = "", const std::string &nl = "\n")
{
    // The block ends without an empty line; callers add the separator that closes it.
    return "DBName " + name + nl + "DBDescp d " + name + nl + "DBType DOC" + nl + extra;
}

// The list of a plain block made by Block(name) with the defaults.
std::string Plain(const std::string &name) { return name + "|d " + name + "|1|Stop|-1|0|0|root|0||-1|"; }

// Runs CGIIndexDbList in this process against bin/muntctl of a scratch root,
// which records its arguments and command file and prints muntctl.out.
class IndexDbList : public testing::Test {
protected:
    void SetUp() override
    {
        // _sys is shared by the CGI code. It is saved here and restored in TearDown so that no
        // test leaves its paths to the next.
        saved_ = _sys;
        Fill(_sys.muntDir, root_.root());
        Fill(_sys.tempDir, root_.Path("admin/tmp/"));
        Fill(_sys.muntServ, "127.0.0.1:7788");
        Fill(_sys.login.sessKey, kSessKey);
        std::string ctl = root_.Path("bin/muntctl");
        // The script writes its own path and arguments, each in angle brackets, to muntctl.args.
        // It copies its second argument, the command file, to cmd.copy, prints muntctl.out, and
        // exits with the number in muntctl.exit, or 0 without that file. cmd.copy is how tests see
        // a command file the call removes.
        ts::WriteFile(ctl, "#!/bin/sh\n"
                           "d=$(dirname \"$0\")/..\n"
                           "for a in \"$0\" \"$@\"; do printf '<%s>' \"$a\"; done > \"$d/muntctl.args\"\n"
                           "cp \"$2\" \"$d/cmd.copy\"\n"
                           "cat \"$d/muntctl.out\"\n"
                           "exit $(cat \"$d/muntctl.exit\" 2>/dev/null || echo 0)\n");
        // The script must be executable for CGIIndexDbList to run it.
        chmod(ctl.c_str(), 0755);
    }
    void TearDown() override { _sys = saved_; }

    // The answer the control program prints.
    void Answer(const std::string &out) const { ts::WriteFile(root_.Path("muntctl.out"), out); }

    int List(std::vector<std::string> *out)
    {
        // n and list start at values no answer produces, so a call that leaves either unset is
        // noticed. On success list is null exactly when n is 0; on failure both must be reset.
        int n = -7;
        CGIIndexDb sentinel{};
        CGIIndexDb *list = &sentinel; // must be overwritten
        CaptureStderr();
        int rc = CGIIndexDbList(&n, &list);
        err_ = GetCapturedStderr();
        out->clear();
        if (rc == 0) {
            EXPECT_EQ(list == nullptr, n == 0) << "an array exactly when there are databases";
            for (int i = 0; i < n; i++)
                out->push_back(Show(list[i]));
        } else {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(list, nullptr);
        }
        // Only an array the call returned is freed, never the sentinel on the stack.
        if (list != &sentinel)
            free(list);
        // Whatever happened, the command file is gone.
        EXPECT_EQ(ts::ListDir(root_.Path("admin/tmp/")), std::vector<std::string>{}) << "left in tempDir";
        return rc;
    }

    ts::ServerRoot root_;
    MUNTCGISys saved_;
    std::string err_;
};

TEST_F(IndexDbList, SendsListDbWithTheSessionKeyThroughACommandFileNamedByThePid)
{
    Answer("OK\n");
    std::vector<std::string> dbs;
    ASSERT_EQ(List(&dbs), 0) << err_;
    // The command file is named after this process id in tempDir, and is passed after the muntServ
    // value.
    std::string cmdFile = root_.Path("admin/tmp/") + std::to_string(getpid()) + ".cmd";
    EXPECT_EQ(ts::ReadFile(root_.Path("muntctl.args")),
              "<" + root_.Path("bin/muntctl") + "><127.0.0.1:7788><" + cmdFile + ">");
    EXPECT_EQ(ts::ReadFile(root_.Path("cmd.copy")), std::string("SessKey ") + kSessKey + "\nReqType ListDB\n");
    // "OK" with no blocks is a successful, empty list.
    EXPECT_TRUE(dbs.empty());
}

TEST_F(IndexDbList, ParsesTheBlocksOfTheAnswer)
{
    const std::string crlf = "\r\n";
    struct Case {
        const char *why;
        std::string answer;
        std::vector<std::string> dbs;
    } cases[] = {
        {"three blocks, CR LF CR LF after each", "OK\r\n" + Block("a", "", crlf) + crlf + Block("b", "", crlf) +
                                                     crlf + Block("c", "", crlf) + crlf,
         {Plain("a"), Plain("b"), Plain("c")}},
        {"three blocks, LF LF after each", "OK\n" + Block("a") + "\n" + Block("b") + "\n" + Block("c") + "\n",
         {Plain("a"), Plain("b"), Plain("c")}},
        {"blanks before and between blocks are skipped",
         "OK\n \t\n" + Block("a") + "\n\n\n  \n" + Block("b") + "\n\n\n", {Plain("a"), Plain("b")}},
        {"one CR LF CR LF anywhere makes LF LF no separator: one block, whose first keys win",
         "OK\n" + Block("a") + "\n" + Block("b") + "\n\r\n\r\n", {Plain("a")}},
        {"a last block without its empty line is not counted", "OK\n" + Block("a") + "\n" + Block("b"),
         {Plain("a")}},
        {"a single block without any empty line is no database", "OK\n" + Block("a"), {}},
        {"only blanks", "OK\n \r\n\t\n", {}},
        {"a block without DBDescp ends the list, the earlier ones stay",
         "OK\n" + Block("a") + "\nDBName b\nDBType DOC\n\n" + Block("c") + "\n", {Plain("a")}},
        {"a block without DBName first: no database", "OK\nDBDescp x\nDBType WEB\n\n" + Block("c") + "\n", {}},
        {"a block without DBType", "OK\n" + Block("a") + "\nDBName b\nDBDescp x\n\n", {Plain("a")}},
    };
    // Worked example for the fourth case: once any CR LF CR LF appears in the answer, only that
    // sequence separates blocks. The LF LF after "a" then splits nothing, and both blocks read as
    // one.
    for (const Case &c : cases) {
        Answer(c.answer);
        std::vector<std::string> dbs;
        // A malformed block never fails the call; it only cuts the list short.
        EXPECT_EQ(List(&dbs), 0) << c.why << "\n" << err_;
        EXPECT_EQ(dbs, c.dbs) << c.why;
    }
}

TEST_F(IndexDbList, AListEndingBeforeItsCountedSeparatorsIsTracedByTheSeparatorsName)
{
    // Blank lines after the first block hold a second separator, which the
    // skipping of blanks passes over: the list ends after one database. The
    // trace names the separator as operators' log filters know it.
    const std::string crlf = "\r\n";
    struct Case {
        std::string answer, trace;
    } cases[] = {
        {"OK\n" + Block("a") + "\n\n\n" + Block("b"), "get UNIX_TWO_NEW_LINE_STR failed, break"},
        {"OK\r\n" + Block("a", "", crlf) + crlf + crlf + crlf + Block("b", "", crlf),
         "get WIN32_TWO_NEW_LINE_STR failed, break"},
    };
    // Tracing is switched on per case by reopening the log below.
    ts::WriteFile(root_.Path("system.debug.cfg"), "indexdbtrace y\n");
    for (const Case &c : cases) {
        // The debug directory is cleared so that the log holds only this case's lines.
        ts::RemoveTree(root_.Path("debug"));
        ASSERT_EQ(DebugLogOpen(0, "indexdbtrace", root_.root().c_str()), 0);
        Answer(c.answer);
        std::vector<std::string> dbs;
        EXPECT_EQ(List(&dbs), 0) << err_;
        DebugLogOpen(0, nullptr, nullptr); // closes the log
        EXPECT_EQ(dbs, std::vector<std::string>{Plain("a")});
        std::string log = ts::ReadFile(root_.Path("debug/indexdbtrace.log.0"));
        // The trace line starts with a tab and ends with its newline.
        EXPECT_TRUE(ts::Contains(log, "\t" + c.trace + "\n")) << log;
    }
}

TEST_F(IndexDbList, FieldsTakeTheirDefaultsAndRules)
{
    struct Case {
        const char *why;
        std::string block;
        std::string db;
    } cases[] = {
        {"every key given",
         "DBName n\nDBDescp desc\nDBType WEB\nStatus Running 42\nLastIndexBeg 1700000000\nIndexRecCount 77\n"
         "LastIndexSizeKb 5242880\nOwner joe\nDBMonitor Yes\nRTStatus Watching\nLastDisConnTime 1600000000\n",
         "n|desc|2|Running|1700000000|77|5120|joe|1|Watching|1600000000|"},
        {"type words ignore case; unknown ones are 0",
         "DBName n\nDBDescp d\nDBType xMl\nXmlConfName conf1\n", "n|d|3|Stop|-1|0|0|root|0||-1|conf1"},
        {"", "DBName n\nDBDescp d\nDBType db\n", "n|d|4|Stop|-1|0|0|root|0||-1|"},
        {"", "DBName n\nDBDescp d\nDBType HTML\nXmlConfName conf1\n", "n|d|0|Stop|-1|0|0|root|0||-1|"},
        {"a status without a space counts as stopped", "DBName n\nDBDescp d\nDBType DOC\nStatus Running\n",
         "n|d|1|Stop|-1|0|0|root|0||-1|"},
        {"Rebuild turns a stopped database into Rebuild",
         "DBName n\nDBDescp d\nDBType DOC\nStatus Stop 0\nRebuild Yes\n", "n|d|1|Rebuild|-1|0|0|root|0||-1|"},
        {"", "DBName n\nDBDescp d\nDBType DOC\nRebuild Yes\n", "n|d|1|Rebuild|-1|0|0|root|0||-1|"},
        {"but not a running one", "DBName n\nDBDescp d\nDBType DOC\nStatus Running 1\nRebuild Yes\n",
         "n|d|1|Running|-1|0|0|root|0||-1|"},
        {"Rebuild and DBMonitor compare exactly",
         "DBName n\nDBDescp d\nDBType DOC\nRebuild yes\nDBMonitor YES\nRTStatus x\n",
         "n|d|1|Stop|-1|0|0|root|0||-1|"},
        {"real-time fields only in real-time mode; a disconnection time of 0 is none",
         "DBName n\nDBDescp d\nDBType DOC\nDBMonitor Yes\nLastDisConnTime 0\n", "n|d|1|Stop|-1|0|0|root|1||-1|"},
        {"LastIndexBeg is a 32-bit number, sign-extended",
         "DBName n\nDBDescp d\nDBType DOC\nLastIndexBeg -5\nIndexRecCount 99999999999\n",
         "n|d|1|Stop|-5|2147483647|0|root|0||-1|"},
        {"an index past 2 TB (3 TB in KB overflows 32 bits) still gives its size in MB",
         "DBName n\nDBDescp d\nDBType DOC\nLastIndexSizeKb 3221225472\n", "n|d|1|Stop|-1|0|3145728|root|0||-1|"},
        {"texts are cut to their fields",
         "DBName abcdefghijklmnopqrstuvwxyz\nDBDescp " + std::string(60, 'd') + "\nDBType DOC\nStatus " +
             std::string(30, 's') + " 1\n",
         "abcdefghijklmnopqrst|" + std::string(50, 'd') + "|1|" + std::string(20, 's') + "|-1|0|0|root|0||-1|"},
    };
    // LastIndexSizeKb is divided by 1024: 5242880 gives 5120 and 3221225472 gives 3145728.
    // IndexRecCount 99999999999 is held at 2147483647. DBType maps DOC to 1, WEB to 2, XML to 3,
    // DB to 4 and anything else to 0, and XmlConfName survives only for type 3.
    for (const Case &c : cases) {
        // Each block gets its closing empty line here, so it forms one database.
        Answer("OK\n" + c.block + "\n");
        std::vector<std::string> dbs;
        ASSERT_EQ(List(&dbs), 0) << c.why << err_;
        // Texts are cut to 20 bytes for the name and status and 50 for the description. Status
        // keeps its first word only when another word follows after a space.
        EXPECT_EQ(dbs, std::vector<std::string>{c.db}) << c.why << "\n" << c.block;
    }
}

TEST_F(IndexDbList, MissingRequiredKeysAndOwnerAreReportedByTheParser)
{
    Answer("OK\nDBName a\nDBDescp x\nDBType DOC\n\nDBName b\nDBType DOC\n\n");
    std::vector<std::string> dbs;
    // Missing keys are reported on stderr by the parser but do not fail the call. Block a, with no
    // Owner, still counts; block b, with no DBDescp, ends the list.
    ASSERT_EQ(List(&dbs), 0);
    EXPECT_TRUE(ts::Contains(err_, "[confparse] ERROR: no 'Owner' directive\n")) << err_;
    EXPECT_TRUE(ts::Contains(err_, "[confparse] ERROR: no 'DBDescp' directive\n")) << err_;
    EXPECT_EQ(dbs.size(), 1u);
}

TEST_F(IndexDbList, AtMostThreeHundredDatabases)
{
    std::string answer = "OK\n";
    for (int i = 0; i < 300; i++)
        answer += Block("db" + std::to_string(i)) + "\n";
    Answer(answer);
    std::vector<std::string> dbs;
    ASSERT_EQ(List(&dbs), 0);
    // 300 blocks fit, the last one intact.
    ASSERT_EQ(dbs.size(), 300u);
    EXPECT_EQ(dbs[299], Plain("db299"));

    Answer(answer + Block("db300") + "\n");
    // A 301st block fails the whole call rather than being dropped, and the message gives the
    // count.
    EXPECT_EQ(List(&dbs), -1);
    EXPECT_TRUE(ts::Contains(err_, "[cgi.indexdb] ERROR: too much indexdb: (301)\n")) << err_;
}

TEST_F(IndexDbList, FailuresOfTheControlProgramFailTheList)
{
    struct Case {
        const char *why;
        std::string answer;
        const char *exitCode;
        std::string message;
    } cases[] = {
        {"an error answer", "ER\n-6 cannot read the list \n", "0",
         "[cgi.indexdb] ERROR: list db failed: (-6): cannot read the list\n"},
        {"a malformed answer", "XX\n", "0", "[cgi.indexdb] ERROR: parse retbuf for list db failed\n"},
        {"a non-zero exit code", "OK\n" + Block("a") + "\n", "1",
         "[cgi.indexdb] ERROR: exec api for list db failed\n"},
    };
    for (const Case &c : cases) {
        Answer(c.answer);
        // muntctl.exit stays from one case to the next, so each case writes its own.
        ts::WriteFile(root_.Path("muntctl.exit"), c.exitCode);
        std::vector<std::string> dbs;
        EXPECT_EQ(List(&dbs), -1) << c.why;
        // For an ER answer, the code and text of its second line are reported, the text without
        // its trailing blank. A valid answer with exit code 1 still fails.
        EXPECT_TRUE(ts::Contains(err_, c.message)) << c.why << "\n" << err_;
    }
    // With the program gone, the call fails with the same line as on a non-zero exit.
    ts::RemoveTree(root_.Path("bin/muntctl"));
    std::vector<std::string> dbs;
    EXPECT_EQ(List(&dbs), -1);
    EXPECT_TRUE(ts::Contains(err_, "[cgi.indexdb] ERROR: exec api for list db failed\n")) << err_;
}

TEST_F(IndexDbList, AnUnwritableCommandFileFailsBeforeTheControlProgramRuns)
{
    Answer("OK\n");
    std::string tmp = root_.Path("no-such-dir/");
    Fill(_sys.tempDir, tmp);
    int n = -1;
    CGIIndexDb *list = nullptr;
    CaptureStderr();
    // The command file cannot be created, so the call fails before the program runs. No
    // muntctl.args appears, and n and list are reset.
    EXPECT_EQ(CGIIndexDbList(&n, &list), -1);
    std::string err = GetCapturedStderr();
    std::string path = tmp + std::to_string(getpid()) + ".cmd";
    EXPECT_TRUE(ts::Contains(err, "[cgi.indexdb] ERROR: create cmd file failed:CGIIndexDbList, " + path +
                                      ": No such file or directory\n"))
        << err;
    EXPECT_FALSE(ts::Exists(root_.Path("muntctl.args")));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);
}

TEST(IndexDbName, Check)
{
    struct Case {
        const char *name;
        int valid;
        const char *message;
    } cases[] = {
        {"my_db-1.x", 1, ""},
        {"a", 1, ""},
        {"ABCDEFGHIJ0123456789", 1, ""}, // 20 characters
        {"ABCDEFGHIJ0123456789K", 0, "[cgi.indexdb] ERROR: index name too long or too short\n"},
        {"", 0, "[cgi.indexdb] ERROR: index name too long or too short\n"},
        {"abc.", 0, ""}, // refused silently
        {".", 0, ""},
        {".abc", 1, ""},
        {"my db", 0, "[cgi.indexdb] ERROR: illegal char in index name\n"},
        {"db/1", 0, "[cgi.indexdb] ERROR: illegal char in index name\n"},
        {"(default)", 0, "[cgi.indexdb] ERROR: illegal char in index name\n"},
        {"d\xc3\xa9", 0, "[cgi.indexdb] ERROR: illegal char in index name\n"},
        {nullptr, 0, "[cgi.indexdb] ERROR: NULL index name is not allow\n"},
    };
    // Names of 1 to 20 bytes of letters, digits, '_', '-' and '.' pass, a leading '.' included. A
    // name ending in '.' is refused with no message; any other byte is refused with the
    // illegal-char line.
    for (const Case &c : cases) {
        CaptureStderr();
        int valid = CGIIndexDbIsValidName(c.name);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(valid, c.valid) << (c.name ? c.name : "(null)");
        EXPECT_EQ(err, c.message) << (c.name ? c.name : "(null)");
    }
}

// The filter reads the privilege files of muntDir's "muntserv/privmgr/".
class IndexPriv : public testing::Test {
protected:
    void SetUp() override
    {
        saved_ = _sys;
        // Only muntDir is set, because the filter finds the privilege files under it.
        Fill(_sys.muntDir, root_.root());
    }
    void TearDown() override { _sys = saved_; }

    // Writes a first line naming the database, then a muntpriv line carrying allowUsers followed
    // by three empty fields, with fields split by byte 0x12. An empty .lock file goes beside it.
    void Priv(const std::string &db, const std::string &allowUsers) const
    {
        std::string dir = root_.Path("muntserv/privmgr/");
        ts::WriteFile(dir + db + ".priv",
                      db + "\x12" "desc\x12" "admin\n" "muntpriv\x12" + allowUsers + "\x12\x12\x12\n");
        ts::WriteFile(dir + db + ".lock", "");
    }

    int Check(const char *user, const char *group, const char *dbList, int size = 256)
    {
        std::vector<char> buf((size_t)size, 'x');
        CaptureStderr();
        int rc = IdxPrivChk(user, group, dbList, buf.data(), size);
        err_ = GetCapturedStderr();
        // The result is read only when the call succeeds; otherwise result_ is empty.
        result_ = rc == 0 ? std::string(buf.data()) : "";
        return rc;
    }

    ts::ServerRoot root_;
    MUNTCGISys saved_;
    std::string result_, err_;
};

TEST_F(IndexPriv, RootGetsTheWholeListWithoutAnyPrivilegeFile)
{
    // root passes every name with no privilege directory at all.
    ASSERT_EQ(Check("root", nullptr, "db1 db2 db3"), 0) << err_;
    EXPECT_EQ(result_, "db1 db2 db3");
}

TEST_F(IndexPriv, AGuestDatabaseIsOpenToEveryoneEvenWithoutGroupInformation)
{
    Priv("pub", "guest");
    Priv("priv", "alice");
    // With a null user only groups decide, and no user database is needed. pub's guest entry
    // admits anyone, priv names only alice, and nofile has no privilege file.
    ASSERT_EQ(Check(nullptr, "staff", "nofile pub priv"), 0) << err_;
    EXPECT_EQ(result_, "pub");
}

TEST_F(IndexPriv, NoUserAndNoGroupGiveAnEmptyResult)
{
    Priv("pub", "guest");
    ASSERT_EQ(Check(nullptr, nullptr, "pub"), 0);
    EXPECT_EQ(result_, "");
    // The index filter gives the same "[dbpriv]" warning as DBPrivChk when neither user nor group
    // is given.
    EXPECT_TRUE(ts::Contains(err_, "[dbpriv] WARN: user and group name are null\n")) << err_;
}

} // namespace
