// The user and group name rules, the group database reader and the user
// manager's list of a user's groups.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "access/groupdb.h"
#include "access/userdb.h"
#include "access/usermgr.h"
#include "base/flock.h"
#include "tests/access/acctfiles.h"
#include "tests/support/testsupport.h"

namespace {

using namespace accttest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Names of 1 to 321 bytes pass. Blank, tab, comma, "!", backslash, "=" and bytes above 0x7F are
// refused, and the message names only the first refused byte; for a multi-byte character that is
// its first byte.
TEST(NameRules, UserNames)
{
    const struct {
        std::string name;
        int valid;
        const char *err;
    } cases[] = {
        {"alice", 1, ""},
        {"a.b-c_d@example", 1, ""},
        {std::string(321, 'u'), 1, ""},
        {"ctl\x01name", 1, ""}, // only the listed control bytes are refused
        {"", 0, "[userdb] ERROR: user name length error: (0)\n"},
        {std::string(322, 'u'), 0, "[userdb] ERROR: user name length error: (322)\n"},
        {"a b", 0, "[userdb] ERROR: illegal char in user name:  \n"},
        {"a\tb", 0, "[userdb] ERROR: illegal char in user name: \t\n"},
        {"caf\xC3\xA9", 0, "[userdb] ERROR: illegal char in user name: \xC3\n"},
        {"a,b", 0, "[userdb] ERROR: illegal char in user name: ,\n"},
        {"a!b", 0, "[userdb] ERROR: illegal char in user name: !\n"},
        {"dom\\user", 0, "[userdb] ERROR: illegal char in user name: \\\n"},
        {"x=y|z", 0, "[userdb] ERROR: illegal char in user name: =\n"}, // the first one is named
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Stderr is compared whole, so a valid name must print nothing and a refused one exactly
        // its single line.
        CaptureStderr();
        EXPECT_EQ(UserMgrChkUserNameRule(c.name.c_str()), c.valid);
        EXPECT_EQ(GetCapturedStderr(), c.err);
    }
    // A null name is refused silently, with no length message.
    CaptureStderr();
    EXPECT_EQ(UserMgrChkUserNameRule(nullptr), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// Group names pass at 1 to 64 bytes. Tab, colon, "+" and backslash are refused, each named in its
// message.
TEST(NameRules, GroupNames)
{
    const struct {
        std::string name;
        int valid;
        const char *err;
    } cases[] = {
        {"Sales Team", 1, ""}, // unlike user names: blanks, "!", "," and high bytes
        {"R&D, east!", 1, ""},
        {"\xC3\xA9quipe", 1, ""},
        {std::string(64, 'g'), 1, ""},
        {"", 0, "[groupdb] ERROR: group name length error: (0)\n"},
        {std::string(65, 'g'), 0, "[groupdb] ERROR: group name length error: (65)\n"},
        {"a\tb", 0, "[groupdb] ERROR: illegal char in group name: \t\n"},
        {"a:b", 0, "[groupdb] ERROR: illegal char in group name: :\n"},
        {"a+b", 0, "[groupdb] ERROR: illegal char in group name: +\n"},
        {"dom\\grp", 0, "[groupdb] ERROR: illegal char in group name: \\\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CaptureStderr();
        EXPECT_EQ(GroupDBChkGroupNameRule(c.name.c_str()), c.valid);
        EXPECT_EQ(GetCapturedStderr(), c.err);
    }
    CaptureStderr();
    EXPECT_EQ(GroupDBChkGroupNameRule(nullptr), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
}

// db_ and lock_ are built from dir_ in declaration order. count_ starts at -1, so a call that
// never writes the count is caught. List runs GroupDBListOfMember over a buffer of exactly size
// bytes filled with 'X'.
class GroupDb : public testing::Test {
protected:
    ts::TempDir dir_{"groupdbtest"};
    std::string db_ = dir_.path() + GROUPDB_FILE;
    std::string lock_ = db_ + ACCT_LOCK_SUFFIX;
    std::string list_;
    int count_ = -1;
    std::string err_;

    int List(const std::string &user, int size = 4096)
    {
        std::string buf(size, 'X');
        CaptureStderr();
        int rc = GroupDBListOfMember(dir_.path().c_str(), user.c_str(), buf.data(), size, &count_);
        err_ = GetCapturedStderr();
        list_ = buf.c_str();
        return rc;
    }
};

// Members are the tab-separated entries of everything after the second separator, and each must
// equal the name byte for byte. "jimbob\tbob" holds bob; "jimbob", "Bob" and " bob" do not.
TEST_F(GroupDb, MembershipIsAWholeEntryOfTheMemberList)
{
    const struct {
        std::string file;
        const char *user;
        const char *groups;
        int count;
    } cases[] = {
        {GroupLine("g", "jimbob\tbob"), "bob", "g", 1},
        {GroupLine("g", "bob\tjim"), "bob", "g", 1},
        {GroupLine("g", "\tbob\t"), "bob", "g", 1},
        {GroupLine("g", "bob"), "bob", "g", 1},
        {GroupLine("g", "jimbob"), "bob", "", 0},
        {GroupLine("g", "bobby"), "bob", "", 0},
        {GroupLine("g", "Bob"), "bob", "", 0},
        {GroupLine("g", "bo"), "bob", "", 0},
        {GroupLine("g", ""), "bob", "", 0},
        {GroupLine("g", " bob"), "bob", "", 0},
        {GroupLine("bob", "alice"), "bob", "", 0},  // the group's own name is no member
        {"g" + kSep + "bob" + kSep + "x\n", "bob", "", 0}, // nor is the password field
        // Separators after the second belong to the member list.
        {"g" + kSep + "pw" + kSep + "a" + kSep + "bob\tbob\n", "bob", "g", 1},
        {"g" + kSep + "pw" + kSep + "a" + kSep + "bob\n", "bob", "", 0},
        // In file order; CR LF and a last line without its end are read too.
        {GroupLine("b", "bob") + GroupLine("x", "eve") + GroupLine("a", "eve\tbob"), "bob", "b\ta", 2},
        {"staff" + kSep + "pw" + kSep + "bob\r\nall" + kSep + kSep + "bob", "bob", "staff\tall", 2},
        {GroupLine("Sales Team", "bob"), "bob", "Sales Team", 1},
        {"", "bob", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Each case rewrites the whole database file.
        ts::WriteFile(db_, c.file);
        ASSERT_EQ(List(c.user), 0) << err_;
        EXPECT_EQ(err_, "");
        EXPECT_EQ(list_, c.groups);
        // count_ counts groups, not matches. In "pw<sep>a<sep>bob\tbob" the entries are
        // "a<sep>bob" and "bob", so only the second matches and g counts once.
        EXPECT_EQ(count_, c.count);
    }
}

// Any line the reader cannot split fails the call with -1, even after a line that matched; the
// count is 0 and the buffer starts with a NUL. An empty line, including one holding only CR, fails
// as group name "", and a line with a single separator fails on its password field.
TEST_F(GroupDb, AMalformedLineAnywhereFailsTheWholeLookup)
{
    const struct {
        std::string file;
        std::string err;
    } cases[] = {
        {GroupLine("g", "bob") + "\n" + GroupLine("h", "bob"),
         "[groupdb] ERROR: group name parse error: ()\n[groupdb] ERROR: parse group data failed\n"},
        {GroupLine("g", "bob") + "\r\n",
         "[groupdb] ERROR: group name parse error: ()\n[groupdb] ERROR: parse group data failed\n"},
        {"nosep\n" + GroupLine("g", "bob"),
         "[groupdb] ERROR: group name parse error: (nosep)\n[groupdb] ERROR: parse group data failed\n"},
        {GroupLine("g", "bob") + "h" + kSep + "pw and members\n",
         "[groupdb] ERROR: password parse error: (pw and members)\n"
         "[groupdb] ERROR: parse group data failed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ts::WriteFile(db_, c.file);
        EXPECT_EQ(List("bob"), -1);
        EXPECT_EQ(err_, c.err);
        EXPECT_EQ(count_, 0);
        EXPECT_EQ(list_, ""); // no half answer
    }
}

TEST_F(GroupDb, LockFileIsCreatedButTheDatabaseMustExist)
{
    ASSERT_FALSE(ts::Exists(lock_));
    EXPECT_EQ(List("bob"), -1);
    EXPECT_EQ(err_, "[groupdb] ERROR: fopen failed: " + db_ + ", No such file or directory\n");
    // The lock file is made before the database is opened, so a missing database still leaves an
    // empty lock file behind.
    ASSERT_TRUE(ts::Exists(lock_));
    EXPECT_EQ(ts::ReadFile(lock_), "");

    ts::RemoveTree(lock_);
    ts::WriteFile(db_, GroupLine("g", "bob"));
    EXPECT_EQ(List("bob"), 0) << err_;
    EXPECT_EQ(list_, "g");
    // A lock file the call creates stays empty.
    EXPECT_EQ(ts::ReadFile(lock_), "");
    // An existing lock file is left as it is.
    ts::WriteFile(lock_, "kept");
    EXPECT_EQ(List("bob"), 0) << err_;
    EXPECT_EQ(ts::ReadFile(lock_), "kept");

    // A lock that cannot be taken: "session lock", as operators know the line.
    ts::RemoveTree(lock_);
    // A directory in the lock file's place cannot be locked. The call fails with the session lock
    // line, which follows an earlier line, as the leading newline in the match shows.
    ts::MakeDirs(lock_);
    EXPECT_EQ(List("bob"), -1);
    EXPECT_TRUE(ts::Contains(err_, "\n[groupdb] ERROR: session lock fail during setup\n")) << err_;
}

TEST_F(GroupDb, ArgumentsAreCheckedBeforeAnyFileIsTouched)
{
    std::string u321(321, 'u');
    ts::WriteFile(db_, GroupLine("big", "x\t" + u321));
    // A 321-byte member, the longest valid user name, is found.
    ASSERT_EQ(List(u321), 0) << err_;
    EXPECT_EQ(list_, "big");
    // Database and lock are removed so that a file touched by a failed check would show.
    ts::RemoveTree(db_);
    ts::RemoveTree(lock_);

    const struct {
        std::string user;
        std::string err;
    } cases[] = {
        {u321 + "u", "[userdb] ERROR: user name length error: (322)\n[groupdb] ERROR: invalid member name\n"},
        {"bob smith", "[userdb] ERROR: illegal char in user name:  \n[groupdb] ERROR: invalid member name\n"},
        {"b\xC3\xB6" "b", "[userdb] ERROR: illegal char in user name: \xC3\n[groupdb] ERROR: invalid member name\n"},
        {"", "[userdb] ERROR: user name length error: (0)\n[groupdb] ERROR: invalid member name\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user);
        EXPECT_EQ(List(c.user), -1);
        EXPECT_EQ(err_, c.err);
        // No lock file appears, so the name is refused before the lock is set up.
        EXPECT_FALSE(ts::Exists(lock_));
    }

    char buf[16];
    int count = 7;
    CaptureStderr();
    // Each null argument fails with the same line, and the count is still written, set from 7 to
    // 0.
    EXPECT_EQ(GroupDBListOfMember(nullptr, "bob", buf, sizeof buf, &count), -1);
    EXPECT_EQ(GroupDBListOfMember(dir_.path().c_str(), nullptr, buf, sizeof buf, &count), -1);
    EXPECT_EQ(GroupDBListOfMember(dir_.path().c_str(), "bob", nullptr, 16, &count), -1);
    EXPECT_EQ(GetCapturedStderr(), "[groupdb] ERROR: NULL param when get list of member\n"
                                       "[groupdb] ERROR: NULL param when get list of member\n"
                                       "[groupdb] ERROR: NULL param when get list of member\n");
    EXPECT_EQ(count, 0);

    CaptureStderr();
    // A missing directory fails while building the full path.
    EXPECT_EQ(GroupDBListOfMember((dir_.path() + "nodir").c_str(), "bob", buf, sizeof buf, &count), -1);
    EXPECT_TRUE(ts::Contains(GetCapturedStderr(), "[groupdb] ERROR: genfullpath failed: '" + dir_.path() + "nodir'\n"));
}

TEST_F(GroupDb, NamesThatDoNotFitAreLeftOutWholeButCounted)
{
    ts::WriteFile(db_, GroupLine("alpha", "bob") + GroupLine("beta", "bob") + GroupLine("gamma", "bob") +
                           GroupLine("x", "bob"));
    // "alpha\tbeta" and its terminator take 11 bytes; a cut "\tga" could
    // name another group.
    ASSERT_EQ(List("bob", 13), 0) << err_;
    // With 13 bytes, "\tgamma" would need 17 in all and is skipped whole. "\tx" brings the total
    // to exactly 13, so a later, shorter name still fits. count_ is 4 because it counts every
    // matching group, written or not.
    EXPECT_EQ(list_, "alpha\tbeta\tx");
    EXPECT_EQ(count_, 4);
    // With 11 bytes "alpha\tbeta" fills the buffer exactly; with 1 byte only the terminator fits.
    ASSERT_EQ(List("bob", 11), 0) << err_;
    EXPECT_EQ(list_, "alpha\tbeta");
    ASSERT_EQ(List("bob", 1), 0) << err_;
    EXPECT_EQ(list_, "");
    EXPECT_EQ(count_, 4);
}

TEST_F(GroupDb, ALineMustFitTheLineBufferWithItsEnd)
{
    // The longest line: GROUPDB_LINE_SIZE - 1 bytes with its LF.
    std::string head = "big" + kSep + "pw" + kSep;
    std::string tail = "\tbob\n";
    // The run of 'a' is sized so that head, run and tail add up to GROUPDB_LINE_SIZE - 1 bytes, LF
    // included.
    std::string longest = head + std::string(GROUPDB_LINE_SIZE - 1 - head.size() - tail.size(), 'a') + tail;
    ts::WriteFile(db_, longest);
    ASSERT_EQ(List("bob"), 0) << err_;
    EXPECT_EQ(list_, "big");

    // One byte more. Read in pieces, the rest of the line would pass for a
    // group of its own that has bob as member.
    std::string first = head + std::string(GROUPDB_LINE_SIZE - 1 - head.size(), 'a');
    // first alone is GROUPDB_LINE_SIZE - 1 bytes without an LF, so the line ending at "bob\n"
    // exceeds the buffer. The lookup fails with only the bare parse line and returns no name.
    ts::WriteFile(db_, first + "admins" + kSep + "pw" + kSep + "bob\n");
    EXPECT_EQ(List("bob"), -1);
    EXPECT_EQ(err_, "[groupdb] ERROR: parse group data failed\n");
    EXPECT_EQ(list_, "");
}

TEST_F(GroupDb, ReadersWaitForAWriterToFinish)
{
    ts::WriteFile(db_, GroupLine("old", "bob"));
    ts::WriteFile(lock_, "");
    FLockScope writer;
    // The test holds the exclusive lock on the lock file, and GroupDBListOfMember must wait on
    // that same file.
    ASSERT_EQ(writer.Take(lock_.c_str(), FLOCK_EXCLUSIVE), 0);
    std::atomic<bool> done{false};
    std::string found;
    std::thread reader([&] {
        char buf[64];
        int count = 0;
        if (GroupDBListOfMember(dir_.path().c_str(), "bob", buf, sizeof buf, &count) == 0)
            found = buf;
        done = true;
    });
    // After 300 ms the reader must still be blocked. The database is then rewritten under the
    // lock, so a reader that had not waited would have read "old".
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    ts::WriteFile(db_, GroupLine("new", "bob"));
    writer.Release();
    reader.join();
    // "new" shows the reader opened the database only after the lock was released.
    EXPECT_EQ(found, "new");
}

TEST_F(GroupDb, UserManagerListsTheGroupsInSlots)
{
    std::string longName(300, 'n'); // outside the name rule, but in the file
    ts::WriteFile(db_, GroupLine("staff", "bob") + GroupLine("eve only", "eve") + GroupLine(longName, "bob") +
                           GroupLine("Sales Team", "bob"));
    char *groups = nullptr;
    int count = -1;
    CaptureStderr();
    // The result is a heap array of count slots, each USERMGR_GROUP_SLOT bytes, which the caller
    // frees with free.
    ASSERT_EQ(UserMgrListUserGroup(dir_.path().c_str(), "bob", &groups, &count), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_EQ(count, 3);
    ASSERT_NE(groups, nullptr);
    EXPECT_STREQ(groups, "staff");
    // The 300-byte name, longer than the group rule's 64, is listed anyway, cut to 255 bytes in
    // its slot.
    EXPECT_EQ(std::string(groups + USERMGR_GROUP_SLOT), std::string(255, 'n'));
    EXPECT_STREQ(groups + 2 * USERMGR_GROUP_SLOT, "Sales Team");
    free(groups);

    // groups is set to a non-null value so that its reset to nullptr for a user with no groups can
    // be seen.
    groups = reinterpret_cast<char *>(1);
    ASSERT_EQ(UserMgrListUserGroup(dir_.path().c_str(), "nobody", &groups, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(groups, nullptr);

    CaptureStderr();
    EXPECT_EQ(UserMgrListUserGroup(dir_.path().c_str(), "bad name", &groups, &count), -1);
    // Only the userdb line appears, with no "invalid member name" from the group reader, so the
    // name is refused before the group database is asked.
    EXPECT_EQ(GetCapturedStderr(), "[userdb] ERROR: illegal char in user name:  \n");
    EXPECT_EQ(groups, nullptr);
    ts::RemoveTree(db_);
    CaptureStderr();
    // A missing database fails the call, leaving groups null and count 0.
    EXPECT_EQ(UserMgrListUserGroup(dir_.path().c_str(), "bob", &groups, &count), -1);
    EXPECT_TRUE(ts::Contains(GetCapturedStderr(), "[groupdb] ERROR: fopen failed: "));
    EXPECT_EQ(groups, nullptr);
    EXPECT_EQ(count, 0);
}

} // namespace
