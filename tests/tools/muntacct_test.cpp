// The administrator's command: its command line, the exit code and output of
// every subcommand, the bytes it writes, the lock files it creates, the name
// rules and sizes it keeps, the owner check, and what the readers of library
// access make of its files.
#include "tests/tools/acct_fixture.h"

#include <unistd.h>

#include <cstring>

#include "access/groupdb.h"
#include "access/privmgr.h"

namespace {

// Each test gets the scratch root with an empty accmgr/ directory from AcctTest.
class MuntacctTest : public AcctTest {};

// Each row must exit 2 with the usage text on standard error and nothing on standard output.
TEST_F(MuntacctTest, BadCommandLinesPrintTheUsageAndExit2)
{
    struct Row {
        std::vector<std::string> args;
        const char *why;
    } rows[] = {
        {{}, "no subcommand"},
        {{"user"}, "no verb"},
        {{"user", "rename", "joe"}, "unknown verb"},
        {{"users", "list"}, "unknown area"},
        {{"user", "add", "joe"}, "no level"},
        {{"user", "add", "joe", "boss"}, "a level is admin or user"},
        {{"user", "add", "joe", "user", "x"}, "one argument too many"},
        {{"user", "add", "joe", "user", "--descp"}, "an option without its value"},
        {{"user", "add", "joe", "user", "--owner", "x"}, "an option of another subcommand"},
        {{"user", "list", "joe"}, "list takes no name"},
        {{"group", "add", "staff"}, "no user"},
        {{"priv", "set", "docs"}, "no privilege name"},
        {{"priv", "set", "docs", "muntpriv", "--owner", "a", "--owner", "b"}, "a single option twice"},
        {{"priv", "show"}, "no object"},
        {{"dirgroups", "set"}, "no user"},
    };
    for (const Row &row : rows) {
        ts::RunResult r = Muntacct(row.args);
        EXPECT_EQ(r.exitCode, 2) << row.why;
        EXPECT_TRUE(ts::Contains(r.err, "usage: muntacct <root> user add")) << row.why << ": " << r.err;
        EXPECT_EQ(r.out, "") << row.why;
    }
    // Without even a root argument the exit code is 2 as well.
    EXPECT_EQ(RunProgram({MUNTACCT_PATH}).exitCode, 2);
    // Nothing was written by a refused command line.
    EXPECT_EQ(ts::ListDir(AccmgrDir()).size(), 0u);
}

// The rows share one root, so each row's result depends on the rows before it; moving a row
// changes what the later ones show.
TEST_F(MuntacctTest, EverySubcommandItsExitCodeAndOutput)
{
    // One administrator's session, in order; each row says what it shows.
    struct Row {
        std::vector<std::string> args;
        int exitCode;
        const char *out;
        const char *err; // a part of standard error
    } rows[] = {
        {{"user", "list"}, 0, "", ""},
        {{"user", "add", "joe", "user", "--descp", "Joe Plain"}, 0, "added user joe (user)\n", ""},
        {{"user", "add", "joe", "admin"}, 0, "changed user joe (admin)\n", ""}, // description kept
        {{"user", "add", "ann", "user"}, 0, "added user ann (user)\n", ""},
        {{"user", "list"}, 0, "joe admin Joe Plain\nann user\n", ""},
        {{"user", "show", "bob"}, 1, "", "[muntacct] ERROR: no such user: bob\n"},
        {{"user", "remove", "bob"}, 1, "", "[muntacct] ERROR: no such user: bob\n"},
        {{"group", "list"}, 0, "", ""},
        {{"group", "show", "staff"}, 1, "", "[muntacct] ERROR: no such group: staff\n"},
        {{"group", "add", "staff", "joe"}, 0, "added joe to group staff\n", ""},
        {{"group", "add", "staff", "joe"}, 0, "joe is already in group staff\n", ""},
        {{"group", "add", "staff", "ann"}, 0, "added ann to group staff\n", ""},
        {{"group", "add", "Sales Team", "joe"}, 0, "added joe to group Sales Team\n", ""},
        {{"group", "show", "staff"}, 0, "joe\nann\n", ""},
        {{"group", "list"}, 0, "staff\nSales Team\n", ""},
        {{"group", "remove", "staff", "bob"}, 1, "", "[muntacct] ERROR: bob is not in group staff\n"},
        {{"group", "remove", "nogroup", "joe"}, 1, "", "[muntacct] ERROR: joe is not in group nogroup\n"},
        {{"user", "show", "joe"},
         0,
         "UserName joe\nUserDescp Joe Plain\nUserLoc joe/\nUserAttr admin\nUserGroup staff\tSales Team\n",
         ""},
        {{"priv", "show", "docs"}, 1, "", "[muntacct] ERROR: no privilege file "},
        {{"priv", "set", "docs", "muntpriv", "--owner", "joe", "--descp", "Company documents", "--allow-user", "ann",
          "--allow-user", "bob", "--allow-group", "Sales Team", "--deny-user", "eve", "--deny-group", "temps"},
         0,
         "added privilege muntpriv of docs\n",
         ""},
        {{"priv", "set", "docs", "export", "--allow-group", "staff"}, 0, "added privilege export of docs\n", ""},
        {{"priv", "set", "docs", "muntpriv", "--allow-user", "guest"}, 0, "changed privilege muntpriv of docs\n", ""},
        {{"priv", "show", "docs"},
         0,
         "object docs\ndescp Company documents\nowner joe\npriv muntpriv\nallow-user guest\n"
         "priv export\nallow-group staff\n",
         ""},
        {{"dirgroups", "show", "joe"}, 0, "", ""},
        {{"dirgroups", "set", "joe", "Domain Users", "vpn"}, 0, "set 2 directory groups of joe\n", ""},
        {{"dirgroups", "show", "joe"}, 0, "Domain Users\nvpn\n", ""},
        {{"dirgroups", "set", "joe"}, 0, "set 0 directory groups of joe\n", ""},
        {{"dirgroups", "show", "joe"}, 0, "", ""},
        {{"group", "remove", "Sales Team", "joe"}, 0,
         "removed joe from group Sales Team (the group had no other member and is gone)\n", ""},
        {{"user", "remove", "joe"}, 0, "removed user joe (and from 1 group)\n", ""},
        {{"group", "show", "staff"}, 0, "ann\n", ""},
        {{"user", "list"}, 0, "ann user\n", ""},
    };
    // The command as one string, only for failure messages.
    for (const Row &row : rows) {
        std::string cmd;
        for (const std::string &a : row.args)
            cmd += a + " ";
        ts::RunResult r = Muntacct(row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << cmd << r.err;
        EXPECT_EQ(r.out, row.out) << cmd;
        // An empty err field means standard error must stay empty; otherwise it must contain that
        // text.
        if (*row.err)
            EXPECT_TRUE(ts::Contains(r.err, row.err)) << cmd << ": " << r.err;
        else
            EXPECT_EQ(r.err, "") << cmd;
    }
}

TEST_F(MuntacctTest, WritesTheExactBytesAndCreatesTheLockFiles)
{
    Ok({"user", "add", "joe", "user", "--descp", "Joe Plain"});
    Ok({"user", "add", "root2", "admin"});
    Ok({"group", "add", "staff", "joe"});
    Ok({"group", "add", "staff", "root2"});
    Ok({"group", "add", "Sales, Europe", "joe"});
    Ok({"priv", "set", "docs", "muntpriv", "--owner", "root2", "--descp", "Company documents", "--allow-user", "joe",
        "--allow-user", "ann", "--allow-group", "staff", "--deny-user", "eve", "--deny-group", "Sales, Europe",
        "--deny-group", "temps"});
    Ok({"priv", "set", "intranet", "muntpriv"});
    Ok({"dirgroups", "set", "joe", "Domain Users", "vpn"});

    // One line per user: name, level and the description if any, separated by blanks.
    EXPECT_EQ(ts::ReadFile(AccmgrDir() + "users.conf"), "joe user Joe Plain\nroot2 admin\n");
    // Groups keep their order of creation and members their order of addition, tab-separated after
    // the empty password field; the comma and blank in "Sales, Europe" stay part of the name.
    EXPECT_EQ(ts::ReadFile(AccmgrDir() + "group.db"),
              "staff" + kFs + kFs + "joe\troot2\nSales, Europe" + kFs + kFs + "joe\n");
    // A header of object, description and owner, then one line per privilege: name, allowed users,
    // allowed groups, denied users, denied groups, lists tab-separated inside their field.
    EXPECT_EQ(ts::ReadFile(PrivDir() + "docs.priv"), "docs" + kFs + "Company documents" + kFs + "root2\n" +
                                                         "muntpriv" + kFs + "joe\tann" + kFs + "staff" + kFs + "eve" +
                                                         kFs + "Sales, Europe\ttemps\n");
    // A new object without --owner belongs to root, who holds everything anyway.
    EXPECT_EQ(ts::ReadFile(PrivDir() + "intranet.priv"),
              "intranet" + kFs + kFs + "root\nmuntpriv" + kFs + kFs + kFs + kFs + "\n");
    // The user's name followed by the directory groups, all tab-separated.
    EXPECT_EQ(ts::ReadFile(LdapDir() + "dirgroups.conf"), "joe\tDomain Users\tvpn\n");

    // Every file beside its empty lock file (an object's is named by the
    // object); new files for the owner alone.
    struct FileAndLock {
        std::string file, lock;
    } files[] = {
        {AccmgrDir() + "users.conf", AccmgrDir() + "users.conf.lock"},
        {AccmgrDir() + "group.db", AccmgrDir() + "group.db.lock"},
        {PrivDir() + "docs.priv", PrivDir() + "docs.lock"},
        {PrivDir() + "intranet.priv", PrivDir() + "intranet.lock"},
        {LdapDir() + "dirgroups.conf", LdapDir() + "dirgroups.conf.lock"},
    };
    // Each lock file is empty and, like its data file, readable and writable by the owner only.
    for (const FileAndLock &f : files) {
        EXPECT_TRUE(ts::Exists(f.lock)) << f.lock;
        EXPECT_EQ(ts::ReadFile(f.lock), "") << f.lock;
        EXPECT_EQ(Mode(f.lock), 0600) << f.lock;
        EXPECT_EQ(Mode(f.file), 0600) << f.file;
    }
    // Each user of the account manager has a profile directory.
    EXPECT_TRUE(ts::Exists(AccmgrDir() + "profile/joe/"));
    // Both the plain user and the administrator get a directory.
    EXPECT_TRUE(ts::Exists(AccmgrDir() + "profile/root2/"));
    // No unfinished write is left behind.
    for (const std::string &d : {AccmgrDir(), PrivDir(), LdapDir()})
        for (const std::string &name : ts::ListDir(d))
            EXPECT_FALSE(ts::Contains(name, ".imextmp")) << d << name;
}

// Rewriting changes only the privilege or group it names, keeps the file's mode, turns CR LF into
// LF and leaves out the second muntpriv line.
TEST_F(MuntacctTest, ARewrittenFileKeepsItsModeAndItsOtherLines)
{
    ts::MakeDirs(PrivDir());
    // Written by the server's own account management: a header of its own,
    // CR LF line ends, privileges muntacct does not touch, and a second line
    // of the same privilege that readers never reach.
    ts::WriteFile(PrivDir() + "docs.priv", "DOCS" + kFs + "Old" + kFs + "admin\r\n" + "search" + kFs + "x" + kFs +
                                               kFs + kFs + "\r\n" + "muntpriv" + kFs + "old" + kFs + kFs + kFs +
                                               "\r\n" + "muntpriv" + kFs + "older" + kFs + kFs + kFs + "\n");
    chmod((PrivDir() + "docs.priv").c_str(), 0644);
    // A group line with a password field, which muntacct must not clear.
    ts::WriteFile(AccmgrDir() + "group.db", "staff" + kFs + "pw" + kFs + "joe\r\n");
    chmod((AccmgrDir() + "group.db").c_str(), 0640);

    Ok({"priv", "set", "docs", "muntpriv", "--allow-user", "ann"});
    Ok({"group", "add", "staff", "ann"});

    // The header keeps "DOCS" and "Old" although the object is named docs; muntpriv's old line is
    // replaced by a line holding just the new allowed user.
    EXPECT_EQ(ts::ReadFile(PrivDir() + "docs.priv"), "DOCS" + kFs + "Old" + kFs + "admin\n" + "search" + kFs + "x" +
                                                         kFs + kFs + kFs + "\n" + "muntpriv" + kFs + "ann" + kFs +
                                                         kFs + kFs + "\n");
    EXPECT_EQ(Mode(PrivDir() + "docs.priv"), 0644);
    // The password field stays as it was.
    EXPECT_EQ(ts::ReadFile(AccmgrDir() + "group.db"), "staff" + kFs + "pw" + kFs + "joe\tann\n");
    EXPECT_EQ(Mode(AccmgrDir() + "group.db"), 0640);

    // Only --owner or --descp change the header.
    Ok({"priv", "set", "docs", "search", "--owner", "ann"});
    // Setting another privilege with --owner rewrites only the owner field of the header.
    EXPECT_TRUE(ts::Contains(ts::ReadFile(PrivDir() + "docs.priv"), "DOCS" + kFs + "Old" + kFs + "ann\n"));
}

TEST_F(MuntacctTest, NamesThatBreakTheRulesAreRefusedWithTheRulesMessage)
{
    // Each length is one past the largest one taken: 321 bytes for a user name, 64 for a group, 30
    // for an object, 20 for a privilege and 64 for a privilege's description; the second half of
    // the test takes the largest ones.
    std::string user322(322, 'u'), group65(65, 'g'), obj31(31, 'o'), descp65(65, 'd');
    struct Row {
        std::vector<std::string> args;
        const char *message;
    } rows[] = {
        {{"user", "add", "jo e", "user"}, "[userdb] ERROR: illegal char in user name:  \n"},
        {{"user", "add", user322, "user"}, "[userdb] ERROR: user name length error: (322)\n"},
        {{"user", "add", "joe", "user", "--descp", std::string(51, 'd')}, "description longer than 50 bytes"},
        {{"user", "add", "joe", "user", "--descp", "a\tb"}, "control byte in description"},
        // 0x12 passes the user-name rule but would split the fields of a line.
        {{"user", "add", "jo\x12" "e", "user"}, "[muntacct] ERROR: control byte in user name\n"},
        // A profile directory must lie below profile/.
        {{"user", "add", "..", "user"}, "[muntacct] ERROR: user name may not be '..'\n"},
        {{"group", "add", "a:b", "joe"}, "[groupdb] ERROR: illegal char in group name: :\n"},
        {{"group", "add", group65, "joe"}, "[groupdb] ERROR: group name length error: (65)\n"},
        {{"group", "add", "staff", "jo!e"}, "[userdb] ERROR: illegal char in user name: !\n"},
        {{"priv", "set", "a/b", "muntpriv"}, "[privmgr] ERROR: illegal char in objName\n"},
        {{"priv", "set", obj31, "muntpriv"}, "[privmgr] ERROR: invalid length of objName\n"},
        {{"priv", "set", "docs", "munt priv"}, "[privmgr] ERROR: illegal char in privName\n"},
        {{"priv", "set", "docs", std::string(21, 'p')}, "[privmgr] ERROR: invalid length of privName\n"},
        {{"priv", "set", "docs", "muntpriv", "--descp", descp65}, "[privmgr] ERROR: invalid length of descp\n"},
        {{"priv", "set", "docs", "muntpriv", "--owner", "a b"}, "[userdb] ERROR: illegal char in user name:  \n"},
        {{"priv", "set", "docs", "muntpriv", "--allow-user", "ok", "--allow-user", "x*"},
         "[userdb] ERROR: illegal char in user name: *\n"},
        {{"priv", "set", "docs", "muntpriv", "--deny-group", "a|b"}, "[groupdb] ERROR: illegal char in group name: |\n"},
        {{"priv", "show", "a?b"}, "[privmgr] ERROR: illegal char in objName\n"},
        {{"dirgroups", "set", "joe", "ok", "a=b"}, "[groupdb] ERROR: illegal char in group name: =\n"},
    };
    // Each row must exit 1 with its message on standard error.
    for (const Row &row : rows) {
        ts::RunResult r = Muntacct(row.args);
        EXPECT_EQ(r.exitCode, 1) << row.message;
        EXPECT_TRUE(ts::Contains(r.err, row.message)) << row.message << " not in: " << r.err;
    }
    // Nothing was written.
    EXPECT_FALSE(ts::Exists(AccmgrDir() + "users.conf"));
    EXPECT_FALSE(ts::Exists(AccmgrDir() + "group.db"));
    EXPECT_FALSE(ts::Exists(PrivDir() + "docs.priv"));
    EXPECT_FALSE(ts::Exists(LdapDir() + "dirgroups.conf"));

    // Blanks, "!" and "," are allowed in group names, and names at their
    // longest are taken.
    Ok({"group", "add", "Sales, Europe!", std::string(321, 'u')});
    Ok({"priv", "set", std::string(30, 'o'), std::string(20, 'p'), "--descp", std::string(64, 'd'), "--allow-group",
        std::string(64, 'g')});
}

// 1001 names are refused; dropping the last pair leaves 1000, which is written.
TEST_F(MuntacctTest, ListsThatReadersWouldCutAreRefused)
{
    // Readers compare only the first 1000 names of a list.
    std::vector<std::string> args = {"priv", "set", "docs", "muntpriv"};
    for (int i = 0; i < 1001; i++) {
        args.push_back("--allow-user");
        args.push_back(Numbered("u", i));
    }
    ts::RunResult r = Muntacct(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(ts::Contains(r.err, "--allow-user list too long: 1001 names (at most 1000)")) << r.err;
    EXPECT_FALSE(ts::Exists(PrivDir() + "docs.priv"));
    args.resize(args.size() - 2);
    Ok(args);

    // A group line must fit the readers' line buffer, its line end included.
    // The buffer less LF and NUL, less "big" and two separators, leaves room
    // for a tab and five bytes more.
    std::string members(323091 - 2 - 5 - 6, 'm');
    ts::WriteFile(AccmgrDir() + "group.db", "big" + kFs + kFs + members + "\n");
    r = Muntacct({"group", "add", "big", "abcdef"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(ts::Contains(r.err, "group big would not fit a line of 323091 bytes")) << r.err;
    Ok({"group", "add", "big", "abcde"});
    // The file holds that single line: 323090 bytes, LF included.
    EXPECT_EQ(ts::ReadFile(AccmgrDir() + "group.db").size(), 323091u - 1);

    // The directory groups the bridge keeps.
    std::vector<std::string> dg = {"dirgroups", "set", "joe"};
    // Each name is 64 bytes (60 g's and a four-digit number), so 1001 names with their tabs take
    // over 65000 bytes.
    for (int i = 0; i < 1001; i++)
        dg.push_back(std::string(60, 'g') + std::to_string(1000 + i));
    r = Muntacct(dg);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(ts::Contains(r.err, "directory groups longer than 64999 bytes")) << r.err;
}

// Each row plants one damaged file; the command must exit 1 with the row's message and leave the
// file exactly as it was.
TEST_F(MuntacctTest, DamagedFilesAreLeftAlone)
{
    struct Row {
        std::string path;
        std::string bytes;
        std::vector<std::string> args;
        const char *message;
    } rows[] = {
        {"accmgr/group.db", "staff" + kFs + kFs + "joe\n\nsales" + kFs + kFs + "ann\n", {"group", "add", "x", "y"},
         "damaged group database"},
        {"accmgr/group.db", "staff" + kFs + "joe\n", {"user", "show", "joe"}, "cannot read the groups of joe"},
        {"accmgr/users.conf", "joe boss\n", {"user", "add", "ann", "user"}, "damaged users file"},
        {"accmgr/users.conf", "joe user\njo!e user\n", {"user", "list"}, "damaged users file"},
        {"privmgr/docs.priv", "docs no header\n", {"priv", "set", "docs", "muntpriv"}, "damaged privilege file"},
        {"privmgr/docs.priv", "", {"priv", "set", "docs", "muntpriv"}, "damaged privilege file"},
        {"accmgr_LDAP/dirgroups.conf", "joe\tbad:group\n", {"dirgroups", "set", "joe"}, "damaged directory-groups"},
    };
    for (const Row &row : rows) {
        std::string path = Muntserv() + row.path;
        // Creates the file's directory, as accmgr_LDAP/ and privmgr/ do not exist yet.
        ts::MakeDirs(path.substr(0, path.rfind('/') + 1));
        ts::WriteFile(path, row.bytes);
        // users.conf holds a valid joe for every row except the rows that damage it.
        ts::WriteFile(AccmgrDir() + "users.conf", row.path == "accmgr/users.conf" ? row.bytes : "joe user\n");
        ts::RunResult r = Muntacct(row.args);
        EXPECT_EQ(r.exitCode, 1) << row.path;
        EXPECT_TRUE(ts::Contains(r.err, row.message)) << row.path << ": " << r.err;
        EXPECT_EQ(ts::ReadFile(path), row.bytes) << row.path;
        // Removed so the next row starts without this file.
        ts::RemoveTree(path);
    }
    // A damaged privilege line is shown as such, the rest as far as it goes.
    ts::WriteFile(PrivDir() + "docs.priv", "docs" + kFs + kFs + "ann\nbroken\nmuntpriv" + kFs + "joe" + kFs + kFs +
                                               kFs + "\n");
    ts::WriteFile(PrivDir() + "docs.lock", "");
    ts::RunResult r = Muntacct({"priv", "show", "docs"});
    EXPECT_EQ(r.exitCode, 1);
    // The header and the valid privilege after the broken line are still printed, but the exit
    // code is 1.
    EXPECT_EQ(r.out, "object docs\ndescp \nowner ann\npriv muntpriv\nallow-user joe\n");
    EXPECT_TRUE(ts::Contains(r.err, "damaged privilege line 2 of")) << r.err;
}

TEST_F(MuntacctTest, RunsOnlyAsTheOwnerOfTheRootsMuntservDirectory)
{
    // A missing root and a directory without muntserv/ are refused before any ownership check.
    ts::RunResult r = RunProgram({MUNTACCT_PATH, Root() + "nothere", "user", "list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(ts::Contains(r.err, "[muntacct] ERROR: no such server root: ")) << r.err;
    ts::TempDir bare;
    r = RunProgram({MUNTACCT_PATH, bare.path(), "user", "list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(ts::Contains(r.err, "not a server root (no muntserv/ directory)")) << r.err;

    if (geteuid() != 0)
        GTEST_SKIP() << "handing muntserv/ to another account needs root";
    // 65534 is an account other than root; each write run as root must be refused with a message
    // naming muntserv/'s owner, and create nothing.
    ASSERT_EQ(chown(Muntserv().c_str(), 65534, 65534), 0);
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"user", "add", "joe", "user"}, {"group", "add", "staff", "joe"}, {"priv", "set", "docs", "p"}}) {
        r = Muntacct(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_TRUE(ts::Contains(r.err, "[muntacct] ERROR: run muntacct as ")) << r.err;
        EXPECT_TRUE(ts::Contains(r.err, ", the owner of " + Muntserv() + ", not as root")) << r.err;
    }
    EXPECT_EQ(ts::ListDir(AccmgrDir()).size(), 0u);
    EXPECT_FALSE(ts::Exists(PrivDir()));
}

// A UserDbDir line in privmgr/setup.conf moves group.db and its lock into that directory, and no
// group.db is written in accmgr/.
TEST_F(MuntacctTest, GroupsLiveInTheUserDatabaseDirectoryOfSetupConf)
{
    std::string userDb = Root() + "userdb/";
    ts::MakeDirs(PrivDir());
    ts::WriteFile(PrivDir() + "setup.conf", "UserDbDir " + Root() + "userdb\n");
    Ok({"group", "add", "staff", "joe"});
    EXPECT_EQ(ts::ReadFile(userDb + "group.db"), "staff" + kFs + kFs + "joe\n");
    EXPECT_TRUE(ts::Exists(userDb + "group.db.lock"));
    EXPECT_FALSE(ts::Exists(AccmgrDir() + "group.db"));

    // The account manager reports the same membership.
    Ok({"user", "add", "joe", "user"});
    // The account manager gets its data directory with the trailing '/', and must find joe's group
    // in the moved database.
    ts::RunResult r = Accmgr(AccmgrDir(), {"infouser", "-name", "joe"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(ts::Contains(r.out, "UserGroup staff\n")) << r.out;
}

// With muntserv/acct.ldap present, users, and their profile directories, go into accmgr_LDAP/
// rather than accmgr/.
TEST_F(MuntacctTest, UsersGoToTheAccountManagerInForce)
{
    ts::WriteFile(Muntserv() + "acct.ldap", "");
    Ok({"user", "add", "joe", "user"});
    EXPECT_EQ(ts::ReadFile(LdapDir() + "users.conf"), "joe user\n");
    EXPECT_TRUE(ts::Exists(LdapDir() + "profile/joe/"));
    EXPECT_FALSE(ts::Exists(AccmgrDir() + "users.conf"));
}

TEST_F(MuntacctTest, TheReadersOfLibraryAccessAgreeWithWhatItWrites)
{
    Ok({"group", "add", "staff", "joe"});
    Ok({"group", "add", "sales", "ann"});
    Ok({"group", "add", "sales", "joe"});
    Ok({"priv", "set", "docs", "muntpriv", "--owner", "boss", "--descp", "Docs", "--allow-group", "staff",
        "--deny-user", "joe", "--allow-user", "ann"});

    char groups[256] = "";
    int count = 0;
    // Groups come back in file order, tab-separated, with their count.
    ASSERT_EQ(GroupDBListOfMember(AccmgrDir().c_str(), "joe", groups, sizeof groups, &count), 0);
    EXPECT_STREQ(groups, "staff\tsales");
    EXPECT_EQ(count, 2);

    std::string dir = PrivDir();
    // 0 allows and -1 refuses: joe is refused through his name on the deny list although staff is
    // allowed, and bob is let in through staff.
    EXPECT_EQ(PrivMgrChk(dir.c_str(), "docs", "muntpriv", "ann", ""), 0);
    EXPECT_EQ(PrivMgrChk(dir.c_str(), "docs", "muntpriv", "joe", "staff"), -1); // denied by name
    EXPECT_EQ(PrivMgrChk(dir.c_str(), "docs", "muntpriv", "bob", "staff"), 0);
    // "Boss" is let in as owner although the owner was written as "boss", so the owner check
    // ignores case.
    EXPECT_EQ(PrivMgrChk(dir.c_str(), "docs", "muntpriv", "Boss", ""), 0); // the owner
    char descp[PRIV_TEXT_SIZE], owner[PRIV_TEXT_SIZE];
    ASSERT_EQ(PrivMgrListPriv(dir.c_str(), "docs", descp, owner), 0);
    EXPECT_STREQ(descp, "Docs");
    EXPECT_STREQ(owner, "boss");
}

} // namespace
