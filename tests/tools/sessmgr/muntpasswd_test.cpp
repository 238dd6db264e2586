/*
 * Runs the built account tool against the fixture's server root and checks the passwd file it
 * writes: the hash format, the line order, the file mode and the profile directory it creates. Bad
 * arguments or bad input must leave everything as it was. Logins through the CGI confirm that the
 * stored hashes work.
 */
#include <regex>

#include <sys/stat.h>

#include "tests/tools/sessmgr/sessmgr_fixture.h"

namespace {

// Returns the permission bits including setuid, setgid and sticky, or -1 when stat fails, so a
// missing file never matches 0600.
int Mode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

} // namespace

TEST_F(SessMgrTest, MuntpasswdAddsAUserWithAHashAndAProfile)
{
    // The name is lower-cased and only the first line of standard input is the password, with its
    // CR LF stripped, so "pass word" logs in.
    ts::RunResult r = Passwd("Joe", "admin", "pass word\r\nignored second line\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "added user joe (admin)\n");
    std::string path = root.SessDir() + "passwd";
    // Expects one line: the name, a "$y$" hash with no ':' in it, and the level.
    EXPECT_TRUE(std::regex_match(ts::ReadFile(path), std::regex("joe:\\$y\\$[./0-9A-Za-z$]+:admin\n")))
        << ts::ReadFile(path);
    EXPECT_EQ(Mode(path), 0600);
    // Four entries: the tool adds nothing beyond passwd and its lock file.
    EXPECT_EQ(ts::ListDir(root.SessDir()).size(), 4u) << "param.conf, sessfile, passwd and its lock only";
    EXPECT_TRUE(ts::Exists(root.Path("muntserv/accmgr/profile/joe/")));
    EXPECT_TRUE(Contains(LogIn("joe", "pass word"), "!joe!A!"));
}

TEST_F(SessMgrTest, MuntpasswdChangesAUserAndKeepsTheOthers)
{
    AddUser("joe", "admin", "old");
    AddUser("ann", "user", "hers");
    std::string path = root.SessDir() + "passwd";
    ts::AppendFile(path, "# kept as it is\n");
    std::string before = ts::ReadFile(path);
    // Takes all of ann's line, from "ann:" up to its newline, to compare byte for byte after the
    // change.
    std::string annLine = before.substr(before.find("ann:"), before.find('\n', before.find("ann:")) - before.find("ann:"));

    ts::RunResult r = Passwd("JOE", "user", "new\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "changed user joe (user)\n");
    std::string after = ts::ReadFile(path);
    std::smatch m;
    // joe's line is rewritten in place with a new hash and level; ann's line and the comment line
    // follow unchanged and in order.
    ASSERT_TRUE(std::regex_match(after, m, std::regex("joe:\\$y\\$[^:\n]+:user\n(ann:[^\n]+)\n# kept as it is\n")))
        << after;
    EXPECT_EQ(m[1], annLine);
    EXPECT_EQ(Mode(path), 0600);

    EXPECT_EQ(PostLogin("joe", "old").exitCode, 255);
    EXPECT_TRUE(Contains(LogIn("joe", "new"), "!joe!U!"));
    EXPECT_TRUE(Contains(LogIn("ann", "hers"), "!ann!U!"));
}

// Each case must exit 1 with an error line and leave passwd byte-identical. The cases are bad
// names (empty, with a blank or colon, dot names, a path, 65 characters), the levels "Admin" and
// "root", and an empty, blank or 512-character password.
TEST_F(SessMgrTest, MuntpasswdRefusesBadInputAndChangesNothing)
{
    AddUser("joe", "user", "secret");
    std::string path = root.SessDir() + "passwd";
    std::string before = ts::ReadFile(path);
    struct Case {
        std::string name, level, input;
    } cases[] = {
        {"", "user", "pw\n"},
        {"jo e", "user", "pw\n"},
        {"jo:e", "user", "pw\n"},
        {"..", "user", "pw\n"},
        {".hidden", "user", "pw\n"},
        {"../evil", "user", "pw\n"},
        {std::string(65, 'a'), "user", "pw\n"},
        {"joe", "Admin", "pw\n"},
        {"joe", "root", "pw\n"},
        {"joe", "user", ""},
        {"joe", "user", "\n"},
        {"joe", "user", std::string(512, 'p') + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " / " + c.level + " / " + c.input.substr(0, 10));
        ts::RunResult r = Passwd(c.name, c.level, c.input);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(Contains(r.err, "[muntpasswd] ERROR: ")) << r.err;
        EXPECT_EQ(ts::ReadFile(path), before);
    }
    // No profile directory was made for any refused name.
    EXPECT_EQ(ts::ListDir(root.Path("muntserv/accmgr/profile/")), std::vector<std::string>{"joe"});
}

// Uses a 64-character name (6 plus 58) and a 511-character password, one below the 65 and 512
// refused elsewhere.
TEST_F(SessMgrTest, MuntpasswdAcceptsTheLongestNameAndPassword)
{
    std::string name = "a-b_c." + std::string(58, 'x');
    std::string password(511, 'p');
    ts::RunResult r = Passwd(name, "user", password + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string cookie = LogIn(name, password);
    EXPECT_TRUE(Contains(cookie, "!" + name + "!U!accmgr/profile/" + name + "/")) << cookie;
    EXPECT_EQ(Imex("act=get", cookie).exitCode, 0);
}

// Expects exit 2 for a wrong argument count and exit 1 for a root that is missing or not a server
// root. No case may create passwd or write into the other directory.
TEST_F(SessMgrTest, MuntpasswdNeedsAServerRootAndThreeArguments)
{
    ts::RunOptions opt;
    opt.env = {{"PATH", "/usr/bin:/bin"}};
    opt.input = "pw\n";
    ts::TempDir notRoot;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{MUNTPASSWD_PATH}, 2},
        {{MUNTPASSWD_PATH, root.root(), "joe"}, 2},
        {{MUNTPASSWD_PATH, root.root(), "joe", "user", "extra"}, 2},
        {{MUNTPASSWD_PATH, root.root() + "missing/", "joe", "user"}, 1},
        {{MUNTPASSWD_PATH, notRoot.path(), "joe", "user"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.size());
        ts::RunResult r = ts::Run(c.args, opt);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_FALSE(ts::Exists(root.SessDir() + "passwd"));
    EXPECT_TRUE(ts::ListDir(notRoot.path()).empty());
}
