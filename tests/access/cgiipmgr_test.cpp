/*
 * Tests the IP list that decides which client addresses get access. Each case writes a list file
 * into a temporary directory, loads it with CGIIpMgrInit into one reused record, then asks
 * CGIIpMgrGrantAddr about addresses, capturing stderr around every call so messages can be
 * compared exactly. The file opens with a two-character header line, the on switch '1' and then
 * 'a' for an allow list or 'd' for a deny list; the text after it holds patterns, '#' comments and
 * blank lines. The cases cover creating the default file, falling back on a bad header, limits on
 * entries and text, pattern matching, tracing, clearing and null arguments.
 */
#include <gtest/gtest.h>

#include <string>

#include "access/cgiipmgr.h"
#include "base/dukdebug.h"
#include "tests/support/testsupport.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const std::string kDefaultFile = "1a\n# enter IP list here\n# ex: 192.168.1.*\n127.0.0.1";

class IpList : public testing::Test {
protected:
    ts::TempDir dir_{"iplisttest"};
    std::string path_ = dir_.path() + "iplist";
    // Value-initialised so the record starts zeroed; loops reload into it, so each load has to
    // replace every field left by the one before.
    CGIIpMgr mgr_{};
    std::string err_;

    // A null content leaves the file as it is, which lets a test load from a path where no file
    // exists.
    int Load(const std::string *content)
    {
        if (content)
            ts::WriteFile(path_, *content);
        CaptureStderr();
        int rc = CGIIpMgrInit(&mgr_, path_.c_str());
        err_ = GetCapturedStderr();
        return rc;
    }
    int Load(const std::string &content) { return Load(&content); }

    // -1 for a failed check, else the grant value.
    int Grant(const std::string &addr)
    {
        // Preset to -7 so a successful call that never writes the grant flag shows up as -7 rather
        // than as a plausible 0 or 1.
        int granted = -7;
        CaptureStderr();
        int rc = CGIIpMgrGrantAddr(&mgr_, addr.c_str(), &granted);
        err_ = GetCapturedStderr();
        return rc == 0 ? granted : -1;
    }

    void ExpectDefaultList()
    {
        EXPECT_EQ(mgr_.fEnable, 1);
        EXPECT_EQ(mgr_.fAllow, 1);
        EXPECT_EQ(mgr_.nIp, 1);
        EXPECT_STREQ(mgr_.ipList[0], "127.0.0.1");
        // substr(3) drops the "1a\n" header, because listText keeps only the text after it.
        EXPECT_EQ(std::string(mgr_.listText), kDefaultFile.substr(3));
    }
};

TEST_F(IpList, MissingFileIsCreatedWithTheDefaultList)
{
    ASSERT_EQ(Load(nullptr), 0) << err_;
    EXPECT_EQ(err_, "");
    EXPECT_EQ(ts::ReadFile(path_), kDefaultFile);
    EXPECT_EQ(std::string(CGIIPMGR_DEFAULT_FILE), kDefaultFile);
    ExpectDefaultList();
    EXPECT_EQ(Grant("127.0.0.1"), 1);
    EXPECT_EQ(Grant("10.0.0.1"), 0);
}

TEST_F(IpList, GrantDecisions)
{
    const struct {
        const char *file;
        const char *addr;
        int expect;
    } cases[] = {
        {"1a\n192.168.1.*\n10.0.0.?\n", "192.168.1.77", 1},
        {"1a\n192.168.1.*\n10.0.0.?\n", "10.0.0.5", 1},
        {"1a\n192.168.1.*\n10.0.0.?\n", "10.0.0.15", 0},
        {"1a\n192.168.1.*\n10.0.0.?\n", "192.168.10.3", 0},
        {"1a\n192.168.1.*\n10.0.0.?", "192.168.1.2.3", 1},
        {"1a\n127.0.0.1\n", "127.0.0.10", 0},
        {"1a\n127.0.0.1\n", " 127.0.0.1", 0},
        {"1a\n 10.0.0.1\n", "10.0.0.1", 0},       // entries are taken verbatim
        {"1a\nFE80::*\n", "fe80::1", 1},
        {"1d\n192.168.1.*\n", "192.168.1.5", 0},
        {"1d\n192.168.1.*\n", "10.1.1.1", 1},
        {"1d\n# nobody is kept out\n", "10.1.1.1", 1},
        {"1d\n", "10.1.1.1", 1},
        {"1a\n", "10.1.1.1", 0},
        {"1a\n# nobody gets in\n", "10.1.1.1", 0},
        {"0a\n10.0.0.1\n", "1.2.3.4", 1},         // switched off
        {"0d\n*\n", "1.2.3.4", 1},
        {"xa\n10.0.0.1\n", "1.2.3.4", 1},
        {"1a\r\n10.0.0.1\r\n10.0.0.2\r\n", "10.0.0.1", 1},
        {"1a\r\n10.0.0.1\r\n10.0.0.2", "10.0.0.2", 1},
        {"1a\n10.0.0.1\n\n\n10.0.0.2\n\n", "10.0.0.2", 1},
        {"1a\n10.0.0.1\n\n\n10.0.0.2\n\n", "10.0.0.3", 0},
        {"1a\n\n", "10.0.0.3", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "file '" << c.file << "' addr '" << c.addr << "'");
        ASSERT_EQ(Load(c.file), 0) << err_;
        EXPECT_EQ(err_, "");
        EXPECT_EQ(Grant(c.addr), c.expect) << err_;
        EXPECT_EQ(ts::ReadFile(path_), c.file); // a loadable list is never rewritten
    }
}

TEST_F(IpList, HeaderIsReadIntoTheRecord)
{
    // Comments and blank lines stay in listText but never become entries, so two entries come from
    // four lines of text.
    ASSERT_EQ(Load("0d\n# c\n10.0.0.1\n\n10.0.0.2"), 0);
    EXPECT_EQ(mgr_.fEnable, 0);
    EXPECT_EQ(mgr_.fAllow, 0);
    EXPECT_EQ(mgr_.nIp, 2);
    EXPECT_STREQ(mgr_.ipList[0], "10.0.0.1");
    EXPECT_STREQ(mgr_.ipList[1], "10.0.0.2");
    EXPECT_STREQ(mgr_.listText, "# c\n10.0.0.1\n\n10.0.0.2");
}

TEST_F(IpList, BadHeaderFallsBackToTheDefaultAndRewritesTheFile)
{
    const char *files[] = {
        "1x\n10.0.0.1\n",
        "0x\n10.0.0.1\n", // the off switch must not survive the fallback
        "1a 10.0.0.1\n",
        "1a",
        "",
        "\n\n\n10.0.0.1\n",
    };
    for (const char *file : files) {
        SCOPED_TRACE(testing::Message() << "file '" << file << "'");
        ASSERT_EQ(Load(file), 0) << err_;
        EXPECT_NE(err_.find("[cgiipmgr] ERROR: invalid format while reading "), std::string::npos) << err_;
        EXPECT_NE(err_.find("[cgiipmgr] ERROR: fail to load ip list, using default\n"), std::string::npos);
        EXPECT_EQ(ts::ReadFile(path_), kDefaultFile);
        ExpectDefaultList();
        EXPECT_EQ(Grant("10.0.0.1"), 0);
    }
}

TEST_F(IpList, FormatMessagesTellTheHeaderFaultsApart)
{
    // A bad type character is reported as "iplist type"; a header with no newline after it is
    // reported as "file".
    ASSERT_EQ(Load("1x\n"), 0);
    EXPECT_EQ(err_, "[cgiipmgr] ERROR: invalid format while reading iplist type\n"
                    "[cgiipmgr] ERROR: fail to load ip list, using default\n");
    ASSERT_EQ(Load("1a"), 0);
    EXPECT_EQ(err_, "[cgiipmgr] ERROR: invalid format while reading file\n"
                    "[cgiipmgr] ERROR: fail to load ip list, using default\n");
}

TEST_F(IpList, AtMostTenEntriesAreTaken)
{
    std::string ten = "1a\n";
    for (int i = 1; i <= 10; i++)
        ten += "10.0.0." + std::to_string(i) + "\n";
    std::string withComments = "1a\n";
    for (int i = 1; i <= 10; i++)
        withComments += "# entry " + std::to_string(i) + "\n10.0.0." + std::to_string(i) + "\n";
    const std::string files[] = {
        ten + "10.0.0.11\n",
        ten + "10.0.0.11",
        ten + "# more\n10.0.0.11\n",
        withComments + "10.0.0.11\n",
        withComments + "# eleventh\n10.0.0.11",
    };
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        ASSERT_EQ(Load(file), 0) << err_;
        EXPECT_EQ(mgr_.nIp, 10);
        EXPECT_STREQ(mgr_.ipList[9], "10.0.0.10");
        EXPECT_EQ(Grant("10.0.0.10"), 1);
        EXPECT_EQ(Grant("10.0.0.11"), 0);
    }
}

TEST_F(IpList, EntriesAreCutAt44Characters)
{
    // The Z beyond the 44th character would otherwise have to match too.
    std::string entry = "1.2.3.4" + std::string(37, '*');
    ASSERT_EQ(entry.size(), 44u);
    ASSERT_EQ(Load("1a\n" + entry + "Z\n"), 0);
    EXPECT_EQ(std::string(mgr_.ipList[0]), entry);
    EXPECT_EQ(Grant("1.2.3.4"), 1);
}

TEST_F(IpList, AtMost2047CharactersOfListTextAreUsed)
{
    // The entry starts at list position 2041, so only six of its characters
    // are inside the limit.
    std::string comment = "#" + std::string(2039, 'x');
    // "#" plus 2039 x's is 2040 characters and its newline makes 2041, so the entry starts at
    // position 2041 and only positions 2041 to 2046 fit under 2047, giving "10.0.0".
    ASSERT_EQ(Load("1a\n" + comment + "\n10.0.0.1\n" + std::string(5000, '#')), 0) << err_;
    EXPECT_EQ(std::string(mgr_.listText).size(), 2047u);
    EXPECT_EQ(mgr_.nIp, 1);
    EXPECT_STREQ(mgr_.ipList[0], "10.0.0");
    EXPECT_EQ(Grant("10.0.0"), 1);
    EXPECT_EQ(Grant("10.0.0.1"), 0);
}

TEST_F(IpList, UnusableEntryFailsTheCheckUnlessAnEarlierOneMatched)
{
    ASSERT_EQ(Load("1a\n10.0.0.1\n10.\\q\n10.0.0.2\n"), 0);
    EXPECT_EQ(Grant("10.0.0.1"), 1);
    // Preset to 1 to show that the failed check writes 0 to the flag.
    int granted = 1;
    CaptureStderr();
    EXPECT_EQ(CGIIpMgrGrantAddr(&mgr_, "10.0.0.2", &granted), -1);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(granted, 0);
    EXPECT_NE(err.find("[patmatch] ERROR: compile pattern failed at "), std::string::npos) << err;
}

TEST_F(IpList, UnwritableListFileFailsInit)
{
    // The parent directories do not exist, so the default file cannot be created and Init fails.
    path_ = dir_.path() + "no/such/dir/iplist";
    EXPECT_EQ(Load(nullptr), -1);
    EXPECT_EQ(err_, "[cgiipmgr] ERROR: fail to create file: " + path_ + ": No such file or directory\n");
}

TEST_F(IpList, UnreadableListFailsWhenTheDefaultCannotReplaceIt)
{
    // A directory at the list path cannot be read as a list, and the default cannot be written
    // over it either, so both errors are logged and Init returns -1.
    path_ = dir_.path() + "adir";
    ts::MakeDirs(path_);
    EXPECT_EQ(Load(nullptr), -1);
    EXPECT_NE(err_.find("[cgiipmgr] ERROR: fail to read file: " + path_ + ": "), std::string::npos) << err_;
    EXPECT_NE(err_.find("[cgiipmgr] ERROR: fail to load ip list, using default\n"), std::string::npos);
    EXPECT_NE(err_.find("[cgiipmgr] ERROR: fail to create file: " + path_ + ": "), std::string::npos);
}

TEST_F(IpList, LoadAndDecisionAreTraced)
{
    // The config line switches on the "iplisttrace" key; the log is then written under debug/ in
    // the same directory.
    ts::WriteFile(dir_.path() + "system.debug.cfg", "iplisttrace y\n");
    ASSERT_EQ(DebugLogOpen(0, "iplisttrace", dir_.path().c_str()), 0);
    ASSERT_TRUE(DebugLogOn());
    EXPECT_EQ(Load("1a\n# c\n10.0.0.1\n10.0.0.*\n"), 0);
    EXPECT_EQ(Grant("10.0.0.2"), 1);
    DebugLogOpen(0, nullptr, nullptr); // closes the log

    std::string log = ts::ReadFile(dir_.path() + "debug/iplisttrace.log.0");
    const std::string traces[] = {
        "[CGIIpMgrInit] fileName: " + path_ + "\n",
        "\tip[0]: 10.0.0.1\n",
        "\tip[1]: 10.0.0.*\n",
        "[CGIIpMgrInit] return: SUCCESS\n",
        "[CGIIpMgrGrantAddr] addr: 10.0.0.2\n",
        "[CGIIpMgrGrantAddr] *fGrantAccess: 1\n",
    };
    // Each trace is searched from where the previous one was found, so the order of the traces is
    // checked, not only that they appear.
    size_t at = 0;
    for (const std::string &t : traces) {
        size_t found = log.find(t, at);
        EXPECT_NE(found, std::string::npos) << t << " in\n" << log;
        if (found != std::string::npos)
            at = found;
    }
}

TEST_F(IpList, ClearEmptiesTheRecord)
{
    ASSERT_EQ(Load("1d\n10.0.0.1\n"), 0);
    EXPECT_EQ(CGIIpMgrClear(&mgr_), 0);
    EXPECT_EQ(mgr_.fEnable, 0);
    EXPECT_EQ(mgr_.fAllow, 0);
    EXPECT_STREQ(mgr_.listText, "");
    EXPECT_EQ(mgr_.nIp, 0);
    // Clearing accepts a null record and returns 0.
    EXPECT_EQ(CGIIpMgrClear(nullptr), 0);
}

TEST_F(IpList, NullArgumentsAreRefused)
{
    int granted = 1;
    CaptureStderr();
    EXPECT_EQ(CGIIpMgrInit(nullptr, path_.c_str()), -1);
    EXPECT_EQ(CGIIpMgrInit(&mgr_, nullptr), -1);
    EXPECT_EQ(CGIIpMgrGrantAddr(&mgr_, nullptr, &granted), -1);
    EXPECT_EQ(CGIIpMgrGrantAddr(&mgr_, "10.0.0.1", nullptr), -1);
    GetCapturedStderr();
    // The file is still absent, so the null checks happen before Init touches the file.
    EXPECT_FALSE(ts::Exists(path_));
}

} // namespace
