// Privilege files: the decision's precedence, the name lists, the file
// format and its messages, and the lock files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "access/privmgr.h"
#include "base/fileio.h"
#include "base/flock.h"
#include "tests/access/acctfiles.h"
#include "tests/support/testsupport.h"

namespace {

using namespace accttest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Releases a PrivRec with free, which matches the calloc in NewRec. The unique_ptr default of
// delete would not match that allocation.
struct FreeDeleter {
    void operator()(PrivRec *p) const { free(p); }
};

// Every test gets a fresh temporary directory. err_ is overwritten by each wrapped call, so an
// assertion on it only ever sees the stderr of the most recent Chk, Get or list call.
class Priv : public testing::Test {
protected:
    // Its path is joined directly to file names such as "db.lock", so it already ends with a
    // separator.
    ts::TempDir dir_{"privtest"};
    std::string err_;

    // The directory as the module names it in messages.
    std::string FullDir() const
    {
        // FIOGenFullPath returns 0 on success. The result is checked with EXPECT rather than
        // ASSERT, so a failure is reported but the test goes on. The returned text ends with a
        // separator, since messages are compared against FullDir() + "db.priv".
        char full[FIO_PATH_MAX];
        EXPECT_EQ(FIOGenFullPath(dir_.path().c_str(), full), 0);
        return full;
    }

    // Returns PrivMgrChk's result: 0 when the privilege is granted and -1 when it is refused. The
    // groups argument is one tab-separated string.
    int Chk(const std::string &obj, const std::string &priv, const std::string &user, const std::string &groups)
    {
        // Capture has to start before the call and be collected right after it. Otherwise err_
        // would mix in the output of another call.
        CaptureStderr();
        int rc = PrivMgrChk(dir_.path().c_str(), obj.c_str(), priv.c_str(), user.c_str(), groups.c_str());
        err_ = GetCapturedStderr();
        return rc;
    }

    // Builds a zeroed record whose privName selects the line that PrivMgrGetPriv looks up. Callers
    // here pass names of at most 20 characters.
    std::unique_ptr<PrivRec, FreeDeleter> NewRec(const char *privName)
    {
        // calloc zero-fills the record, so every list PrivMgrGetPriv leaves untouched reads as an
        // empty string.
        std::unique_ptr<PrivRec, FreeDeleter> rec(static_cast<PrivRec *>(calloc(1, sizeof(PrivRec))));
        strcpy(rec->privName, privName);
        return rec;
    }

    // PrivMgrGetPriv fills the record's four lists from the first line whose name equals
    // rec->privName, and returns 0 or -1.
    int Get(const std::string &obj, PrivRec *rec)
    {
        CaptureStderr();
        int rc = PrivMgrGetPriv(dir_.path().c_str(), obj.c_str(), rec);
        err_ = GetCapturedStderr();
        return rc;
    }
};

TEST_F(Priv, DecisionFollowsThePrecedence)
{
    // The header is owned by "Carol". The first muntpriv line allows users alice, dave and both
    // and groups staff and both-g, and denies users both and mallory and groups interns and
    // both-g. A second muntpriv line allows eve alone. The PrivLine arguments run name, allow
    // users, allow groups, deny users, deny groups.
    WritePrivObject(dir_.path(), "db",
                    PrivHeader("db", "Carol") + PrivLine("read", "", "", "alice") +
                        PrivLine("muntpriv", Tabs({"alice", "dave", "both"}), Tabs({"staff", "both-g"}),
                                 Tabs({"both", "mallory"}), Tabs({"interns", "both-g"})) +
                        PrivLine("muntpriv", "eve"));
    // expect is PrivMgrChk's result for that user and group string. why only labels the trace.
    const struct {
        const char *user;
        const char *groups;
        int expect;
        const char *why;
    } cases[] = {
        {"root", "", 0, "root holds everything"},
        {"RooT", "interns", 0, "in any letter case"},
        {"carol", "", 0, "the owner, ignoring case"},
        {"alice", "", 0, "allowed by name"},
        {"Alice", "", -1, "names in lists are compared exactly"},
        {"both", "", -1, "a user's deny entry comes before the allow entry"},
        {"alice", "interns", 0, "a user allowed by name beats a denied group"},
        {"mallory", "staff", -1, "a user denied by name beats an allowed group"},
        {"eve", "staff", 0, "allowed through a group"},
        {"eve", "", -1, "the second line of the same name is never read"},
        {"eve", "Staff", -1, "group names are compared exactly too"},
        {"eve", "staff\tinterns", -1, "a group's deny entry comes before any allow entry"},
        {"eve", "interns\tstaff", -1, "whatever the order of the groups"},
        {"eve", "both-g", -1, "a group in both lists is denied"},
        {"", "staff", 0, "groups alone"},
        {"", "nobody", -1, "groups alone, none listed"},
        {"eve", "\t\tstaff\t", 0, "empty entries of the given groups are dropped"},
        {"zed", "", -1, "not listed"},
    };
    // The order the cases prove is: root, then the owner (letter case ignored), then the user's
    // deny list, the user's allow list, the groups' deny list and the groups' allow list. For
    // example, "alice" with "interns" is granted because her user entry is settled before any
    // group is looked at.
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.user << " / " << c.groups << ": " << c.why);
        EXPECT_EQ(Chk("db", "muntpriv", c.user, c.groups), c.expect);
        // A refusal decided by the lists prints nothing; only a missing privilege line or a
        // failure writes to stderr.
        EXPECT_EQ(err_, "");
    }
}

TEST_F(Priv, RootAndOwnerNeedOnlyTheHeader)
{
    // The file has a header and no privilege lines.
    WritePrivObject(dir_.path(), "db", PrivHeader("db", "carol"));
    EXPECT_EQ(Chk("db", "muntpriv", "root", ""), 0);
    // The owner is granted even a privilege named "anything" that has no line in the file.
    EXPECT_EQ(Chk("db", "anything", "CAROL", ""), 0);
    EXPECT_EQ(err_, "");
    EXPECT_EQ(Chk("db", "muntpriv", "alice", "staff"), -1);
    // Anyone other than root and the owner is refused when the privilege has no line, and the
    // message names the full path of the .priv file.
    EXPECT_EQ(err_, "[privmgr] ERROR: privilege 'muntpriv' isn't exit in '" + FullDir() + "db.priv'\n");

    // With the owner field empty, a check without a user is the owner's.
    WritePrivObject(dir_.path(), "nobodys", PrivHeader("nobodys", ""));
    EXPECT_EQ(Chk("nobodys", "muntpriv", "", "staff"), 0);
    // alice, with no groups and no muntpriv line, is refused.
    EXPECT_EQ(Chk("nobodys", "muntpriv", "alice", ""), -1);
}

TEST_F(Priv, AMissingLockFileRefusesEveryone)
{
    // The false argument leaves db.lock out; the check at the end of the loop expects it to stay
    // absent.
    WritePrivObject(dir_.path(), "db", PrivHeader("db", "carol") + PrivLine("muntpriv", "alice"), false);
    // Even root and the owner are refused here. The lock failure stops the check before the root
    // and owner rules are applied.
    for (const char *user : {"root", "carol", "alice"}) {
        SCOPED_TRACE(user);
        EXPECT_EQ(Chk("db", "muntpriv", user, ""), -1);
        // Contains is used, so other text in the capture besides this line is allowed.
        EXPECT_TRUE(ts::Contains(err_, "[privmgr] ERROR: session lock fail when list privilege\n")) << err_;
        EXPECT_FALSE(ts::Exists(dir_.path() + "db.lock")); // never created here
    }
    // PrivMgrGetPriv needs the lock file too and reports the failure in its own words.
    auto rec = NewRec("muntpriv");
    EXPECT_EQ(Get("db", rec.get()), -1);
    EXPECT_TRUE(ts::Contains(err_, "[privmgr] ERROR: session lock fail when get priv\n")) << err_;
}

TEST_F(Priv, ListEntriesThatBreakTheRulesAreIgnored)
{
    // User entries of up to 321 bytes are kept; this file shows that 322 bytes is dropped.
    std::string u321(321, 'u');
    std::string u322(322, 'v');
    // Dropped users: "bad name" (space), the 322-byte name and the empty entry. Dropped groups: 65
    // 'g' and "a:b". "Sales Team" is kept, so a space is legal in a group name but not in a user
    // name.
    WritePrivObject(dir_.path(), "db",
                    PrivHeader("db", "carol") +
                        PrivLine("muntpriv", Tabs({"bad name", u322, "", "Jos\xC3\xA9", "ok", u321}),
                                 Tabs({std::string(65, 'g'), "a:b", "Sales Team"})));
    EXPECT_EQ(Chk("db", "muntpriv", "ok", ""), 0);
    EXPECT_EQ(Chk("db", "muntpriv", u321, ""), 0);
    EXPECT_EQ(Chk("db", "muntpriv", "", "Sales Team"), 0);
    // The dropped entries match nobody, not even by a prefix.
    EXPECT_EQ(Chk("db", "muntpriv", std::string(321, 'v'), ""), -1);
    // The same holds for groups: 64 'g' does not match the dropped 65-byte entry.
    EXPECT_EQ(Chk("db", "muntpriv", "", std::string(64, 'g')), -1);
    // Dropped entries may leave the name rule's complaint behind.
    EXPECT_TRUE(ts::Contains(err_, "[groupdb] ERROR: illegal char in group name: :\n")) << err_;
}

TEST_F(Priv, OnlyTheFirstThousandKeptEntriesCount)
{
    std::vector<std::string> users;
    // u0 through u999: exactly 1000 names.
    for (int i = 0; i < 1000; i++)
        users.push_back(std::string(1, 'u').append(std::to_string(i)));
    std::vector<std::string> groups = users;
    // The same thousand names with a leading 'g': g0 through g999.
    for (auto &g : groups)
        g[0] = 'g';
    // "late" becomes the 1001st kept user entry.
    std::vector<std::string> withLate = users;
    withLate.push_back("late");
    // Three entries the rules drop, then u1..u999: 999 kept entries. "late" then becomes the
    // 1000th kept entry and is still counted.
    std::vector<std::string> droppedFirst = {"bad name", "", "x,y"};
    droppedFirst.insert(droppedFirst.end(), users.begin() + 1, users.end());
    droppedFirst.push_back("late");
    WritePrivObject(dir_.path(), "db",
                    PrivHeader("db", "carol") + PrivLine("muntpriv", Tabs(withLate), Tabs(groups) + "\tglate") +
                        PrivLine("again", Tabs(droppedFirst)));
    EXPECT_EQ(Chk("db", "muntpriv", "u999", ""), 0);
    // The 1001st kept user is ignored even though its name is valid.
    EXPECT_EQ(Chk("db", "muntpriv", "late", ""), -1);
    EXPECT_EQ(Chk("db", "muntpriv", "", "g999"), 0);
    EXPECT_EQ(Chk("db", "muntpriv", "", "glate"), -1);
    // Dropped entries do not use up the thousand.
    EXPECT_EQ(Chk("db", "again", "late", ""), 0);
    // Nor does the caller's group list count beyond its thousandth name.
    std::vector<std::string> asked(1000, "nope");
    // g5 is the 1001st name the caller gives, so it is not looked at.
    asked.push_back("g5");
    EXPECT_EQ(Chk("db", "muntpriv", "", Tabs(asked)), -1);
    asked.erase(asked.begin());
    // With one "nope" removed, g5 is the 1000th name and is granted.
    EXPECT_EQ(Chk("db", "muntpriv", "", Tabs(asked)), 0);
}

TEST_F(Priv, CheckInputsAreRefusedWithTheirMessages)
{
    WritePrivObject(dir_.path(), "db", PrivHeader("db", "carol") + PrivLine("muntpriv", "alice"));
    // Each case must return -1 and print exactly err. Where a name rule fails, its own message
    // comes first and the check's summary follows.
    const struct {
        std::string obj, priv, user, groups;
        std::string err;
    } cases[] = {
        {"db", "muntpriv", "", "", "[privmgr] ERROR: input data can't be null for check privilege\n"},
        {"d/b", "muntpriv", "alice", "",
         "[privmgr] ERROR: illegal char in objName\n[privmgr] ERROR: invalid char in input for check privilege\n"},
        {"db", "munt priv", "alice", "",
         "[privmgr] ERROR: illegal char in privName\n[privmgr] ERROR: invalid char in input for check privilege\n"},
        {"db", std::string(21, 'p'), "alice", "",
         "[privmgr] ERROR: invalid length of privName\n[privmgr] ERROR: invalid char in input for check privilege\n"},
        {"db", "muntpriv", "al ice", "",
         "[userdb] ERROR: illegal char in user name:  \n[privmgr] ERROR: invalid user name for check privilege\n"},
        {"db", "muntpriv", "alice", std::string(PRIV_GROUPLIST_SIZE, 'g'),
         "[privmgr] ERROR: invalid group list for check privilege\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(Chk(c.obj, c.priv, c.user, c.groups), -1);
        EXPECT_EQ(err_, c.err);
    }
    // A null user pointer with a non-empty group list gives the same message as empty user and
    // groups. Both count as having nothing to check.
    CaptureStderr();
    EXPECT_EQ(PrivMgrChk(dir_.path().c_str(), "db", "muntpriv", nullptr, "staff"), -1);
    EXPECT_EQ(GetCapturedStderr(), "[privmgr] ERROR: input data can't be null for check privilege\n");
}

TEST_F(Priv, InputRules)
{
    // PrivMgrChkInput returns 1 for valid and 0 for invalid. A null argument is skipped, so all
    // nulls are valid.
    const struct {
        const char *priv, *obj, *descp, *user, *group;
        int valid;
        const char *err;
    } cases[] = {
        {"muntpriv", "my_db-1.x", "Sales \"data\" & more", "alice", nullptr, 1, ""},
        {nullptr, nullptr, nullptr, nullptr, nullptr, 1, ""},
        {nullptr, "", nullptr, nullptr, nullptr, 0, "[privmgr] ERROR: invalid length of objName\n"},
        {nullptr, "0123456789012345678901234567890", nullptr, nullptr, nullptr, 0,
         "[privmgr] ERROR: invalid length of objName\n"},
        {nullptr, "a b", nullptr, nullptr, nullptr, 0, "[privmgr] ERROR: illegal char in objName\n"},
        {nullptr, "a\x85z", nullptr, nullptr, nullptr, 0, "[privmgr] ERROR: illegal char in objName\n"},
        {nullptr, "caf\xC3\xA9", nullptr, nullptr, nullptr, 1, ""},
        {nullptr, "x|y", nullptr, nullptr, nullptr, 0, "[privmgr] ERROR: illegal char in objName\n"},
        {nullptr, nullptr, "", nullptr, nullptr, 1, ""},
        {nullptr, nullptr, "tab\there", nullptr, nullptr, 0, "[privmgr] ERROR: illegal char in descp\n"},
        {nullptr, "ok", "0123456789012345678901234567890123456789012345678901234567890123X", nullptr, nullptr, 0,
         "[privmgr] ERROR: invalid length of descp\n"},
        {"", nullptr, nullptr, nullptr, nullptr, 0, "[privmgr] ERROR: invalid length of privName\n"},
        {"a\x1f", nullptr, nullptr, nullptr, nullptr, 0, "[privmgr] ERROR: illegal char in privName\n"},
        {"a:b", nullptr, nullptr, nullptr, nullptr, 1, ""},
        // objName, descp, privName, then the user, else the group.
        {"bad priv", "bad obj", nullptr, nullptr, nullptr, 0, "[privmgr] ERROR: illegal char in objName\n"},
        {"bad priv", nullptr, "\x01", nullptr, nullptr, 0, "[privmgr] ERROR: illegal char in descp\n"},
        {"p", nullptr, nullptr, "a b", "a:b", 0, "[userdb] ERROR: illegal char in user name:  \n"},
        {"p", nullptr, nullptr, "alice", "a:b", 1, ""},
        {"p", nullptr, nullptr, nullptr, "a:b", 0, "[groupdb] ERROR: illegal char in group name: :\n"},
    };
    // The rules the table proves: objName is 1 to 30 bytes (31 fails) without spaces, '|' or the
    // byte 0x85; descp may be empty, is at most 64 bytes and has no tab; privName is non-empty
    // with no control characters but may contain ':'. When a user is given, the group is not
    // checked.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        CaptureStderr();
        EXPECT_EQ(PrivMgrChkInput(c.priv, c.obj, c.descp, c.user, c.group), c.valid);
        EXPECT_EQ(GetCapturedStderr(), c.err);
    }
}

TEST_F(Priv, GetPrivFillsTheRecordFromTheFirstLineOfItsName)
{
    // This line is joined by hand to end in CR LF, which has to be stripped from the last field.
    // The later muntpriv line and the malformed last line test how far the lookup reads.
    WritePrivObject(dir_.path(), "db",
                    PrivHeader("db", "carol") + PrivLine("read", "r") +
                        "muntpriv" + kSep + "a1\ta2" + kSep + "g1" + kSep + "d1" + kSep + "dg1\r\n" +
                        PrivLine("muntpriv", "second") + "not a privilege line\n");
    auto rec = NewRec("muntpriv");
    // ASSERT stops here, because the record's fields mean nothing if the read failed.
    ASSERT_EQ(Get("db", rec.get()), 0) << err_;
    EXPECT_EQ(err_, "");
    EXPECT_STREQ(rec->privName, "muntpriv");
    EXPECT_STREQ(rec->allowUserList, "a1\ta2");
    EXPECT_STREQ(rec->allowGroupList, "g1");
    EXPECT_STREQ(rec->denyUserList, "d1");
    // "dg1" without the CR: the line end is not part of the deny group list.
    EXPECT_STREQ(rec->denyGroupList, "dg1");

    // Looking further runs into the broken last line.
    auto missing = NewRec("write");
    // A name not in the file makes the lookup read every line, so it reaches the malformed one. It
    // then fails with the parse messages instead of reporting the name as absent.
    EXPECT_EQ(Get("db", missing.get()), -1);
    EXPECT_EQ(err_, "[privmgr] ERROR: parse privilege name failed\n"
                    "[privmgr] ERROR: fail when parse paivilege data line\n");
}

TEST_F(Priv, AMalformedLineBeforeTheWantedOneFailsTheRead)
{
    const std::string head = PrivHeader("db", "carol");
    // Every parse failure adds this message after the field-specific one.
    const std::string line = "[privmgr] ERROR: fail when parse paivilege data line\n";
    const struct {
        std::string bad;
        std::string err;
    } cases[] = {
        {"\n", "[privmgr] ERROR: parse privilege name failed\n"},
        {"read\n", "[privmgr] ERROR: parse privilege name failed\n"},
        {PrivLine(std::string(21, 'p'), "a"), "[privmgr] ERROR: parse privilege name failed\n"},
        {"read" + kSep + "a\n", "[privmgr] ERROR: parse allow user list failed\n"},
        {"read" + kSep + "a" + kSep + "g\n", "[privmgr] ERROR: parse allow group list failed\n"},
        {"read" + kSep + "a" + kSep + "g" + kSep + "d\n", "[privmgr] ERROR: parse deny user list failed\n"},
        {PrivLine("read", "a", "g", "d", "dg" + kSep + "x"), "[privmgr] ERROR: parse deny group list failed\n"},
        {PrivLine("read", std::string(PRIV_USERLIST_SIZE, 'u')), "[privmgr] ERROR: parse allow user list failed\n"},
        {PrivLine("read", "", std::string(PRIV_GROUPLIST_SIZE, 'g')),
         "[privmgr] ERROR: parse allow group list failed\n"},
        {PrivLine("read", "", "", std::string(PRIV_USERLIST_SIZE, 'u')),
         "[privmgr] ERROR: parse deny user list failed\n"},
        {PrivLine("read", "", "", "", std::string(PRIV_GROUPLIST_SIZE, 'g')),
         "[privmgr] ERROR: parse deny group list failed\n"},
        {PrivLine("read", std::string(PRIV_LINE_SIZE, 'u')), "[privmgr] ERROR: str is too long for parse\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        // With the bad line first, both the read and the check fail, since both scan lines in
        // order until the name matches.
        WritePrivObject(dir_.path(), "db", head + c.bad + PrivLine("muntpriv", "alice"));
        auto rec = NewRec("muntpriv");
        EXPECT_EQ(Get("db", rec.get()), -1);
        EXPECT_EQ(err_, c.err + line);
        EXPECT_EQ(Chk("db", "muntpriv", "alice", ""), -1);
        // Lines after the wanted one are never read.
        WritePrivObject(dir_.path(), "db", head + PrivLine("muntpriv", "alice") + c.bad);
        EXPECT_EQ(Get("db", rec.get()), 0) << err_;
        EXPECT_EQ(Chk("db", "muntpriv", "alice", ""), 0);
    }
    // Every field at its limit, with CR LF: the line still fits.
    std::string longest = std::string(20, 'p') + kSep + std::string(PRIV_USERLIST_SIZE - 1, 'u') + kSep +
                          std::string(PRIV_GROUPLIST_SIZE - 1, 'g') + kSep + std::string(PRIV_USERLIST_SIZE - 1, 'u') +
                          kSep + std::string(PRIV_GROUPLIST_SIZE - 1, 'g') + "\r\n";
    // 20-byte name, each list one under its size, four separators and CR LF. This line fits the
    // reader's buffer both when it is skipped on the way to muntpriv and when it is read.
    WritePrivObject(dir_.path(), "db", head + longest + PrivLine("muntpriv", "alice"));
    EXPECT_EQ(Chk("db", "muntpriv", "alice", ""), 0) << err_;
    auto rec = NewRec(std::string(20, 'p').c_str());
    ASSERT_EQ(Get("db", rec.get()), 0) << err_;
    // The full-length deny group list comes back whole, without the CR.
    EXPECT_EQ(strlen(rec->denyGroupList), (size_t)PRIV_GROUPLIST_SIZE - 1);
}

TEST_F(Priv, ListPrivReadsTheHeader)
{
    char descp[PRIV_TEXT_SIZE];
    char owner[PRIV_TEXT_SIZE];
    // Captures stderr into err_ the same way Chk and Get do.
    auto list = [&](const std::string &obj, char *d, char *o) {
        CaptureStderr();
        int rc = PrivMgrListPriv(dir_.path().c_str(), obj.c_str(), d, o);
        err_ = GetCapturedStderr();
        return rc;
    };
    // The first header field is "stored", not "db", and the listing still succeeds, so that field
    // is not compared with the object name.
    WritePrivObject(dir_.path(), "db", "stored" + kSep + "Sales data" + kSep + "carol\r\n");
    ASSERT_EQ(list("db", descp, owner), 0) << err_;
    EXPECT_STREQ(descp, "Sales data");
    EXPECT_STREQ(owner, "carol");
    // Either output buffer may be null on its own.
    ASSERT_EQ(list("db", nullptr, owner), 0);
    ASSERT_EQ(list("db", descp, nullptr), 0);

    const std::string path = FullDir() + "db.priv";
    const struct {
        std::string file;
        std::string err;
    } cases[] = {
        {"", "[privmgr] ERROR: error file header of privilege file\n"},
        {"db" + kSep + "descp only\n" + PrivLine("muntpriv", "alice"),
         "[privmgr] ERROR: parse privilege header failed\n[privmgr] ERROR: " + path + " file format error\n"},
        {"db" + kSep + std::string(PRIV_LINE_SIZE, 'd') + kSep + "carol\n",
         "[privmgr] ERROR: privilege header to long for parse\n[privmgr] ERROR: " + path +
             " file format error\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        WritePrivObject(dir_.path(), "db", c.file);
        EXPECT_EQ(list("db", descp, owner), -1);
        EXPECT_EQ(err_, c.err);
        // The check reads the owner the same way: even root is refused.
        EXPECT_EQ(Chk("db", "muntpriv", "root", ""), -1);
    }

    // Only passing both buffers as null is refused.
    EXPECT_EQ(list("db", nullptr, nullptr), -1);
    EXPECT_EQ(err_, "[privmgr] ERROR: there is no buffter for listing\n");
    EXPECT_EQ(list("a*b", descp, owner), -1);
    EXPECT_EQ(err_, "[privmgr] ERROR: illegal char in objName\n"
                    "[privmgr] ERROR: invalid char in input for list privilege\n");
    // The lock exists but db.priv does not. The failure therefore comes from opening the data file
    // and includes the system's error text.
    ts::WriteFile(dir_.path() + "gone.lock", "");
    EXPECT_EQ(list("gone", descp, owner), -1);
    EXPECT_EQ(err_, "[privmgr] ERROR: fopen failed:" + FullDir() + "gone.priv, No such file or directory\n");
    auto rec = NewRec("muntpriv");
    EXPECT_EQ(Get("gone", rec.get()), -1);
    // PrivMgrGetPriv reports the same missing file in different words.
    EXPECT_EQ(err_, "[privmgr] ERROR: fail when open " + FullDir() + "gone.priv\n");
    CaptureStderr();
    // The null directory and the null object each get their own message, checked together in one
    // capture.
    EXPECT_EQ(PrivMgrListPriv(nullptr, "db", descp, owner), -1);
    EXPECT_EQ(PrivMgrGetPriv(dir_.path().c_str(), nullptr, rec.get()), -1);
    EXPECT_EQ(GetCapturedStderr(), "[privmgr] ERROR: some parameters can't be null for list privilege\n"
                                   "[privmgr] ERROR: input data can't be null for get privilege\n");
    CaptureStderr();
    EXPECT_EQ(PrivMgrGetPriv(dir_.path().c_str(), "a b", rec.get()), -1);
    EXPECT_EQ(GetCapturedStderr(), "[privmgr] ERROR: illegal char in objName\n"
                                   "[privmgr] ERROR: invalid input parameter for get privilege\n");
}

TEST_F(Priv, ALongPathIsRefused)
{
    // A full directory of 1016 bytes leaves no room for "db" and ".priv".
    std::string deep = FullDir();
    // Appends one component of exactly n bytes: n-1 'd' and a '/'. It then creates the directory.
    auto add = [&](size_t n) {
        deep += std::string(n - 1, 'd') + "/";
        ts::MakeDirs(deep);
    };
    // Adds 51-byte components while more than 102 bytes are left. Whatever remains is at most 102,
    // so the two final components are at most 51 bytes each. For example, a remainder of 87 adds
    // components of 43 and 44 bytes.
    while (1016 - deep.size() > 102)
        add(51);
    size_t rest = 1016 - deep.size();
    add(rest / 2);
    add(rest - rest / 2);
    ASSERT_EQ(deep.size(), 1016u);
    WritePrivObject(deep, "db", PrivHeader("db", "carol"));
    CaptureStderr();
    // Even root is refused, so the path length is checked before any precedence rule.
    EXPECT_EQ(PrivMgrChk(deep.c_str(), "db", "muntpriv", "root", ""), -1);
    EXPECT_EQ(GetCapturedStderr(), "[privmgr] ERROR: file path is too long for process\n");
}

TEST_F(Priv, NameListParsing)
{
    auto list = std::make_unique<PrivNameList>();
    // Entries are separated by tabs and the list ends at the first newline. The second argument 0
    // applies the user list limit.
    ASSERT_EQ(PrivMgrParseNameList("alice\tbob\ncarol", 0, list.get()), 0);
    EXPECT_EQ(PrivMgrInNameList(list.get(), "bob"), 1);
    EXPECT_EQ(PrivMgrInNameList(list.get(), "carol"), 0); // cut at the first newline
    // Only whole names match; "bo" is not found inside "bob".
    EXPECT_EQ(PrivMgrInNameList(list.get(), "bo"), 0);
    EXPECT_EQ(list->n, 2);

    std::string longest(PRIV_USERLIST_SIZE - 1, 'u');
    // The string fits the user list limit, yet its single name is not kept.
    EXPECT_EQ(PrivMgrParseNameList(longest.c_str(), 0, list.get()), 0);
    EXPECT_EQ(list->n, 0);
    std::string tooLong(PRIV_USERLIST_SIZE, 'u');
    CaptureStderr();
    // PRIV_USERLIST_SIZE bytes is one over the user limit. Passing 1 applies the group limit, with
    // the same message.
    EXPECT_EQ(PrivMgrParseNameList(tooLong.c_str(), 0, list.get()), -1);
    EXPECT_EQ(PrivMgrParseNameList(std::string(PRIV_GROUPLIST_SIZE, 'g').c_str(), 1, list.get()), -1);
    EXPECT_EQ(GetCapturedStderr(), "[privmgr] ERROR: listStr is too long for parse\n"
                                   "[privmgr] ERROR: listStr is too long for parse\n");
    // The limit is the text before the newline.
    const std::string cut = "g\n" + tooLong;
    // The whole string is longer than the limit, but only "g" comes before the newline, so it
    // parses.
    EXPECT_EQ(PrivMgrParseNameList(cut.c_str(), 1, list.get()), 0);
    EXPECT_EQ(PrivMgrInNameList(list.get(), "g"), 1);
}

TEST_F(Priv, ReadersWaitForAWriterToFinish)
{
    WritePrivObject(dir_.path(), "db", PrivHeader("db", "carol"));
    FLockScope writer;
    // An exclusive lock on db.lock, held by the test, stands in for a writer.
    ASSERT_EQ(writer.Take((dir_.path() + "db.lock").c_str(), FLOCK_EXCLUSIVE), 0);
    std::atomic<bool> done{false};
    // rc starts at 1, which is neither result, so the final check proves the thread stored a
    // result.
    int rc = 1;
    std::thread reader([&] {
        rc = PrivMgrChk(dir_.path().c_str(), "db", "muntpriv", "alice", "");
        done = true;
    });
    // The pause only shows that the reader has not finished within 300 ms; it cannot prove that it
    // is blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done);
    // The new contents are written before the release. The reader can grant alice only if it reads
    // the file after getting the lock; an earlier read would see no muntpriv line and return -1.
    ts::WriteFile(dir_.path() + "db.priv", PrivHeader("db", "carol") + PrivLine("muntpriv", "alice"));
    writer.Release();
    // join makes the thread's write to rc visible here.
    reader.join();
    EXPECT_EQ(rc, 0);
}

} // namespace
