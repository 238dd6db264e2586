/*
 * Runs small /bin/sh scripts through the command runners ExecuteCmd, ExecuteCmd_Mem,
 * ExecuteCmd_Mem1 and ExecuteCmd_ExtBuf1, and checks the command-line splitter on its own. Each
 * ExecTest writes its scripts into a fresh temporary directory and starts them by path. The
 * command line is split into arguments with no shell involved. The tests look at what the child
 * gets: its arguments, standard streams and process group, the last two read back from /proc. They
 * also check what the caller gets back: return code, status, captured bytes, time-out kills and
 * error lines.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

#include "base/execmd.h"
#include "base/platform.h"
#include "tests/support/testsupport.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change to the wall clock during a run cannot distort the time-out
// bounds; the result is a double so limits such as 0.9 s can be compared.
double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Split words are never longer than the input, so store needs only one byte per character plus a
// terminator. One-character words separated by single blanks give the most words: "a b c" has
// length 5 and three words, and 5/2+2 = 4 slots hold those three plus the closing NULL.
std::vector<std::string> Split(const char *cmdline)
{
    std::string store(strlen(cmdline) + 1, '\0');
    std::vector<char *> argv(strlen(cmdline) / 2 + 2);
    int n = PlatSplitCommandLine(cmdline, store.data(), argv.data(), (int)argv.size());
    // Checked inside the helper so every table case also proves that the list is NULL-terminated
    // right after the last word.
    EXPECT_EQ(argv[(size_t)n], nullptr);
    return std::vector<std::string>(argv.begin(), argv.begin() + n);
}

// A process that is neither running nor waiting to be reaped.
bool Gone(int pid)
{
    // An unreadable stat file means the process no longer exists at all.
    std::string stat = ts::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return true;
    // The state letter sits two bytes after the ") " that closes the command name. rfind finds the
    // last parenthesis, so a name containing one cannot shift the field. 'Z' is a zombie, which
    // has exited and only waits to be reaped, so it also counts as gone.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Each test gets its own ts::TempDir; its path ends in a separator, so names are appended
// directly, as in Dir() + "out".
class ExecTest : public testing::Test {
protected:
    // A /bin/sh script started directly by its path.
    std::string Script(const std::string &name, const std::string &body)
    {
        std::string path = tmp_.path() + name;
        ts::WriteFile(path, "#!/bin/sh\n" + body);
        // Mode 0755 lets the runner execute the file directly; the #! line makes the kernel hand
        // it to /bin/sh.
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string Dir() const { return tmp_.path(); }

    ts::TempDir tmp_;
};

} // namespace

// A backslash is literal unless a quote follows it, so "a\b\\c" keeps both runs and "C:\dir\"
// keeps its final backslash. A quote can open or close mid-word, so a"b c"d becomes one argument,
// ab cd. A quote that is never closed runs to the end of the line, and "" yields an empty
// argument. Shell characters are plain text.
TEST(PlatSplitCommandLine, FollowsTheWindowsRules)
{
    using V = std::vector<std::string>;
    struct Case {
        const char *cmdline;
        V args;
    } cases[] = {
        {"a b\tc", {"a", "b", "c"}},
        {"  lead \t trail  ", {"lead", "trail"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"a\\\"b", {"a\"b"}},
        {"\"a\\\"b c\"", {"a\"b c"}},
        {"a\\b\\\\c", {"a\\b\\\\c"}},
        {"C:\\dir\\ x", {"C:\\dir\\", "x"}},
        {"\"open quote runs  to the end", {"open quote runs  to the end"}},
        {"\"\"", {""}},
        {"x \"\" y", {"x", "", "y"}},
        {"", {}},
        {" \t ", {}},
        {"$HOME ; * | `id`", {"$HOME", ";", "*", "|", "`id`"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Split(c.cmdline), c.args) << "command line: " << c.cmdline;
}

// A shell would expand $HOME, *, and `id`, treat ; and | as separators and create the file out.
// The script prints each argument it received in brackets, so every token must arrive unchanged,
// and no out file may appear.
TEST_F(ExecTest, ArgumentsReachTheChildWithoutAShell)
{
    std::string echo = Script("args.sh", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
    std::string cmd = echo + " a \"b  c\" d\\\"e \"f\\\"g\" h\\i \"\" $HOME ; * | `id` >out";
    char buf[4096];
    int status = -9;
    ASSERT_EQ(ExecuteCmd_Mem(cmd.c_str(), buf, sizeof buf, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(buf, "[a]\n[b  c]\n[d\"e]\n[f\"g]\n[h\\i]\n[]\n[$HOME]\n[;]\n[*]\n[|]\n[`id`]\n[>out]\n");
    EXPECT_FALSE(ts::Exists(Dir() + "out"));
}

// The program path contains a blank, so it must be quoted to stay one word; the script echoes its
// first argument back.
TEST_F(ExecTest, QuotedProgramPathWithBlanks)
{
    ts::MakeDirs(Dir() + "Program Files");
    std::string prog = Script("Program Files/tool", "echo \"ran:$1\"\n");
    std::string cmd = "\"" + prog + "\" \"" + Dir() + "\"";
    char buf[1024];
    int status = -9;
    ASSERT_EQ(ExecuteCmd_Mem(cmd.c_str(), buf, sizeof buf, &status), 0);
    EXPECT_EQ(std::string(buf), "ran:" + Dir() + "\n");
}

// The script reports its standard input, its process group (field 5 of /proc/$$/stat) and its pid.
// Equal group and pid mean the child leads its own group. cat reads standard input to its end, so
// "end" only appears if that input closes at once.
TEST_F(ExecTest, ChildReadsNullInputInItsOwnProcessGroup)
{
    std::string prog = Script("env.sh", "echo \"in=$(readlink /proc/$$/fd/0)\"\n"
                                        "echo \"pgrp=$(cut -d' ' -f5 /proc/$$/stat) pid=$$\"\n"
                                        "cat\n"
                                        "echo end\n");
    char buf[1024];
    int status = -9;
    ASSERT_EQ(ExecuteCmd_Mem1(prog.c_str(), buf, sizeof buf, &status, 5), 0);
    std::string out = buf;
    EXPECT_NE(out.find("in=/dev/null\n"), std::string::npos) << out;
    size_t pg = out.find("pgrp="), pid = out.find(" pid=");
    ASSERT_NE(pg, std::string::npos);
    ASSERT_NE(pid, std::string::npos);
    EXPECT_EQ(out.substr(pg + 5, pid - pg - 5), out.substr(pid + 5, out.find('\n', pid) - pid - 5)) << out;
    EXPECT_NE(out.find("end\n"), std::string::npos) << "cat ends at once on /dev/null";
}

// The script writes the target of its descriptor 1 to standard error. The expected "/dev/null"
// line together with an empty captured stdout shows output is discarded while standard error
// reaches the caller's.
TEST_F(ExecTest, ExecuteCmdLeavesStdoutUnconnectedAndSharesStderr)
{
    std::string prog = Script("direct.sh", "echo \"$(readlink /proc/$$/fd/1)\" >&2\necho to-stdout\necho to-stderr >&2\nexit 0\n");
    int status = -9;
    CaptureStdout();
    CaptureStderr();
    int rc = ExecuteCmd(prog.c_str(), &status, 0);
    std::string err = GetCapturedStderr();
    std::string out = GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "/dev/null\nto-stderr\n");
}

// The buffer is prefilled with 'z', so EXPECT_STREQ passing proves a terminating NUL was written
// right after the captured "out1out2".
TEST_F(ExecTest, MemCapturesStdoutAndMirrorsStderr)
{
    std::string prog = Script("mem.sh", "printf out1; echo err1 >&2; printf out2\n");
    char buf[64];
    memset(buf, 'z', sizeof buf);
    int status = -9;
    CaptureStderr();
    int rc = ExecuteCmd_Mem(prog.c_str(), buf, sizeof buf, &status);
    EXPECT_EQ(GetCapturedStderr(), "err1\n");
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(buf, "out1out2");
}

// With 5000 bytes into a 1024-byte buffer, 1023 are kept plus the NUL. The rest must still be
// read, otherwise the script could stall on a full pipe and never reach "echo done".
TEST_F(ExecTest, MemKeepsTheFirstSizeMinusOneBytesAndDrainsTheRest)
{
    std::string prog = Script("many.sh", "head -c 5000 /dev/zero | tr '\\0' a\necho done >&2\n");
    char buf[1024];
    int status = -9;
    CaptureStderr();
    ASSERT_EQ(ExecuteCmd_Mem(prog.c_str(), buf, sizeof buf, &status), 0);
    EXPECT_EQ(GetCapturedStderr(), "done\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(buf), std::string(1023, 'a'));
}

// The ExtBuf holds "old" before the run, so a result of exactly "kept\n" shows the buffer is
// emptied before the output is added.
TEST_F(ExecTest, Mem1AndExtBuf1DropStderr)
{
    std::string prog = Script("drop.sh", "echo kept; echo dropped >&2\n");
    char buf[64];
    int status = -9;
    CaptureStderr();
    ASSERT_EQ(ExecuteCmd_Mem1(prog.c_str(), buf, sizeof buf, &status, 5), 0);
    ExtBufScope eb;
    ASSERT_EQ(ExtBufInit(&eb, 0, 0, 0), 0);
    ASSERT_EQ(ExtBufAppend(&eb, "old", 3), 0);
    ASSERT_EQ(ExecuteCmd_ExtBuf1(prog.c_str(), &eb, &status, 0, 5), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_STREQ(buf, "kept\n");
    EXPECT_STREQ(ExtBufGetPtr(&eb), "kept\n") << "emptied before the child's output";
}

// With size 0 and no buffer, the timeout is read from the int the buffer argument points to, 1 s
// here, and the fifth argument 0 is not used. The script records where its descriptor 2 points and
// then sleeps, so only a time-out kill can end it early.
TEST_F(ExecTest, Mem1WithoutBufferRunsDirectlyWithBothStreamsUnconnected)
{
    std::string prog = Script("quiet.sh", "echo out; echo err >&2; readlink /proc/$$/fd/2 > \"$1\"; sleep 30\n");
    int timeoutSec = 1;
    int status = -9;
    CaptureStdout();
    CaptureStderr();
    auto start = Clock::now();
    int rc = ExecuteCmd_Mem1((prog + " " + Dir() + "fd2").c_str(), reinterpret_cast<char *>(&timeoutSec), 0,
                             &status, 0);
    double took = SecondsSince(start);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(rc, -1) << "the time-out comes from the integer the buffer points to";
    EXPECT_EQ(status, -1);
    EXPECT_LT(took, 10);
    EXPECT_EQ(err, "[execmd] ERROR: kill timeout process: " + prog + " " + Dir() + "fd2\n");
    EXPECT_EQ(ts::ReadFile(Dir() + "fd2"), "/dev/null\n");
}

// Every runner gets the same script. A non-zero exit is not a runner failure: the call returns 0
// and the exit code lands in status. std::function lets one loop drive entries with different
// signatures.
TEST_F(ExecTest, NonZeroExitIsSuccessWithTheCodeInStatusForEveryEntry)
{
    std::string prog = Script("three.sh", "exit 3\n");
    const char *cmd = prog.c_str();
    char buf[64];
    ExtBufScope eb;
    ASSERT_EQ(ExtBufInit(&eb, 0, 0, 0), 0);
    struct Entry {
        const char *name;
        std::function<int(int *)> run;
    } entries[] = {
        {"ExecuteCmd", [&](int *st) { return ExecuteCmd(cmd, st, 0); }},
        {"ExecuteCmd timed", [&](int *st) { return ExecuteCmd(cmd, st, 5); }},
        {"ExecuteCmd_Mem", [&](int *st) { return ExecuteCmd_Mem(cmd, buf, sizeof buf, st); }},
        {"ExecuteCmd_Mem1", [&](int *st) { return ExecuteCmd_Mem1(cmd, buf, sizeof buf, st, 5); }},
        {"ExecuteCmd_ExtBuf1", [&](int *st) { return ExecuteCmd_ExtBuf1(cmd, &eb, st, 0, 5); }},
    };
    for (const Entry &e : entries) {
        int status = -9;
        EXPECT_EQ(e.run(&status), 0) << e.name;
        EXPECT_EQ(status, 3) << e.name;
    }
}

// A child killed by a signal gives 128 plus the signal number, as a shell reports it. An exit code
// of 255 stays 255 and is not confused with the -1 failure value.
TEST_F(ExecTest, ExitMinusOneAndSignalsGiveShellStyleCodes)
{
    struct Case {
        const char *body;
        int status;
    } cases[] = {
        {"exit 255\n", 255},
        {"kill -TERM $$\nsleep 5\n", 128 + SIGTERM},
        {"kill -KILL $$\nsleep 5\n", 128 + SIGKILL},
        {"exit 0\n", 0},
    };
    for (const Case &c : cases) {
        std::string prog = Script("sig.sh", c.body);
        char buf[64];
        int status = -9;
        EXPECT_EQ(ExecuteCmd_Mem1(prog.c_str(), buf, sizeof buf, &status, 10), 0) << c.body;
        EXPECT_EQ(status, c.status) << c.body;
    }
}

// A missing file gives ENOENT; a file without execute permission and a directory both give EACCES.
// The first three runners each print the same line with the errno number and text, and leave
// status at 77. ExecuteCmd_ExtBuf1 sets status to 0 first.
TEST_F(ExecTest, ProgramThatCannotStartIsReportedAndStatusKept)
{
    std::string missing = Dir() + "no-such-program";
    std::string plain = Dir() + "not-executable";
    ts::WriteFile(plain, "#!/bin/sh\nexit 0\n");
    chmod(plain.c_str(), 0644);
    struct Case {
        std::string cmd;
        int err;
    } cases[] = {{missing + " arg", ENOENT}, {plain, EACCES}, {Dir(), EACCES}};
    for (const Case &c : cases) {
        std::string want = "[execmd] ERROR: create process failed: " + c.cmd + ": " + std::to_string(c.err) +
                           ": " + strerror(c.err) + "\n";
        char buf[64];
        int status = 77;
        CaptureStderr();
        EXPECT_EQ(ExecuteCmd(c.cmd.c_str(), &status, 0), -1);
        EXPECT_EQ(ExecuteCmd_Mem(c.cmd.c_str(), buf, sizeof buf, &status), -1);
        EXPECT_EQ(ExecuteCmd_Mem1(c.cmd.c_str(), buf, sizeof buf, &status, 1), -1);
        EXPECT_EQ(GetCapturedStderr(), want + want + want);
        EXPECT_EQ(status, 77);

        ExtBufScope eb;
        ASSERT_EQ(ExtBufInit(&eb, 0, 0, 0), 0);
        CaptureStderr();
        EXPECT_EQ(ExecuteCmd_ExtBuf1(c.cmd.c_str(), &eb, &status, 0, 1), -1);
        EXPECT_EQ(GetCapturedStderr(), want);
        EXPECT_EQ(status, 0) << "set to 0 before the start";
    }
}

// A null command or a null status pointer is refused with one identical line per call.
TEST_F(ExecTest, BadArgumentsAreRefused)
{
    int status = 5;
    char buf[16];
    std::string fine = Script("ok.sh", "exit 0\n");
    // tooLong is fine + " " + (4095 - fine.size()) x's, exactly 4096 characters, and longest is
    // its first 4095. So 4095 runs and 4096 is refused with E2BIG, and status keeps its 5.
    std::string tooLong = fine + " " + std::string(4095 - fine.size(), 'x');
    std::string longest = tooLong.substr(0, 4095);
    CaptureStderr();
    EXPECT_EQ(ExecuteCmd(nullptr, &status, 0), -1);
    EXPECT_EQ(ExecuteCmd(fine.c_str(), nullptr, 0), -1);
    EXPECT_EQ(ExecuteCmd_Mem(nullptr, buf, sizeof buf, &status), -1);
    EXPECT_EQ(ExecuteCmd_ExtBuf1(fine.c_str(), nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(GetCapturedStderr(), "[execmd] ERROR: no command string or NULL status\n"
                                   "[execmd] ERROR: no command string or NULL status\n"
                                   "[execmd] ERROR: no command string or NULL status\n"
                                   "[execmd] ERROR: no command string or NULL status\n");

    CaptureStderr();
    EXPECT_EQ(ExecuteCmd(tooLong.c_str(), &status, 0), -1);
    EXPECT_EQ(GetCapturedStderr(), "[execmd] ERROR: cannot convert string: " + tooLong + ": " + strerror(E2BIG) +
                                       " (" + std::to_string(E2BIG) + ")\n");
    EXPECT_EQ(status, 5);
    EXPECT_EQ(ExecuteCmd(longest.c_str(), &status, 0), 0) << "4095 characters still run";
    EXPECT_EQ(status, 0);

    CaptureStderr();
    // Blanks alone split into no words at all, so process creation fails.
    EXPECT_EQ(ExecuteCmd("   ", &status, 0), -1);
    EXPECT_NE(GetCapturedStderr().find("[execmd] ERROR: create process failed: "), std::string::npos);
}

// The script prints "partial" and then sleeps 30 s. A run time between 0.9 and 10 s shows the
// one-second time-out ended it, and the line written before the kill stays in the buffer.
TEST_F(ExecTest, TimeOutKillsAndKeepsWhatWasWritten)
{
    std::string prog = Script("slow.sh", "echo partial\nsleep 30\necho never\n");
    ExtBufScope eb;
    ASSERT_EQ(ExtBufInit(&eb, 0, 0, 0), 0);
    int status = -9;
    CaptureStderr();
    auto start = Clock::now();
    int rc = ExecuteCmd_ExtBuf1(prog.c_str(), &eb, &status, 0, 1);
    double took = SecondsSince(start);
    EXPECT_EQ(GetCapturedStderr(), "[execmd] ERROR: kill timeout process: " + prog + "\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(status, -1);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 10);
    EXPECT_STREQ(ExtBufGetPtr(&eb), "partial\n");
}

// The background sleep inherits the output pipe and writes its pid to the file. If only the script
// were killed, that grandchild would hold the pipe open and reading would not end.
TEST_F(ExecTest, TimeOutKillsTheGrandchildToo)
{
    std::string prog = Script("forks.sh", "sleep 30 &\necho $! > \"$1\"\necho started\nsleep 30\n");
    std::string pidFile = Dir() + "grandchild.pid";
    std::string cmd = prog + " " + pidFile;
    char buf[256];
    int status = -9;
    CaptureStderr();
    auto start = Clock::now();
    int rc = ExecuteCmd_Mem1(cmd.c_str(), buf, sizeof buf, &status, 1);
    double took = SecondsSince(start);
    GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(status, -1);
    EXPECT_STREQ(buf, "started\n");
    EXPECT_LT(took, 10) << "the grandchild holding the pipe must not keep us waiting";
    int grandchild = atoi(ts::ReadFile(pidFile).c_str());
    ASSERT_GT(grandchild, 0);
    bool gone = false;
    // Polls up to 100 times at 20 ms, about two seconds in all, for the grandchild to disappear or
    // become a zombie.
    for (int i = 0; i < 100 && !gone; i++) {
        gone = Gone(grandchild);
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "grandchild " << grandchild << " still runs";
}

// A time-out of 0 means no limit, so the 1.2 s script runs to its exit code 4. A limit of 1 s
// kills the same script and sets status to -1.
TEST_F(ExecTest, TimeOutZeroWaitsForTheChild)
{
    std::string prog = Script("wait.sh", "sleep 1.2\nexit 4\n");
    int status = -9;
    auto start = Clock::now();
    EXPECT_EQ(ExecuteCmd(prog.c_str(), &status, 0), 0);
    EXPECT_GE(SecondsSince(start), 1.1);
    EXPECT_EQ(status, 4);

    status = -9;
    CaptureStderr();
    EXPECT_EQ(ExecuteCmd(prog.c_str(), &status, 1), -1);
    EXPECT_EQ(GetCapturedStderr(), "[execmd] ERROR: kill timeout process: " + prog + "\n");
    EXPECT_EQ(status, -1);
}

// Each stream carries 5242880 bytes, with standard error written in the background. A runner that
// read only standard output would leave the error pipe full and the child blocked until the 60 s
// limit. The exact length of 'o' bytes shows stderr is dropped, not mixed in.
TEST_F(ExecTest, BothPipesAreDrainedSoALoudChildNeverBlocks)
{
    std::string prog = Script("loud.sh", "head -c 5242880 /dev/zero | tr '\\0' e >&2 &\n"
                                         "head -c 5242880 /dev/zero | tr '\\0' o\n"
                                         "wait\n");
    ExtBufScope eb;
    ASSERT_EQ(ExtBufInit(&eb, 0, 0, 0), 0);
    int status = -9;
    ASSERT_EQ(ExecuteCmd_ExtBuf1(prog.c_str(), &eb, &status, 0, 60), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(eb.length, 5242880);
    EXPECT_EQ(std::string(eb.data, 16), std::string(16, 'o'));
    EXPECT_EQ(strspn(eb.data, "o"), (size_t)5242880);
}

TEST_F(ExecTest, FullExtBufDropsChunksButReadingGoesOn)
{
    std::string prog = Script("flood.sh", "head -c 200000 /dev/zero | tr '\\0' f\necho tail\n");
    ExtBufScope eb;
    // A maximum size of 4000 caps the stored content at 4000 bytes. Once the buffer is full,
    // further chunks are dropped while the pipe is still read, so the script reaches its end and
    // exits 0.
    ASSERT_EQ(ExtBufInit(&eb, 0, 1024, 4000), 0);
    int status = -9;
    ASSERT_EQ(ExecuteCmd_ExtBuf1(prog.c_str(), &eb, &status, 0, 60), 0);
    EXPECT_EQ(status, 0);
    EXPECT_GT(eb.length, 0);
    EXPECT_LE(eb.length, 4000);
}

// Runs the driver as a separate process so its peak resident memory can be measured. Its output
// line reports rc, status and captured length: 1023 for the large output, 6 for "small\n". Growth
// under 1024 kB while 10 MB pass through shows output goes through a fixed buffer rather than
// accumulating.
TEST_F(ExecTest, CaptureMemoryStaysFlatForLargeOutput)
{
    std::string loud = Script("loud.sh", "head -c 5242880 /dev/zero >&2 &\n"
                                         "head -c 5242880 /dev/zero | tr '\\0' o\n"
                                         "wait\n");
    std::string quiet = Script("quiet.sh", "echo small; echo small >&2\n");
    ts::RunOptions opt;
    opt.cwd = Dir();
    // Fixed PATH so the scripts find head and tr whatever the test environment holds.
    opt.env["PATH"] = "/usr/bin:/bin";
    ts::RunResult big = ts::Run({BASE_DRIVER, "exec", "mem1", "1024", "0", loud}, opt);
    ts::RunResult small = ts::Run({BASE_DRIVER, "exec", "mem1", "1024", "0", quiet}, opt);
    EXPECT_EQ(big.out, "rc=0 status=0 len=1023\n");
    EXPECT_EQ(small.out, "rc=0 status=0 len=6\n");
    EXPECT_LT(big.maxRssKb - small.maxRssKb, 1024)
        << "10 MB through the pipes grew the parent from " << small.maxRssKb << " kB to " << big.maxRssKb << " kB";

    ts::RunResult mirrored = ts::Run({BASE_DRIVER, "exec", "mem", "1024", "0", loud}, opt);
    EXPECT_EQ(mirrored.out, "rc=0 status=0 len=1023\n");
    EXPECT_EQ(mirrored.err.size(), (size_t)5242880) << "standard error copied through whole";
    EXPECT_LT(mirrored.maxRssKb - small.maxRssKb, 1024);
}

// With SIGCHLD ignored, POSIX systems reap children on their own, so their exit codes can be lost.
// The runner must still report 3. `after` receives whatever disposition was in force when
// ExecuteCmd returned.
TEST_F(ExecTest, ExitCodeSurvivesAnIgnoredChildSignal)
{
    std::string prog = Script("three.sh", "exit 3\n");
    struct sigaction ignore, before, after;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &before), 0);
    int status = -9;
    int rc = ExecuteCmd(prog.c_str(), &status, 5);
    sigaction(SIGCHLD, &before, &after);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(status, 3) << "a web server may start us with SIGCHLD ignored";
    EXPECT_EQ(after.sa_handler, SIG_IGN) << "the caller's disposition is restored";
}
