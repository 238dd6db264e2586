/*
 * Exercises the debug log through a driver program run with "dlog". Each run opens the log for a
 * program name and mode under a temporary root, performs the listed operations and prints one
 * "name=result" line per call. The switch file system.debug.cfg in the root decides whether
 * anything is written. Output goes to debug/<name>.log.0 or .log.1, with a lock file beside them
 * for rotation. The DebugLogTest fixture builds paths, switch files, environments and pre-sized
 * logs, then reads lines back as tab-separated fields. DebugLogConcurrency runs several writers at
 * once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/dukdebug.h"
#include "base/flock.h"
#include "tests/support/testsupport.h"

extern char **environ;

namespace {

// Size limits in the switch file count in units of this size, as the size-limit cases show.
constexpr long kMB = 1048576;
// 2024/07/15 12:00:00 UTC, a day of daylight-saving time in the north.
constexpr const char *kJulyNoon = "1721044800";
// A POSIX TZ value with a daylight-saving rule, so at kJulyNoon local time and standard time
// differ by one hour.
constexpr const char *kNewYorkTz = "EST5EDT,M3.2.0,M11.1.0";

// Splits at line feeds and keeps an unterminated last piece with "<no line end>" appended, so
// tests that count or compare lines also catch a log whose last line was not finished.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Splits a line at its tabs.
std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> out;
    size_t start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos) {
        out.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    // A line without tabs still gives one field, so callers may always take back().
    out.push_back(line.substr(start));
    return out;
}

class DebugLogTest : public testing::Test {
protected:
    std::string Root() const { return tmp_.path(); }
    // Log files are named <name>.log.<suffix> in the debug directory under the root; the tests use
    // suffixes 0 and 1 only.
    std::string LogPath(int suffix, const std::string &name = "imex.cgi") const
    {
        return Root() + "debug/" + name + ".log." + std::to_string(suffix);
    }
    std::string LockPath() const { return Root() + "debug/imex.cgi.log.lock"; }
    // Rewritten on every call, so a loop can try several configurations against the same root.
    void Switch(const std::string &content) const { ts::WriteFile(Root() + "system.debug.cfg", content); }

    // Each run gets an explicit TZ, UTC by default, so stamps do not depend on the machine.
    // BASE_DRIVER_TIME is set only when a time is given, and the tests that give one expect stamps
    // of that fixed moment.
    std::map<std::string, std::string> Env(const std::string &tz = "UTC0", const char *time = nullptr) const
    {
        std::map<std::string, std::string> env{{"TZ", tz}};
        if (time)
            env["BASE_DRIVER_TIME"] = time;
        return env;
    }

    ts::RunResult Log(const std::vector<std::string> &ops, const std::map<std::string, std::string> &env = {},
                      const std::string &name = "imex.cgi", int mode = 8, const std::string &dir = "") const
    {
        // Argument order for the driver: command, directory, program name, mode, then one argument
        // per operation.
        std::vector<std::string> argv{BASE_DRIVER, "dlog", dir.empty() ? Root() : dir, name, std::to_string(mode)};
        argv.insert(argv.end(), ops.begin(), ops.end());
        ts::RunOptions opt;
        // The working directory is the root, so a run that asks for the working directory still
        // writes under the root.
        opt.cwd = Root();
        opt.env = env.empty() ? Env() : env;
        ts::RunResult r = ts::Run(argv, opt);
        // Every run must exit with 0; the driver's stderr is shown when it does not.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    }

    // A log file that already holds size bytes (sparse, so large sizes cost nothing).
    void Fill(int suffix, long size) const
    {
        ts::MakeDirs(Root() + "debug");
        int fd = open(LogPath(suffix).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate extends the new file with a hole, so it reports size bytes without writing
        // them.
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
    long Size(const std::string &path) const
    {
        struct stat st;
        // -1 for a missing file stays below any size the polling loop waits for.
        return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
    }
    // The lines of a log file after the first skip bytes (without reading
    // the sparse part of a filled file).
    std::vector<std::string> LogLines(int suffix, long skip = 0) const
    {
        std::ifstream in(LogPath(suffix), std::ios::binary);
        in.seekg(skip);
        std::ostringstream ss;
        ss << in.rdbuf();
        return Lines(ss.str());
    }

    ts::TempDir tmp_;
};

// The message field of each trace line, the text of each other line.
std::vector<std::string> Messages(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const std::string &l : lines)
        out.push_back(Fields(l).back());
    return out;
}

using Strings = std::vector<std::string>;

} // namespace

TEST_F(DebugLogTest, WithoutSwitchFileNothingIsCreatedOrWritten)
{
    // Without a switch file, open still returns 0, yet nothing is written. Version and stamp
    // return -1, writes return 0 and the macro's count stays 0. Not even the debug directory
    // appears.
    ts::RunResult r = Log({"v", "s:Begin", "w:[main] x", "bad", "dlog"});
    EXPECT_EQ(r.out, "open=0\nversion=-1\nstamp=-1\nwrite=0\nwrite=0\ncount=0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ts::ListDir(Root()), Strings{});
}

TEST_F(DebugLogTest, SwitchFileDecidesPerProgramAndMode)
{
    struct Case {
        const char *cfg;
        int mode;
        bool on;
    } cases[] = {
        {"SystemMode enable\n", 8, true},
        {"SystemMode enable\n", 2, false},
        {"systemMODE ENABLE\r\n", 8, true},
        {"SystemMode enable\nimex.cgi n\n", 8, false},
        {"imex.cgi y\n", 8, true},
        {"IMEX.CGI Y\n", 2, true},
        {"SystemMode  enable\n", 8, false},
        {"SystemMode\tenable\n", 8, false},
        {"SystemMode enable \n", 8, false},
        {"#SystemMode enable\n", 8, false},
        {"SystemMode enable\nimex.cgi maybe\n", 8, true},
        {"imex.cgi maybe\nSystemMode enable\n", 8, false},
        {"imex.cgi n\nimex.cgi y\n", 8, false},
        {"imex.cgi enable\nimex.cgi y\n", 8, true},
        {"imex.cgi enable\n", 8, false},
        {"other.cgi y\n", 8, false},
        {"imex.cgi\ty\n", 8, false},
        {"IndicsMode enable\n", 1, true},
        {"AccountMode enable\n", 2, true},
        {"ReportMode enable\n", 4, true},
        {"SearchMode enable\n", 16, true},
        {"ContentMode enable\n", 32, true},
        {"ReportMode enable\nAccountMode enable\n", 8, false},
        {"", 8, false},
    };
    // Each case starts without a debug directory. The cases show that keys and values ignore case,
    // and that exactly one space must separate them with nothing after. Only the mode line
    // matching the caller's bit counts (1 Indics, 2 Account, 4 Report, 8 System, 16 Search, 32
    // Content). A program line with y or n overrides the mode line. The "maybe" and duplicate
    // cases show that line order matters.
    for (const Case &c : cases) {
        ts::RemoveTree(Root() + "debug");
        Switch(c.cfg);
        ts::RunResult r = Log({"w:[main] hello"}, {}, "imex.cgi", c.mode);
        // Open and write return 0 whether the log is on or off, so only the files show the
        // difference.
        EXPECT_EQ(r.out, "open=0\nwrite=0\n") << c.cfg;
        EXPECT_EQ(ts::Exists(LogPath(0)), c.on) << testing::PrintToString(std::string(c.cfg)) << " mode " << c.mode;
        if (c.on)
            EXPECT_EQ(Messages(LogLines(0)), (Strings{"Begin", "[main] hello"})) << c.cfg;
        else
            EXPECT_FALSE(ts::Exists(Root() + "debug")) << c.cfg;
    }
}

TEST_F(DebugLogTest, BeginVersionAndTraceLinesHaveTheirFormats)
{
    Switch("SystemMode enable\n");
    ts::RunResult r = Log({"v", "src:/build/src/imex/imex.cpp:[main] _sys.login.name: admin",
                           "src:plain.cpp:tab\tin message"},
                          Env(kNewYorkTz, kJulyNoon));
    EXPECT_EQ(r.out, "open=0\nversion=0\nwrite=0\nwrite=0\n");
    Strings lines = LogLines(0);
    // Begin, Version and the two traces. Each trace keeps only the base name of its source path,
    // with 42 as its line number, and a tab inside a message is written unchanged.
    ASSERT_EQ(lines.size(), 4u);
    std::string pid = Fields(lines[0])[0];
    EXPECT_FALSE(pid.empty());
    EXPECT_EQ(pid.find_first_not_of("0123456789"), std::string::npos);
    // Begin and version lines carry the full local time, trace lines the standard time.
    EXPECT_EQ(lines[0], pid + "\t2024/07/15 08:00:00\tBegin");
    EXPECT_EQ(lines[1], pid + "\t2024/07/15 08:00:00\tVersion\t0.0 0 (Build: Jul 18 2018 17:37:24)");
    EXPECT_EQ(lines[2], pid + "\t2024/07/15 07:00:00\timex.cpp (42)\t[main] _sys.login.name: admin");
    EXPECT_EQ(lines[3], pid + "\t2024/07/15 07:00:00\tplain.cpp (42)\ttab\tin message");
}

TEST_F(DebugLogTest, TraceLinesNameTheCallersSourceFile)
{
    Switch("SystemMode enable\n");
    Log({"w:[main] Enter"});
    Strings lines = LogLines(0);
    ASSERT_EQ(lines.size(), 2u);
    // A w: trace names the file that made the call, here the driver's own source, not the log
    // module.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\d+\t\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tbase_driver\.cpp \(\d+\)\t\[main\] Enter)")))
        << lines[1];
}

TEST_F(DebugLogTest, StandardTimeEastOfGreenwich)
{
    Switch("SystemMode enable\n");
    // A zone without a daylight rule gives Begin and trace lines the same stamp, nine hours ahead
    // of UTC.
    Log({"w:x"}, Env("JST-9", kJulyNoon));
    Strings lines = LogLines(0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Fields(lines[0])[1], "2024/07/15 21:00:00");
    EXPECT_EQ(Fields(lines[1])[1], "2024/07/15 21:00:00");
}

TEST_F(DebugLogTest, TraceStampsMatchTheCalendarOnEveryBoundary)
{
    Switch("SystemMode enable\n");
    // Fields are seconds, minutes, hours, day, month from 0, and years since 1900. The table
    // covers year ends, the end of February in leap years, and moments past the signed 32-bit
    // second count.
    struct tm dates[] = {
        {0, 0, 0, 1, 0, 70, 0, 0, 0, 0, nullptr},       {59, 59, 23, 31, 11, 70, 0, 0, 0, 0, nullptr},
        {0, 0, 12, 29, 1, 72, 0, 0, 0, 0, nullptr},     {0, 0, 0, 1, 2, 72, 0, 0, 0, 0, nullptr},
        {59, 59, 23, 31, 11, 99, 0, 0, 0, 0, nullptr},  {59, 59, 23, 29, 1, 100, 0, 0, 0, 0, nullptr},
        {0, 0, 0, 1, 2, 100, 0, 0, 0, 0, nullptr},      {59, 59, 23, 31, 11, 100, 0, 0, 0, 0, nullptr},
        {0, 0, 0, 1, 2, 123, 0, 0, 0, 0, nullptr},      {8, 7, 6, 29, 1, 124, 0, 0, 0, 0, nullptr},
        {59, 59, 23, 31, 11, 124, 0, 0, 0, 0, nullptr}, {0, 0, 0, 1, 0, 125, 0, 0, 0, 0, nullptr},
        {59, 59, 23, 31, 11, 137, 0, 0, 0, 0, nullptr}, {0, 0, 0, 1, 0, 138, 0, 0, 0, 0, nullptr},
        {0, 0, 0, 1, 2, 200, 0, 0, 0, 0, nullptr},
    };
    Strings ops, want{"Begin"};
    for (struct tm &d : dates) {
        // timegm reads the fields as UTC. Each t: operation sets the time that the following w:
        // line is stamped with, so under the default UTC0 the stamp must show the same calendar
        // fields.
        long long t = (long long)timegm(&d);
        ops.push_back("t:" + std::to_string(t));
        ops.push_back("w:" + std::to_string(t));
        char stamp[64];
        snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", d.tm_year + 1900, d.tm_mon + 1, d.tm_mday,
                 d.tm_hour, d.tm_min, d.tm_sec);
        // want[0] stands for the Begin line, which the comparison loop skips.
        want.push_back(stamp);
    }
    Log(ops);
    Strings lines = LogLines(0);
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_EQ(Fields(lines[i])[1], want[i]) << "time " << Fields(lines[i]).back();
}

TEST_F(DebugLogTest, ControlBytesInATraceCannotStartALine)
{
    Switch("SystemMode enable\n");
    // An "act" value holding a line feed and a forged time stamp.
    Log({"w:act=get\n1\t2024/01/01 00:00:00\tfake.cpp (1)\tforged\r\x01\x7f\ttab stays", "w:after"});
    Strings lines = LogLines(0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Fields(lines[1]).size(), 8u); // pid, time, source, then the message's own tabs
    // The line feed, carriage return and the two control bytes appear escaped as \n, \r, \x01 and
    // \x7F, so the forged stamp stays inside the same line. Tabs are kept, and the message's four
    // tabs give five fields.
    EXPECT_TRUE(ts::Contains(lines[1], "\tact=get\\n1\t2024/01/01 00:00:00\tfake.cpp (1)\tforged\\r\\x01\\x7F\ttab stays"))
        << lines[1];
    EXPECT_EQ(Fields(lines[2]).back(), "after");
}

TEST_F(DebugLogTest, LongMessageIsCutButStillEndsItsLine)
{
    Switch("SystemMode enable\n");
    // The first message is far longer than a line may hold. After the cut the line still ends, so
    // there are exactly three lines, and "after" starts on its own line.
    Log({"big:5000", "w:after"});
    std::string text = ts::ReadFile(LogPath(0));
    Strings lines = Lines(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].size() + 1, 4095u) << "the trace line is cut at 4095 characters";
    EXPECT_EQ(lines[1].back(), 'x');
    EXPECT_EQ(Fields(lines[2]).back(), "after");
}

TEST_F(DebugLogTest, SizeLimitFromTheSwitchFile)
{
    struct Case {
        const char *cfg;
        long limit;    // bytes
        bool crossed;  // whether the first trace line reaches it
    } cases[] = {
        {"", 10 * kMB, true},
        {"", 10 * kMB, false},
        {"MaxDebugLogFileSize 0\n", 1 * kMB, true},
        {"MaxDebugLogFileSize -7\n", 1 * kMB, true},
        {"MaxDebugLogFileSize 1\n", 1 * kMB, false},
        {"MaxDebugLogFileSize 3\n", 3 * kMB, true},
        {"MaxDebugLogFileSize 3\n", 3 * kMB, false},
        {"MaxDebugLogFileSize 5000\n", 2000 * kMB, true},
        {"MaxDebugLogFileSize 5000\n", 2000 * kMB, false},
        {"maxdebuglogfilesize 99999999999\n", 2000 * kMB, true},
        {"imex.cgi y\nMaxDebugLogFileSize 1\n", 10 * kMB, false},
    };
    // The limit is in megabytes. No setting means 10; 0, negative values and 1 give 1; values
    // above 2000 are held to 2000. In the last case the setting follows the program's own line and
    // does not apply, since a 1 MB limit would have rotated a file of about 10 MB.
    for (const Case &c : cases) {
        ts::RemoveTree(Root() + "debug");
        Switch(std::string("SystemMode enable\n") + c.cfg);
        // The Begin line and one trace line add well over 40 bytes.
        long fill = c.crossed ? c.limit - 40 : c.limit - 4000;
        Fill(0, fill);
        Log({"w:cross", "w:next"});
        // The write that crosses the limit still goes to .0, and only the next write moves to .1.
        EXPECT_EQ(ts::Exists(LogPath(1)), c.crossed) << c.cfg << " fill " << fill;
        Strings tail = Messages(LogLines(0, fill));
        if (c.crossed) {
            EXPECT_EQ(tail, (Strings{"Begin", "cross"})) << c.cfg;
            EXPECT_EQ(Messages(LogLines(1)), Strings{"next"}) << c.cfg;
        } else {
            EXPECT_EQ(tail, (Strings{"Begin", "cross", "next"})) << c.cfg;
        }
    }
}

TEST_F(DebugLogTest, OpeningChoosesTheFileWrittenLast)
{
    Switch("SystemMode enable\n");
    struct Case {
        int have;        // bit 0: ".0" exists, bit 1: ".1" exists
        long newerBy;    // seconds by which ".1" is newer than ".0"
        int chosen;
    } cases[] = {
        {0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {3, 10, 1}, {3, -10, 0}, {3, 0, 0},
    };
    // Each case puts the existing files at one base time and shifts .1 by newerBy. The run must
    // append to the newer file; ties, a lone .0, or no file at all lead to .0. The other file is
    // neither changed nor created.
    for (const Case &c : cases) {
        ts::RemoveTree(Root() + "debug");
        ts::MakeDirs(Root() + "debug");
        struct timespec base = {1700000000, 0};
        for (int s = 0; s < 2; s++) {
            if (!(c.have & (1 << s)))
                continue;
            ts::WriteFile(LogPath(s), "old " + std::to_string(s) + "\n");
            struct timespec t = base;
            if (s == 1)
                t.tv_sec += c.newerBy;
            struct timespec times[2] = {t, t};
            // Access and modification times are both set to t, so only the chosen stamps decide.
            ASSERT_EQ(utimensat(AT_FDCWD, LogPath(s).c_str(), times, 0), 0);
        }
        Log({"w:here"});
        Strings lines = LogLines(c.chosen);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(Messages(lines).back(), "here") << "case have=" << c.have << " newerBy=" << c.newerBy;
        if (c.have & (1 << c.chosen)) {
            EXPECT_EQ(lines.front(), "old " + std::to_string(c.chosen)) << "appended, not truncated";
        }
        EXPECT_EQ(ts::Exists(LogPath(1 - c.chosen)), (c.have & (1 << (1 - c.chosen))) != 0);
    }
}

TEST_F(DebugLogTest, RotationEmptiesTheOlderFileAndWritesOnThere)
{
    Switch("SystemMode enable\nMaxDebugLogFileSize 1\n");
    for (int from = 0; from < 2; from++) {
        ts::RemoveTree(Root() + "debug");
        int to = 1 - from;
        Fill(from, kMB - 40);
        ts::WriteFile(LogPath(to), "old line\n");
        ts::SetMtime(LogPath(to), -100);
        // The filled file is made newer, so it is opened first and crosses the 1 MB limit on the
        // first trace; the other file is older and holds an old line.
        ts::SetMtime(LogPath(from), -50);
        ts::RunResult r = Log({"w:cross", "w:next", "w:third"});
        EXPECT_EQ(r.out, "open=0\nwrite=0\nwrite=0\nwrite=0\n");
        EXPECT_EQ(Messages(LogLines(from, kMB - 40)), (Strings{"Begin", "cross"}));
        // The older file is emptied and takes the writes that follow, so its old line is gone.
        EXPECT_EQ(Messages(LogLines(to)), (Strings{"next", "third"}));
        EXPECT_TRUE(ts::Exists(LockPath()));
        // Rotation creates the lock file and leaves it empty.
        EXPECT_EQ(ts::ReadFile(LockPath()), "");
    }
}

TEST_F(DebugLogTest, RotationFollowsAProcessThatRotatedFirst)
{
    Switch("SystemMode enable\nMaxDebugLogFileSize 1\n");
    Fill(0, kMB - 40);
    ts::WriteFile(LogPath(1), std::string(kMB + 10, 'o') + "\n");
    // .1 is already over the limit but older, so the run opens .0.
    ts::SetMtime(LogPath(1), -100);
    // After opening, another process writes ".1" last, as if it had rotated already.
    Log({"other:1:their line\n", "w:cross", "w:mine"});
    std::string text = ts::ReadFile(LogPath(1));
    ASSERT_GT(text.size(), (size_t)kMB);
    // Skipping the kMB + 10 filler bytes and their line end, .1 holds the other process's line and
    // then "mine". On crossing, the writer moved to the file written last without emptying it, and
    // "cross" stayed in .0.
    EXPECT_EQ(Messages(Lines(text.substr(kMB + 11))), (Strings{"their line", "mine"}));
}

TEST_F(DebugLogTest, LockFailureIsTracedAndTheFileKeepsGrowing)
{
    Switch("SystemMode enable\nMaxDebugLogFileSize 1\n");
    Fill(0, kMB - 40);
    ts::MakeDirs(LockPath()); // cannot be opened as a lock file
    ts::RunResult r = Log({"w:cross", "w:again"});
    // Each write returns -1 when the lock cannot be opened. The message is still appended to .0,
    // followed by a trace of the failure from the log module itself, and no rotation happens.
    EXPECT_EQ(r.out, "open=0\nwrite=-1\nwrite=-1\n");
    EXPECT_NE(r.err.find("[flock] ERROR: open failed: " + LockPath() + ": "), std::string::npos) << r.err;
    EXPECT_FALSE(ts::Exists(LogPath(1)));
    Strings lines = LogLines(0, kMB - 40);
    ASSERT_EQ(lines.size(), 5u);
    std::string lockLine = "ERROR: cannot lock file: [" + LockPath() + "]";
    EXPECT_EQ(Messages(lines), (Strings{"Begin", "cross", lockLine, "again", lockLine}));
    EXPECT_TRUE(std::regex_match(Fields(lines[2])[2], std::regex(R"(dukdebug\.cpp \(\d+\))"))) << lines[2];
}

TEST_F(DebugLogTest, RotationWaitsForTheLockAndChecksTheSizeAgain)
{
    Switch("SystemMode enable\nMaxDebugLogFileSize 1\n");
    Fill(0, kMB - 40);
    ts::WriteFile(LockPath(), "");
    FLockHandle held = -1;
    // The test holds the lock exclusively, so the child's rotation must wait.
    ASSERT_EQ(FLockExec(&held, LockPath().c_str(), FLOCK_EXCLUSIVE, FLOCK_READ), 0);
    std::string root = Root();
    // The child calls the log functions directly and sets TZ itself, since it does not go through
    // Log. Exit codes 3 and 4 tell which call failed.
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TZ", "UTC0", 1);
        if (DebugLogOpen(8, "imex.cgi", root.c_str()) != 0)
            _exit(3);
        if (DebugLogWrite("w.cpp", 1, "cross") != 0)
            _exit(4);
        DebugLogWrite("w.cpp", 2, "after");
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    // Polls up to 250 times at 20 ms, about five seconds, until the crossing write has reached the
    // file.
    for (int i = 0; i < 250 && Size(LogPath(0)) < kMB; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(Size(LogPath(0)), kMB);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int st = 0;
    EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0) << "the writer waits for the lock";
    // Meanwhile another process rotated into this very file.
    ASSERT_EQ(truncate(LogPath(0).c_str(), 0), 0);
    ASSERT_EQ(FLockUn(&held), 0);
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    // With the lock, the child checks the size again, finds .0 empty and does not rotate. "cross"
    // went with the truncation, and only "after" remains.
    EXPECT_FALSE(ts::Exists(LogPath(1))) << "no second rotation";
    EXPECT_EQ(Messages(LogLines(0)), Strings{"after"});
}

TEST_F(DebugLogTest, LogIsOffWhenItsFileCannotBeOpened)
{
    Switch("SystemMode enable\n");
    // A regular file named debug keeps the log file from opening. Open returns -1, and the later
    // calls return what they return when the log is off.
    ts::WriteFile(Root() + "debug", "a file where the directory should be");
    ts::RunResult r = Log({"w:x", "v", "s:y", "bad"});
    EXPECT_EQ(r.out, "open=-1\nwrite=0\nversion=-1\nstamp=-1\nwrite=0\n");
}

TEST_F(DebugLogTest, NullNameFailsAndNullDirectoryMeansTheWorkingDirectory)
{
    Switch("SystemMode enable\n");
    // "-" stands for null. A null name makes open fail and creates nothing; a null directory
    // writes under the working directory, which Log sets to the root.
    EXPECT_EQ(Log({"w:x"}, {}, "-").out, "open=-1\nwrite=0\n");
    EXPECT_FALSE(ts::Exists(Root() + "debug"));
    EXPECT_EQ(Log({"w:x"}, {}, "imex.cgi", 8, "-").out, "open=0\nwrite=0\n");
    EXPECT_EQ(Messages(LogLines(0)), (Strings{"Begin", "x"}));
}

TEST_F(DebugLogTest, TraceMacroEvaluatesNothingWhenOff)
{
    // The "dlog" operation traces an argument that counts its own evaluations: 0 when the log is
    // off, 1 when it is on.
    EXPECT_EQ(Log({"dlog"}).out, "open=0\ncount=0\n");
    Switch("SystemMode enable\n");
    EXPECT_EQ(Log({"dlog"}).out, "open=0\ncount=1\n");
    EXPECT_EQ(Messages(LogLines(0)), (Strings{"Begin", "[driver] count 0"}));
}

namespace {

// One parsed line of a concurrent writer: its tag, such as P0, and its sequence number.
struct Traced {
    std::string tag;
    int seq;
};

// Checks one log line written by the driver's "n:" operation; false when the
// line is not whole. (Parsed by hand: the payloads are too long for std::regex.)
bool ParseNumbered(const std::string &line, Traced *out)
{
    static const std::regex head(R"(\d+\t\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tbase_driver\.cpp \(\d+\))");
    std::vector<std::string> f = Fields(line);
    // Exactly four fields: the message must have no tabs, and its head must be well formed.
    if (f.size() != 4 || !std::regex_match(f[0] + "\t" + f[1] + "\t" + f[2], head))
        return false;
    std::istringstream msg(f[3]);
    std::string tag, payload;
    int seq = -1;
    msg >> tag >> seq;
    if (tag.size() != 2 || tag[0] != 'P' || seq < 0)
        return false;
    // The payload is (seq * 37) % 1500 copies of 'a' + seq % 26; for seq 41 that is 17 copies of
    // 'p'. A split or interleaved write breaks this match.
    std::string expected((size_t)((seq * 37) % 1500), (char)('a' + seq % 26));
    std::string prefix = tag + " " + std::to_string(seq) + " ";
    if (f[3] != prefix + expected)
        return false;
    *out = {tag, seq};
    return true;
}

bool IsBegin(const std::string &line)
{
    // Each writer's open adds its own Begin line, which CheckFile skips.
    static const std::regex re(R"(\d+\t\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tBegin)");
    return std::regex_match(line, re);
}

} // namespace

class DebugLogConcurrency : public DebugLogTest {
protected:
    // Starts the writers together and waits for all of them.
    void RunWriters(int writers, int lines)
    {
        std::string env0 = "TZ=UTC0";
        // Writers get only TZ in their environment.
        char *envp[] = {env0.data(), nullptr};
        std::vector<pid_t> pids;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        // Writers racing to create the log directory may report that it exists.
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        // All writers are spawned before any is waited for, so their writes overlap.
        for (int w = 0; w < writers; w++) {
            std::string driver = BASE_DRIVER, root = Root(), op = "n:" + std::to_string(lines) + ":P" + std::to_string(w);
            std::string sub = "dlog", name = "imex.cgi", mode = "8";
            char *argv[] = {driver.data(), sub.data(), root.data(), name.data(), mode.data(), op.data(), nullptr};
            pid_t pid;
            // posix_spawn takes argv[0] as a path; it does not search PATH.
            ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp), 0);
            pids.push_back(pid);
        }
        posix_spawn_file_actions_destroy(&fa);
        for (pid_t pid : pids) {
            int st = 0;
            ASSERT_EQ(waitpid(pid, &st, 0), pid);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        }
    }
    // Every line whole; per writer, the numbers rise within each file.
    std::map<std::string, int> CheckFile(int suffix)
    {
        // last holds each tag's latest number in this file, and count holds its lines. Numbers
        // must rise strictly per tag, because each writer writes its lines in order.
        std::map<std::string, int> last, count;
        for (const std::string &line : LogLines(suffix)) {
            Traced t;
            if (IsBegin(line))
                continue;
            if (!ParseNumbered(line, &t)) {
                ADD_FAILURE() << "broken line in ." << suffix << ": " << line.substr(0, 200);
                continue;
            }
            auto it = last.find(t.tag);
            if (it != last.end()) {
                EXPECT_GT(t.seq, it->second) << t.tag;
            }
            last[t.tag] = t.seq;
            count[t.tag]++;
        }
        return count;
    }
};

TEST_F(DebugLogConcurrency, LinesOfManyProcessesNeverSplitOrInterleave)
{
    Switch("SystemMode enable\n");
    // 4 writers of 2000 lines, with payloads averaging about 750 bytes, come to about 6 MB. That
    // is under the default 10 MB limit, so every line must be in .0 and the counts exact.
    RunWriters(4, 2000);
    std::map<std::string, int> count = CheckFile(0);
    EXPECT_EQ(count, (std::map<std::string, int>{{"P0", 2000}, {"P1", 2000}, {"P2", 2000}, {"P3", 2000}}));
    EXPECT_FALSE(ts::Exists(LogPath(1)));
}

TEST_F(DebugLogConcurrency, RotationUnderLoadKeepsEveryLineWhole)
{
    Switch("SystemMode enable\nMaxDebugLogFileSize 1\n");
    // With a 1 MB limit the files rotate many times, and emptied files lose lines. So only
    // wholeness and order are checked, not counts.
    RunWriters(4, 3000);
    CheckFile(0);
    CheckFile(1);
    // Each writer passes the limit by at most one line before it rotates.
    EXPECT_LE(Size(LogPath(0)), kMB + 4 * 4096);
    EXPECT_LE(Size(LogPath(1)), kMB + 4 * 4096);
    EXPECT_TRUE(ts::Exists(LockPath()));
}
