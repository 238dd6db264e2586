/*
 * Checks the control-program interface of muntcgi. It feeds MUNTCGIParseRetBuf literal reply
 * buffers and compares the status, code and text against a table. It checks that both API calls
 * refuse null arguments and log a message. It also runs MUNTCGIApiExec end to end through the
 * driver, with a shell script written in place of the control program.
 */
#include <cstring>

#include <sys/stat.h>

#include "base/extbuf.h"
#include "muntcgi/muntcgi.h"
#include "tests/muntcgi/driver_fixture.h"

namespace {

// The result field maps a null pointer to "", so nullResult is what separates a null text from an
// empty one.
struct Parsed {
    int rc;
    int code;
    std::string result;
    bool nullResult;
};

Parsed Parse(const std::string &buffer)
{
    ExtBufScope buf;
    ExtBufInit(&buf, 0, 0, 0);
    ExtBufAppend(&buf, buffer.data(), (int)buffer.size());
    // The code is seeded with 12345, so the table shows that the parser always overwrites it:
    // failing buffers expect -1, not the seed.
    int code = 12345;
    char *result = nullptr;
    int rc = MUNTCGIParseRetBuf(&buf, &code, &result);
    return {rc, code, result ? result : "", result == nullptr};
}

} // namespace

TEST(ControlApi, ReturnBufferIsSplitIntoCodeAndText)
{
    // A reply is accepted when its first line begins with OK or ER, and "OKAY" counts. After OK,
    // the rest is the text, and whitespace alone gives "". After ER, the next line is a leading
    // number and then text. A "+" or spaces before it give code 0 with the whole line kept. A
    // number with no text, no newline, empty input or another prefix gives -1.
    struct Case {
        std::string buffer;
        int rc, code;
        std::string result;
    } cases[] = {
        {"OK\n", 0, 0, ""},
        {"OK\r\n  \r\n", 0, 0, ""},
        {"OKAY, done\nresult", 0, 0, "result"},
        {"OK\ndb1\ndb2\n", 0, 0, "db1\ndb2\n"},
        {"ER\n-12 database not found\n", 0, -12, "database not found"},
        {"ER\n0 fine really", 0, 0, "fine really"},
        {"ER\n  +7 spaced", 0, 0, "+7 spaced"},
        {"ER\n7\n", -1, -1, ""},
        {"ERROR", -1, -1, ""},
        {"", -1, -1, ""},
        {"XX\n", -1, -1, ""},
    };
    for (const Case &c : cases) {
        Parsed p = Parse(c.buffer);
        EXPECT_EQ(p.rc, c.rc) << c.buffer;
        EXPECT_EQ(p.code, c.code) << c.buffer;
        // The text is compared only on success, because the failing cases only fix rc and code.
        if (c.rc == 0) {
            EXPECT_EQ(p.result, c.result) << c.buffer;
        }
    }
    // An unknown prefix leaves the text pointer null, not just empty.
    EXPECT_TRUE(Parse("XX\n").nullResult);
}

TEST(ControlApi, NullArgumentsAreRefused)
{
    // Stderr is captured so the two refusal messages can be checked together.
    testing::internal::CaptureStderr();
    int code;
    char *result;
    EXPECT_EQ(MUNTCGIParseRetBuf(nullptr, &code, &result), -1);
    EXPECT_EQ(MUNTCGIApiExec(nullptr, nullptr), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(err, "[muntcgi] ERROR: retBuf, retCode or result can't be NULL\n"));
    EXPECT_TRUE(Contains(err, "[muntcgi] ERROR: cmdFile or retBuf can't be NULL\n"));
}

class ControlProgramTest : public FrameworkTest {
protected:
    void Stand(const std::string &script)
    {
        // The script becomes bin/muntctl under the test root, which is the program MUNTCGIApiExec
        // starts here. Without the chmod, starting it would fail.
        ts::WriteFile(root.Path("bin/muntctl"), "#!/bin/sh\n" + script);
        chmod(root.Path("bin/muntctl").c_str(), 0755);
    }
    std::string CmdFile()
    {
        std::string path = root.ImexDir() + "cmd.txt.test";
        ts::WriteFile(path, "SessKey k\nReqType ListDB\n");
        return path;
    }
};

TEST_F(ControlProgramTest, RunsTheControlProgramWithServerAndCommandFile)
{
    // The script prints OK and then wraps $0 and each argument in angle brackets, so RESULT shows
    // the exact arguments: program path, server address and command file.
    Stand("printf 'OK\\n'; for a in \"$0\" \"$@\"; do printf '<%s>' \"$a\"; done\n");
    std::string cmd = CmdFile();
    ts::RunResult r = Drive({}, 0x02, "api|" + cmd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string line = "\"" + root.root() + "bin/muntctl\" \"127.0.0.1:7788\" \"" + cmd + "\"";
    EXPECT_TRUE(Contains(r.err, "[muntcgi] api cmd '" + line + "'\n")) << r.err;
    EXPECT_TRUE(Contains(r.out, "API=0 PARSE=0 CODE=0 RESULT=[<" + root.root() + "bin/muntctl><127.0.0.1:7788><" +
                                    cmd + ">]"))
        << r.out;
}

TEST_F(ControlProgramTest, FailuresOfTheControlProgram)
{
    // A missing command file gives -1 with no "api cmd" log line, so it is refused before the
    // program starts.
    ts::RunResult r = Drive({}, 0x02, "api|" + root.ImexDir() + "no-such-cmd");
    EXPECT_TRUE(Contains(r.out, "API=-1 ")) << r.out;
    EXPECT_FALSE(Contains(r.err, "api cmd"));

    // A nonzero exit makes the call fail even though the output is a well-formed ER reply. The
    // driver then skips parsing, while BUF still holds the captured output.
    Stand("echo 'ER'; echo '-5 no'; exit 3\n");
    r = Drive({}, 0x02, "api|" + CmdFile());
    EXPECT_TRUE(Contains(r.out, "API=-1 PARSE=-1 CODE=-1 RESULT=[(null)] BUF=[ER\n-5 no\n]")) << r.out;
    EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: muntctl error: \"" + root.root() + "bin/muntctl\"")) << r.err;

    // With the program gone, the failure is logged as "API exec failed" rather than as a muntctl
    // error.
    ts::RemoveTree(root.Path("bin/muntctl"));
    r = Drive({}, 0x02, "api|" + CmdFile());
    EXPECT_TRUE(Contains(r.out, "API=-1 ")) << r.out;
    EXPECT_TRUE(Contains(r.err, "] API exec failed: \"" + root.root() + "bin/muntctl\"")) << r.err;
}
