// The object filter: which objects of a list a user or a set of directory
// groups may use, by each object's "muntpriv" privilege.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/dbpriv.h"
#include "base/dukdebug.h"
#include "tests/access/acctfiles.h"
#include "tests/support/testsupport.h"

namespace {

using namespace accttest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Every name that SetUp gives a privilege file, plus "missing", which has none. The Filter cases
// run over this list, so each expected result is this list with the refused objects dropped and
// the rest kept in this order.
const char *const kAll = "open sys mine byname devsonly staffdir denyuser denygroup dbdenied nolock missing guestdeny";

// Builds a privilege directory under a scratch root whose setup file points at a user database
// holding the group file. It then writes one privilege object for each name in kAll except
// "missing". Run is the tests' one way into DBPrivChk, with stderr captured around the call.
class Filter : public testing::Test {
protected:
    // root_ must stay declared before privDir_ and userDb_. Members are initialized in declaration
    // order, and both paths are built from root_.path().
    ts::TempDir root_{"dbprivtest"};
    std::string privDir_ = root_.path() + "privmgr/";
    std::string userDb_ = root_.path() + "accmgr/";
    // result_ is the result buffer read up to its first NUL byte. err_ is everything written to
    // stderr during the last Run.
    std::string result_;
    std::string err_;

    void SetUp() override
    {
        ts::MakeDirs(privDir_);
        ts::MakeDirs(userDb_);
        // DBPrivChk finds the group database only through this UserDbDir line.
        // AKnownUserNeedsTheUserDatabase rewrites or removes this file to break that path.
        ts::WriteFile(privDir_ + PRIV_SETUP_FILE, "# where the accounts are\nUserDbDir " + userDb_ + "\n");
        // bob belongs to database group devs and ivan to interns. No privilege line names interns,
        // so ivan ends up with only the objects open to any user.
        ts::WriteFile(userDb_ + GROUPDB_FILE, GroupLine("devs", "bob") + GroupLine("interns", "ivan"));
        // Each object gets an owner and an unrelated "other" privilege line before its PRIV_USE_DB
        // line. Going by the cases below, the PrivLine arguments after the privilege read as
        // allowed users, allowed groups, denied users and denied groups, with tabs between names.
        Object("open", "alice", PrivLine(PRIV_USE_DB, "guest"));
        // "system" admits every caller but "guest". bob, carol, dora, ivan, an empty user and a
        // null user with groups all get sys; the guest does not.
        Object("sys", "alice", PrivLine(PRIV_USE_DB, "system"));
        // An empty allow list leaves only the owner. Only dora, matched to Dora ignoring case,
        // gets mine.
        Object("mine", "Dora", PrivLine(PRIV_USE_DB, ""));
        Object("byname", "alice", PrivLine(PRIV_USE_DB, "bob\tguest"));
        // devs is a database group here. Only bob, who is in it through the group file, gets
        // devsonly; the directory group staff does not open it.
        Object("devsonly", "alice", PrivLine(PRIV_USE_DB, "", "devs"));
        // The object names directory group "Staff" while callers pass "staff", so directory groups
        // are matched ignoring case.
        Object("staffdir", "alice", PrivLine(PRIV_USE_DB, "", "Staff"));
        // staff is allowed but bob is denied. bob with staff loses this object, while "Bob" and
        // carol keep it, so the user deny is an exact match.
        Object("denyuser", "alice", PrivLine(PRIV_USE_DB, "", "staff", "bob"));
        // A denied directory group: bob with "staff\tcontractors" loses denygroup even though
        // staff allows it.
        Object("denygroup", "alice", PrivLine(PRIV_USE_DB, "", "staff", "", "Contractors"));
        // bob is a member of devs through the group file, yet every case with staff keeps dbdenied
        // for him.
        Object("dbdenied", "alice", PrivLine(PRIV_USE_DB, "", "staff", "", "devs"));
        // Written directly with a final false, unlike the objects made through Object. No case
        // ever gets nolock, although its allow list names guest.
        WritePrivObject(privDir_, "nolock", PrivHeader("nolock", "alice") + PrivLine(PRIV_USE_DB, "guest"), false);
        // guest in the allow list outweighs the denied user: every case, bob's included, keeps
        // guestdeny.
        Object("guestdeny", "alice", PrivLine(PRIV_USE_DB, "guest", "", "bob"));
    }

    // Object adds the header and the "other" line, so each object states only the privilege line
    // that matters.
    void Object(const std::string &obj, const std::string &owner, const std::string &lines)
    {
        WritePrivObject(privDir_, obj, PrivHeader(obj, owner) + PrivLine("other", "") + lines);
    }

    // size goes to DBPrivChk as given, while the local buffer always has at least one byte, so
    // zero and negative sizes can be tried. dir replaces the privilege directory for one call.
    int Run(const char *user, const char *groups, const char *objList, int size = 4096,
               const std::string *dir = nullptr)
    {
        // The 'X' fill shows any byte DBPrivChk leaves unwritten. If no NUL was written, the
        // std::string's own terminator stops the read at the end.
        std::string buf(size > 0 ? size : 1, 'X');
        CaptureStderr();
        int rc = DBPrivChk((dir ? *dir : privDir_).c_str(), user, groups, objList, buf.data(), size);
        err_ = GetCapturedStderr();
        result_ = buf.c_str();
        return rc;
    }
};

TEST_F(Filter, ObjectsPassByTheirMuntprivPrivilege)
{
    const struct {
        const char *user;
        const char *groups;
        const char *expect;
        const char *why;
    } cases[] = {
        {"guest", nullptr, "open byname guestdeny", "\"guest\" gets no \"system\" object"},
        {"bob", nullptr, "open sys byname devsonly guestdeny", "by name and through his group devs"},
        {"bob", "staff", "open sys byname devsonly staffdir denygroup dbdenied guestdeny",
         "a directory group opens staffdir, but not the object that denies bob by name"},
        {"Bob", "staff", "open sys staffdir denyuser denygroup dbdenied guestdeny",
         "names in lists are compared exactly: Bob is neither bob nor in devs"},
        {"bob", "staff\tcontractors", "open sys byname devsonly staffdir dbdenied guestdeny",
         "a denied directory group shuts the group way in, whatever its case"},
        {"bob", "\t\tSTAFF\t", "open sys byname devsonly staffdir denygroup dbdenied guestdeny",
         "runs of tabs separate the directory groups, compared ignoring case"},
        {"carol", "staff", "open sys staffdir denyuser denygroup dbdenied guestdeny", "another user of staff"},
        {"dora", nullptr, "open sys mine guestdeny", "the owner, ignoring case"},
        {"ivan", nullptr, "open sys guestdeny", "a group of the database allowed nowhere"},
        {nullptr, "staff", "open sys staffdir denyuser denygroup dbdenied guestdeny",
         "groups alone: no user to deny"},
        {"", "", "open sys guestdeny", "an empty user and no groups"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.user ? c.user : "(null)") << " / " << (c.groups ? c.groups : "(null)")
                                        << ": " << c.why);
        // ASSERT stops the loop at the first failing call, since later expectations would say
        // nothing after it.
        ASSERT_EQ(Run(c.user, c.groups, kAll), 0) << err_;
        EXPECT_EQ(result_, c.expect);
        // Only the objects without a readable privilege speak up.
        EXPECT_TRUE(ts::Contains(err_, "[privmgr] ERROR: session lock fail when get priv\n")) << err_;
        // There is no "[dbpriv]" line because nothing in these cases warns or fails in the filter
        // itself; the one expected message comes from the privilege reader.
        EXPECT_FALSE(ts::Contains(err_, "[dbpriv]")) << err_;
    }
}

TEST_F(Filter, ObjectListIsSplitAtBlanks)
{
    // The list has leading and doubled blanks, a name with no privilege file, a 31-character name
    // with none either, and "open" twice. The result "open sys open" drops the unknown names and
    // keeps the duplicate in place, joined by single blanks.
    const std::string list = "  open   missing sys " + std::string(31, 'o') + " open";
    ASSERT_EQ(Run("bob", nullptr, list.c_str()), 0) << err_;
    EXPECT_EQ(result_, "open sys open");
    // An empty list is no error: the result is empty and the call returns 0.
    ASSERT_EQ(Run("bob", nullptr, ""), 0) << err_;
    EXPECT_EQ(result_, "");
}

TEST_F(Filter, RootGetsEveryObjectWithoutAnyFileRead)
{
    // root is checked against an empty directory with no setup file, so passing at all shows that
    // no file is read for root.
    ts::TempDir empty{"dbprivempty"};
    ASSERT_EQ(Run("root", nullptr, "a b zz", 4096, &empty.path()), 0);
    EXPECT_EQ(result_, "a b zz");
    EXPECT_EQ(err_, "");
    // Root cuts the list to whole names instead of failing. "a b" takes 3 bytes plus its
    // terminator, exactly 4, while " zz" would need 3 more. A directory group beside root changes
    // nothing.
    ASSERT_EQ(Run("root", "staff", "a b zz", 4, &empty.path()), 0);
    EXPECT_EQ(result_, "a b");
    // Only the exact name.
    EXPECT_EQ(Run("ROOT", nullptr, "a b zz", 4096, &empty.path()), -1);
    EXPECT_TRUE(ts::Contains(err_, "[dbpriv] ERROR: get accmgr directory failed\n")) << err_;
}

TEST_F(Filter, ResultMustHoldEveryAllowedObject)
{
    // "open sys" is 8 characters and needs a 9th byte for its terminator. With 8 bytes the call
    // fails instead of cutting the list as root's path does, and the size error is followed by the
    // object check's failure line.
    ASSERT_EQ(Run("bob", nullptr, "open sys", 9), 0) << err_;
    EXPECT_EQ(result_, "open sys");
    EXPECT_EQ(Run("bob", nullptr, "open sys", 8), -1);
    EXPECT_EQ(err_, "[dbpriv] ERROR: result buffer size is not enough\n[dbpriv] ERROR: check objects failed\n");
}

TEST_F(Filter, ArgumentErrors)
{
    // With neither user nor groups, the filter returns an empty result with a warning, not an
    // error, and rc 0.
    ASSERT_EQ(Run(nullptr, nullptr, kAll), 0);
    EXPECT_EQ(result_, "");
    EXPECT_EQ(err_, "[dbpriv] WARN: user and group name are null\n");

    const struct {
        const char *user;
        const char *objList;
        int size;
        const char *err;
    } cases[] = {
        {"bob", nullptr, 10, "[dbpriv] ERROR: object list cannot be null\n"},
        {"bob", "open", 0, "[dbpriv] ERROR: invalid result buffer size: 0\n"},
        {"bob\tcarol", "open", 10, "[dbpriv] ERROR: too many users: 'bob\tcarol'\n"},
    };
    // Each case fails before any object is read: a null object list, a zero result size, or a user
    // field with a tab, which would name two users.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(Run(c.user, nullptr, c.objList, c.size), -1);
        EXPECT_EQ(err_, c.err);
    }
    // Run always passes a buffer, so the null result buffer is tried with a direct call.
    CaptureStderr();
    EXPECT_EQ(DBPrivChk(privDir_.c_str(), "bob", nullptr, "open", nullptr, 10), -1);
    EXPECT_EQ(GetCapturedStderr(), "[dbpriv] ERROR: result list cannot be null\n");
}

TEST_F(Filter, AKnownUserNeedsTheUserDatabase)
{
    const std::string setup = privDir_ + PRIV_SETUP_FILE;
    // Every failure to reach the user database ends with these two lines, the second from the
    // object check.
    const std::string tail = "[dbpriv] ERROR: get accmgr directory failed\n[dbpriv] ERROR: check objects failed\n";
    const struct {
        std::string conf;
        std::string err;
    } cases[] = {
        {"Other x\n",
         "[confparse] ERROR: no 'UserDbDir' directive\n[dbpriv] ERROR: get userdb directory failed\n" + tail},
        {"UserDbDir " + std::string(1025, 'd') + "\n",
         "[dbpriv] ERROR: length of userdb directory is too long: " + std::string(1025, 'd') + "\n" + tail},
    };
    // The first setup lacks UserDbDir. The second's value is 1025 characters, one more than
    // GroupListForUserAndUserDbDir shows to be accepted.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.conf);
        ts::WriteFile(setup, c.conf);
        EXPECT_EQ(Run("bob", nullptr, "open"), -1);
        EXPECT_EQ(err_, c.err);
    }
    // Without any setup file the parser cannot start, and the same tail follows its line.
    ts::RemoveTree(setup);
    EXPECT_EQ(Run("bob", nullptr, "open"), -1);
    EXPECT_TRUE(ts::Contains(err_, "[dbpriv] ERROR: init config parse engine failed\n" + tail)) << err_;
    // Groups alone need no user database.
    ASSERT_EQ(Run(nullptr, "staff", "open staffdir"), 0) << err_;
    EXPECT_EQ(result_, "open staffdir");

    // The setup is restored but the group file removed. A known user with no group database fails
    // the whole call rather than being treated as a user without groups.
    ts::WriteFile(setup, "UserDbDir " + userDb_ + "\n");
    ts::RemoveTree(userDb_ + GROUPDB_FILE);
    EXPECT_EQ(Run("bob", nullptr, "open"), -1);
    EXPECT_TRUE(ts::Contains(err_, "[groupdb] ERROR: fopen failed: "));
    EXPECT_TRUE(ts::Contains(err_, "[dbpriv] ERROR: get group list for user failed: 'bob'\n"
                                   "[dbpriv] ERROR: check objects failed\n"))
        << err_;
}

TEST_F(Filter, GroupListForUserAndUserDbDir)
{
    ts::WriteFile(userDb_ + GROUPDB_FILE,
                  GroupLine("devs", "bob") + GroupLine("ops", "eve") + GroupLine("Sales Team", "x\tbob"));
    std::string groups(DBPRIV_GROUPLIST_SIZE, 'X');
    // bob's groups come back joined by a tab in file order. The blank inside "Sales Team" stays,
    // and bob is found as the second entry of its member list.
    ASSERT_EQ(GetGroupListForUser("bob", groups.data(), userDb_.c_str()), 0);
    EXPECT_STREQ(groups.c_str(), "devs\tSales Team");
    // An unknown user is no error: rc 0 and an empty string written over the 'X' fill.
    ASSERT_EQ(GetGroupListForUser("nobody", groups.data(), userDb_.c_str()), 0);
    EXPECT_STREQ(groups.c_str(), "");

    char dir[DBPRIV_DIR_SIZE];
    // GetUserDbDir returns the UserDbDir value as the setup file spells it, trailing slash
    // included.
    ASSERT_EQ(GetUserDbDir(dir, privDir_.c_str()), 0);
    EXPECT_EQ(std::string(dir), userDb_);
    // 1024 characters is accepted here; AKnownUserNeedsTheUserDatabase shows 1025 refused.
    ts::WriteFile(privDir_ + PRIV_SETUP_FILE, "UserDbDir " + std::string(1024, 'd') + "\n");
    ASSERT_EQ(GetUserDbDir(dir, privDir_.c_str()), 0);
    EXPECT_EQ(std::string(dir), std::string(1024, 'd'));
}

TEST_F(Filter, TheWayThroughIsTraced)
{
    // The debug config and the trace log both sit under root_. The log goes to
    // debug/dbprivtrace.log.0.
    ts::WriteFile(root_.path() + "system.debug.cfg", "dbprivtrace y\n");
    ASSERT_EQ(DebugLogOpen(0, "dbprivtrace", root_.path().c_str()), 0);
    ASSERT_TRUE(DebugLogOn());
    // bob with staff passes byname by his name and staffdir through the directory group, and both
    // ways show in the trace.
    EXPECT_EQ(Run("bob", "staff", "byname staffdir"), 0);
    // Only the warning of this second run is expected, after the first run's lines.
    EXPECT_EQ(Run(nullptr, nullptr, "byname"), 0);
    DebugLogOpen(0, nullptr, nullptr); // closes the log

    std::string log = ts::ReadFile(root_.path() + "debug/dbprivtrace.log.0");
    // The lines must appear in this order. They show bob's groups fetched once, byname passing
    // PrivMgrChk through its user list, and staffdir failing PrivMgrChk before its group list
    // Staff is read.
    const std::string traces[] = {
        "[DBPrivChk] Enter\n",
        "[DBPrivChk] group: staff\n",
        "[DBPrivChk] user: bob\n",
        "[DBPrivChk] objList: byname staffdir\n",
        "[CheckObjects] Enter\n",
        "[GetGroupListForUser] Enter\n",
        "[GetGroupListForUser] dir: " + userDb_ + "\n",
        "[GetGroupListForUser] user: bob\n",
        "[UserMgrListUserGroup] Enter\n",
        "[UserMgrListUserGroup] workDir: " + userDb_ + "\n",
        "[UserMgrListUserGroup] user: bob\n",
        "start chkusername\n",
        "start GroupDBListOfMember()\n",
        "start get group\n",
        "[UserMgrListUserGroup] Return SUCCESS\n",
        "[GetGroupListForUser] Return SUCCESS\n",
        "group list for user: devs\n",
        "objName: byname\n",
        "privList->allowUserList: bob\tguest\n",
        "[PrivMgrChk] Enter\n",
        "[PrivMgrChk] objName: byname\n",
        "[PrivMgrChk] priv: muntpriv\n",
        "[PrivMgrChk] user: bob\n",
        "[PrivMgrChk] groupList: devs\n",
        "[PrivMgrChk] Return SUCCESS\n",
        "privList->allowGroupList: \n",
        "objName: staffdir\n",
        "[PrivMgrChk] Return FAILURE\n",
        "privList->allowGroupList: Staff\n",
        "[DBPrivChk] return SUCCESS\n",
        "WARN: user and group name are null\n",
    };
    // at moves to the start of each match, not past it, so two equal lines in a row could be met
    // by one occurrence. A missing line leaves at unchanged, so the remaining lines are still
    // looked for.
    size_t at = 0;
    for (const std::string &t : traces) {
        size_t found = log.find(t, at);
        EXPECT_NE(found, std::string::npos) << t << " in\n" << log;
        if (found != std::string::npos)
            at = found;
    }
}

} // namespace
