// The account managers as the account-manager bridge runs them: infouser
// with and without -autocreate, getadgroup, unknown users, damaged files,
// and many logins creating users at once.
#include "tests/tools/acct_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

// Passed to posix_spawn so each spawned program inherits the test's environment.
extern char **environ;

namespace {

class AccmgrTest : public AcctTest {
protected:
    // Runs the infouser command, adding -autocreate on request and taking the LDAP variant and its
    // own data directory when fLdap is set.
    ts::RunResult Info(const std::string &name, bool fCreate = false, bool fLdap = false) const
    {
        std::vector<std::string> args = {"infouser", "-name", name};
        if (fCreate)
            args.push_back("-autocreate");
        return Accmgr(fLdap ? LdapDir() : AccmgrDir(), args, fLdap);
    }
};

// Expected infouser output: four key lines in a fixed order, each ending in a newline.
std::string Record(const std::string &descp, const std::string &loc, const std::string &attr,
                   const std::string &groups)
{
    return "UserDescp " + descp + "\nUserLoc " + loc + "\nUserAttr " + attr + "\nUserGroup " + groups + "\n";
}

// Runs of blanks between fields are skipped, but the description keeps its inner and trailing
// blanks, and the level word keeps its case. Only the first line for a name counts: ann stays
// "user". UserLoc is the name plus "/".
TEST_F(AccmgrTest, InfoUserPrintsTheFourKeysFromTheUsersFileAndTheGroupDatabase)
{
    // Hand-written: comments, empty lines, CR LF, runs of blanks and tabs,
    // a level word in capitals, a description with inner blanks.
    ts::WriteFile(AccmgrDir() + "users.conf", "# the demo's users\r\n"
                                              "\r\n"
                                              "joe user Joe   Plain \r\n"
                                              "admin \t Admin\tThe administrator\n"
                                              "ann user\n"
                                              "ann admin second line of a name never counts\n");
    // Groups are lines of kFs-separated fields whose last field lists members separated by tabs;
    // "jimjoe" does not count as joe, and joe's groups are listed in file order, tab-joined.
    ts::WriteFile(AccmgrDir() + "group.db", "staff" + kFs + kFs + "joe\tann\n" + "jimbob" + kFs + kFs + "jimjoe\n" +
                                                "Sales Team" + kFs + "pw" + kFs + "joe\n");
    struct Row {
        const char *name;
        std::string out;
    } rows[] = {
        {"joe", Record("Joe   Plain ", "joe/", "user", "staff\tSales Team")},
        {"admin", Record("The administrator", "admin/", "Admin", "")},
        {"ann", Record("", "ann/", "user", "staff")},
    };
    for (const Row &row : rows) {
        ts::RunResult r = Info(row.name);
        // Each row checks exit code, exact output and an empty stderr, so any warning would fail
        // the case.
        EXPECT_EQ(r.exitCode, 0) << row.name << ": " << r.err;
        EXPECT_EQ(r.out, row.out) << row.name;
        EXPECT_EQ(r.err, "") << row.name;
    }
    // Without a trailing '/' the data directory is the same.
    ts::RunResult r = Accmgr(Muntserv() + "accmgr", {"infouser", "-name", "ann"});
    EXPECT_EQ(r.out, rows[2].out);
    // The LDAP variant answers the same question on its own directory.
    ts::MakeDirs(LdapDir());
    ts::WriteFile(LdapDir() + "users.conf", "joe admin LDAP Joe\n");
    r = Info("joe", false, true);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Record("LDAP Joe", "joe/", "admin", "staff\tSales Team"));
}

// User problems and a missing data directory exit 1, and a bad command line exits 2 with the usage
// text. Every case prints nothing on stdout.
TEST_F(AccmgrTest, UnknownUsersDamagedFilesAndBadCommandLines)
{
    ts::WriteFile(AccmgrDir() + "users.conf", "joe user\n");
    struct Row {
        std::string dataDir;
        std::vector<std::string> args;
        bool fLdap;
        int exitCode;
        const char *err;
    } rows[] = {
        {AccmgrDir(), {"infouser", "-name", "bob"}, false, 1, "[accmgr] ERROR: no such user: bob\n"},
        {AccmgrDir(), {"infouser", "-name", "Joe"}, false, 1, "no such user: Joe"}, // names keep their case
        {Root() + "none/", {"infouser", "-name", "joe"}, false, 1, "[accmgr] ERROR: no such data directory: "},
        {AccmgrDir(), {"infouser"}, false, 2, "usage: accmgr <datadir> infouser -name <user> [-autocreate]"},
        {AccmgrDir(), {"infouser", "-name"}, false, 2, "usage: accmgr "},
        {AccmgrDir(), {"infouser", "-name", "a", "-name", "b"}, false, 2, "usage: accmgr "},
        {AccmgrDir(), {"infouser", "-user", "joe"}, false, 2, "usage: accmgr "},
        {AccmgrDir(), {"getadgroup", "-name", "joe"}, false, 2, "usage: accmgr "},
        {AccmgrDir(), {"getadgroup", "-name", "joe", "-autocreate"}, true, 2, "usage: accmgr_ldap "},
        {AccmgrDir(), {}, true, 2, "accmgr_ldap <datadir> getadgroup -name <user>"},
    };
    for (const Row &row : rows) {
        ts::RunResult r = Accmgr(row.dataDir, row.args, row.fLdap);
        EXPECT_EQ(r.exitCode, row.exitCode) << row.err;
        EXPECT_TRUE(ts::Contains(r.err, row.err)) << row.err << " not in: " << r.err;
        EXPECT_EQ(r.out, "") << row.err;
    }

    // A damaged users file answers for nobody and is never rewritten.
    for (const std::string &bytes : {std::string("joe user\njoe\n"), std::string("joe user\nann boss\n"),
                                     std::string("joe user\n  ann user\n"), std::string("jo\"e user\n")}) {
        // Each damaged file (a line missing its level, an unknown level, leading blanks, or a
        // quote in a name) fails for an unrelated user too, and stays byte for byte the same even
        // with -autocreate.
        ts::WriteFile(AccmgrDir() + "users.conf", bytes);
        for (bool fCreate : {false, true}) {
            ts::RunResult r = Info("ann2", fCreate);
            EXPECT_EQ(r.exitCode, 1) << bytes;
            EXPECT_TRUE(ts::Contains(r.err, "[accmgr] ERROR: damaged users file " + AccmgrDir() + "users.conf: line"))
                << r.err;
            EXPECT_EQ(ts::ReadFile(AccmgrDir() + "users.conf"), bytes);
        }
    }
    // A damaged group database fails the answer rather than drop groups.
    ts::WriteFile(AccmgrDir() + "users.conf", "joe user\n");
    // The empty line at the end of the group database counts as damage, so the answer fails
    // instead of printing a shortened group list.
    ts::WriteFile(AccmgrDir() + "group.db", "staff" + kFs + kFs + "joe\n\n");
    ts::RunResult r = Info("joe");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(ts::Contains(r.err, "[accmgr] ERROR: cannot read the groups of joe")) << r.err;
}

TEST_F(AccmgrTest, AutocreateAddsAPlainUserWithAProfileDirectoryOnce)
{
    ts::WriteFile(AccmgrDir() + "users.conf", "# users\njoe admin\n");
    // Set to 0644 so the later check can show that rewriting the file keeps its mode.
    chmod((AccmgrDir() + "users.conf").c_str(), 0644);
    ts::RunResult r = Info("ann.lee", true);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Record("", "ann.lee/", "user", ""));
    EXPECT_TRUE(ts::Exists(AccmgrDir() + "profile/ann.lee/"));
    // The lock file is left beside the users file after the first creation.
    EXPECT_TRUE(ts::Exists(AccmgrDir() + "users.conf.lock"));
    r = Info("ann.lee", true);
    EXPECT_EQ(r.exitCode, 0);
    // The second -autocreate for the same name appended nothing, and the new user was added as one
    // "name user" line at the end.
    EXPECT_EQ(ts::ReadFile(AccmgrDir() + "users.conf"), "# users\njoe admin\nann.lee user\n");
    EXPECT_EQ(Mode(AccmgrDir() + "users.conf"), 0644);
    // An existing user is never changed by -autocreate.
    r = Info("joe", true);
    EXPECT_EQ(r.out, Record("", "joe/", "admin", ""));

    // Names the account managers cannot hold are refused with the rule's message.
    struct Row {
        std::string name;
        const char *message;
    } rows[] = {
        {"ann lee", "[userdb] ERROR: illegal char in user name:  \n"},
        {std::string(322, 'a'), "[userdb] ERROR: user name length error: (322)\n"},
        {"DOMAIN\\ann", "[userdb] ERROR: illegal char in user name: \\\n"},
        {"..", "[accmgr] ERROR: user name may not be '..'\n"},
        {"a\x01" "b", "[accmgr] ERROR: control byte in user name\n"},
    };
    for (const Row &row : rows) {
        r = Info(row.name, true);
        EXPECT_EQ(r.exitCode, 1) << row.message;
        EXPECT_TRUE(ts::Contains(r.err, row.message)) << row.message << " not in: " << r.err;
        EXPECT_TRUE(ts::Contains(r.err, "[accmgr] ERROR: cannot create user: ")) << r.err;
    }
    // None of the refused names touched the users file.
    EXPECT_EQ(ts::ReadFile(AccmgrDir() + "users.conf"), "# users\njoe admin\nann.lee user\n");

    // A fresh data directory: the users file is made, for the owner alone.
    ts::MakeDirs(LdapDir());
    r = Info("sso.user", true, true);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ts::ReadFile(LdapDir() + "users.conf"), "sso.user user\n");
    // A users file created from nothing gets mode 0600, unlike the existing file above, which kept
    // its 0644.
    EXPECT_EQ(Mode(LdapDir() + "users.conf"), 0600);
    EXPECT_TRUE(ts::Exists(LdapDir() + "profile/sso.user/"));
}

// Each group name is 58 + 6 = 64 bytes, so 1000 names and 999 tabs give 64999 bytes, while a
// 1001st name would need 65064; whole names are dropped rather than cut.
TEST_F(AccmgrTest, GroupListsKeepWholeNamesWithinWhatTheBridgeKeeps)
{
    ts::WriteFile(AccmgrDir() + "users.conf", "joe user\n");
    std::string db;
    for (int i = 0; i < 1100; i++)
        db += std::string(58, 'g') + std::to_string(100000 + i) + kFs + kFs + "joe\n";
    ts::WriteFile(AccmgrDir() + "group.db", db);
    ts::RunResult r = Info("joe");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Strips the key and the final newline, leaving only the tab-joined group list.
    std::string groups = r.out.substr(r.out.find("UserGroup ") + 10);
    groups.pop_back();
    EXPECT_LE(groups.size(), 64999u);
    // 64 bytes a name and a tab between: 1000 names fit, not 1001.
    EXPECT_EQ(std::count(groups.begin(), groups.end(), '\t'), 999);
    // The last name kept is the thousandth, 100999, so groups are kept in file order up to the
    // limit.
    EXPECT_EQ(groups.substr(groups.size() - 64), std::string(58, 'g') + "100999");
}

// Fields after the name are tab-separated, empty fields are dropped, and a comma stays inside one
// group name. A user known to either file is answered, even with no groups; only a user found in
// neither fails.
TEST_F(AccmgrTest, GetAdGroupPrintsOneLineOfDirectoryGroups)
{
    ts::MakeDirs(LdapDir());
    ts::WriteFile(LdapDir() + "users.conf", "joe user\nann user\nbob user\n");
    ts::WriteFile(LdapDir() + "dirgroups.conf", "# directory groups\r\n"
                                                "joe\tDomain Users\t\tVPN, Remote\r\n"
                                                "bob\n"
                                                "carl\tDomain Users\n");
    struct Row {
        const char *name;
        int exitCode;
        const char *out;
        const char *err;
    } rows[] = {
        {"joe", 0, "Domain Users\tVPN, Remote", ""},
        {"bob", 0, "", ""},
        {"ann", 0, "", ""},   // known, without directory groups
        {"carl", 0, "Domain Users", ""}, // in the directory only
        {"dave", 1, "", "[accmgr_ldap] ERROR: no such user: dave\n"},
    };
    for (const Row &row : rows) {
        ts::RunResult r = Accmgr(LdapDir(), {"getadgroup", "-name", row.name}, true);
        EXPECT_EQ(r.exitCode, row.exitCode) << row.name << ": " << r.err;
        EXPECT_EQ(r.out, row.out) << row.name;
        EXPECT_EQ(r.err, row.err) << row.name;
    }
    // A bad name on ann's line fails the request about joe, so the whole file is checked, not just
    // the asked-for line.
    ts::WriteFile(LdapDir() + "dirgroups.conf", "joe\tDomain Users\nann\tbad*group\n");
    ts::RunResult r = Accmgr(LdapDir(), {"getadgroup", "-name", "joe"}, true);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(ts::Contains(r.err, "damaged directory-groups file " + LdapDir() + "dirgroups.conf: line 2")) << r.err;
}

// Starts the program without waiting.
pid_t Spawn(const std::vector<std::string> &args)
{
    // The pointers point into args, which must outlive the posix_spawn call.
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Discards the child's stdout; stderr is still shared with the test.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // argv[0] is used as the path itself, without a search of PATH; on failure -1 is returned and
    // later fails the pid check.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Each of 8 rounds starts 12 new names and 3 requests for "shared" at once, so the file must end
// with 96 numbered users, "shared" and "admin": 98 names, each exactly once.
TEST_F(AccmgrTest, ConcurrentAutocreatesFromManyProcessesLoseNobody)
{
    ts::WriteFile(AccmgrDir() + "users.conf", "admin admin\n");
    const int kRounds = 8, kAtOnce = 12;
    std::set<std::string> expected = {"admin", "shared"};
    for (int round = 0; round < kRounds; round++) {
        std::vector<pid_t> pids;
        for (int i = 0; i < kAtOnce; i++) {
            std::string name = Numbered(Numbered("u", round) + "_", i);
            expected.insert(name);
            pids.push_back(Spawn({ACCMGR_PATH, AccmgrDir(), "infouser", "-name", name, "-autocreate"}));
        }
        // One name asked for by several logins at once is created once.
        for (int i = 0; i < 3; i++)
            pids.push_back(Spawn({ACCMGR_PATH, AccmgrDir(), "infouser", "-name", "shared", "-autocreate"}));
        for (pid_t pid : pids) {
            ASSERT_GT(pid, 0);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    std::multiset<std::string> found;
    std::string text = ts::ReadFile(AccmgrDir() + "users.conf");
    // Takes the first blank-separated word of each line as the user name, relying on every line
    // ending with a newline.
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        found.insert(line.substr(0, line.find(' ')));
        pos = end + 1;
    }
    // Comparing the multiset's size with the set's catches any name written twice, such as
    // "shared" created by two racing processes.
    EXPECT_EQ(found.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
    expected.erase("admin"); // written by hand, without a profile
    for (const std::string &name : expected)
        EXPECT_TRUE(ts::Exists(AccmgrDir() + "profile/" + name + "/")) << name;
}

} // namespace
