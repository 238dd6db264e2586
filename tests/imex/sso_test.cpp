// Single sign-on through imex.cgi: a request whose user the web server has
// authenticated (REMOTE_USER) and that carries no live session is logged in
// from the account manager's record, with stand-in account managers that
// record how they were called.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/imex/imex_fixture.h"

namespace {

// The account manager's record for an administrator. UserAttr gives the level, UserLoc the profile
// directory, and UserGroup the tab-separated groups that appear in the session's DUKUserGroupInfo
// line.
const char kAdminRecord[] = "UserDescp Alice Admin\nUserLoc alice/\nUserAttr admin\nUserGroup staff\tops\n";

// Sets up a server on which the administrator signs on successfully, so each test can change one
// piece. Defaults can be called again to reset that state between cases.
class SsoTest : public ImexTest {
protected:
    void SetUp() override
    {
        ImexTest::SetUp();
        Defaults();
    }

    // Everything a successful sign-on of alice, an administrator, needs.
    void Defaults() const
    {
        // The recorded arguments and exit codes of both account manager scripts are cleared first,
        // so Args reflects only later requests.
        for (const char *f : {"accmgr.args", "accmgr.rc", "accmgr_ldap.args", "accmgr_ldap.rc"})
            ts::RemoveTree(root.Path(f));
        // Sign-on needs MaxIdleSec; a row below removes it and expects failure.
        ts::WriteFile(root.Path("muntserv/sessmgr/param.conf"), "MaxIdleSec 1800\n");
        ts::WriteFile(root.Path("admin/sso.conf"), "SSO On\n");
        ts::MakeDirs(root.Path("muntserv/accmgr_LDAP/profile/"));
        // The domain that REMOTE_USER names are checked against. The cases below match CORP
        // despite the trailing CR LF in the file.
        ts::WriteFile(root.Path("muntserv/accmgr_LDAP/domain.conf"), "CORP\r\n");
        ts::WriteFile(root.Path("system.debug.cfg"), "imex.cgi y\n");
        // Each stand-in appends its arguments (each in <>) to <name>.args,
        // prints <name>.out and exits with <name>.rc (0 when missing).
        for (const char *name : {"accmgr", "accmgr_ldap"}) {
            std::string n = name;
            WriteScript("bin/" + n, "d=$(dirname \"$0\")/..\n"
                                    "for a in \"$0\" \"$@\"; do printf '<%s>' \"$a\"; done >> \"$d/" + n + ".args\"\n"
                                    "echo >> \"$d/" + n + ".args\"\n"
                                    "cat \"$d/" + n + ".out\" 2>/dev/null\n"
                                    "exit $(cat \"$d/" + n + ".rc\" 2>/dev/null || echo 0)\n");
        }
        ts::WriteFile(root.Path("accmgr.out"), kAdminRecord);
        // The server has two databases; "docs" is for the group staff only.
        ts::WriteFile(root.Path("muntctl.out"), "OK\nDBName docs\nDBDescp Documents\nDBType DOC\n\n"
                                                "DBName web\nDBDescp Web pages\nDBType WEB\n\n");
        // setup.conf points the privilege manager at the user database directory holding group.db.
        // The single line of group.db lists the members of staff after two \x12 separators.
        ts::WriteFile(root.Path("muntserv/privmgr/setup.conf"), "UserDbDir " + root.Path("muntserv/accmgr/") + "\n");
        ts::WriteFile(root.Path("muntserv/accmgr/group.db"), "staff\x12\x12" "alice\tbob\n");
        // docs is open to the group staff, and web to the user list holding guest.
        Priv("docs", "admin", "", "staff", "", "");
        Priv("web", "admin", "guest", "", "", "");
    }

    void Priv(const std::string &obj, const std::string &owner, const std::string &allowUsers,
              const std::string &allowGroups, const std::string &denyUsers, const std::string &denyGroups) const
    {
        // Fields are separated by the byte 0x12. The first line holds the database name, a
        // description and the owner. The muntpriv line holds allowed users, allowed groups, denied
        // users and denied groups, in that order. An empty .lock file is written beside each.
        ts::WriteFile(root.Path("muntserv/privmgr/" + obj + ".priv"),
                      obj + "\x12" "descp\x12" + owner + "\nmuntpriv\x12" + allowUsers + "\x12" + allowGroups +
                          "\x12" + denyUsers + "\x12" + denyGroups + "\n");
        ts::WriteFile(root.Path("muntserv/privmgr/" + obj + ".lock"), "");
    }

    // Runs imex.cgi with REMOTE_USER set, as the web server does after authenticating. By default
    // it asks for the status page with no cookie, so no live session exists.
    ts::RunResult Sso(const std::string &remoteUser, const std::string &query = "act=get",
                      const std::string &cookie = "") const
    {
        ts::CgiRequest req;
        req.query = query;
        req.cookie = cookie;
        req.extraEnv["REMOTE_USER"] = remoteUser;
        return root.RunCgi(cgi, req);
    }

    // A missing .args file reads as "", which means the script was never run.
    std::string Args(const std::string &name) const
    {
        return ts::Exists(root.Path(name + ".args")) ? ts::ReadFile(root.Path(name + ".args")) : "";
    }

    // The trace log of imex.cgi, turned on by system.debug.cfg in Defaults.
    std::string DebugLog() const { return ts::ReadFile(root.Path("debug/imex.cgi.log.0")); }

    // The key of the DOREZEZ cookie that a response sets.
    static std::string SetKey(const std::string &out)
    {
        // 20 is the length of "Set-Cookie: DOREZEZ=". The key is the 32 characters after it, and
        // "" comes back when no such header was set.
        size_t at = out.find("Set-Cookie: DOREZEZ=");
        return at == std::string::npos ? "" : out.substr(at + 20, 32);
    }

    std::string SessionFile(const std::string &key) const
    {
        // Session files are spread over subdirectories named by the first character of the key.
        return ts::ReadFile(root.SessDir() + "sessfile/" + key.substr(0, 1) + "/" + key);
    }
};

// Returns the first line of text that starts with prefix, without its newline, or "" when no line
// does.
std::string Line(const std::string &text, const std::string &prefix)
{
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line;
    return "";
}

} // namespace

TEST_F(SsoTest, AnAuthenticatedAdministratorGetsThePageWithoutTheLoginForm)
{
    // Taken before the request so that the ATTR timestamp can be bracketed.
    long before = (long)time(nullptr);
    ts::RunResult r = Sso("CORP\\Alice");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ts::CgiResponse resp = ts::SplitResponse(r.out);
    std::string key = SetKey(r.out);
    ASSERT_EQ(key.size(), 32u) << r.out;
    // The login's three cookie lines come before any other header.
    EXPECT_EQ(resp.headers.rfind("Set-Cookie: DOREZEZ=" + key + "!alice!A!accmgr/profile/alice/; Path=/\r\n"
                                 "Set-Cookie: MUNTUSER=; Path=/\r\n"
                                 "Set-Cookie: DEVUZUZI=",
                                 0),
              0u)
        << resp.headers;
    EXPECT_TRUE(Contains(resp.body, "GETPAGE|")) << resp.body;
    EXPECT_TRUE(Contains(resp.body, "|user=alice|priv=admin|")) << resp.body;

    // The account manager was asked once, the user name lower-cased.
    std::string expectedArgs = "<";
    // The expected record: the program path, the account manager directory, then infouser -name,
    // with the domain stripped and the name lowercased.
    expectedArgs.append(root.Path("bin/accmgr")).append("><").append(root.Path("muntserv/accmgr/"));
    expectedArgs.append("><infouser><-name><alice><-autocreate>\n");
    EXPECT_EQ(Args("accmgr"), expectedArgs);
    // The command line itself: quotes, no backslash before the directory's closing quote.
    EXPECT_TRUE(Contains(DebugLog(), "exec cmd: \"" + root.Path("bin/accmgr") + "\" \"" +
                                         root.Path("muntserv/accmgr/") + "\" infouser -name \"alice\" -autocreate\n"))
        << DebugLog();

    // The session: SID and ATTR from SessNew, then the three appended lines in order.
    std::string file = SessionFile(key);
    std::istringstream in(file);
    std::string sid, attr, groups, adGroups, dbs;
    std::getline(in, sid);
    std::getline(in, attr);
    std::getline(in, groups);
    std::getline(in, adGroups);
    std::getline(in, dbs);
    EXPECT_EQ(sid, "SID alice:admin");
    ASSERT_EQ(attr.rfind("ATTR 127.0.0.1:", 0), 0u) << attr;
    long stamp = std::stol(attr.substr(15));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, (long)time(nullptr));
    EXPECT_EQ(groups, "DUKUserGroupInfo staff\tops");
    // This setup has no acct.ldap file, so no directory groups are fetched and the line stays
    // empty.
    EXPECT_EQ(adGroups, "ADUserGroupInfo ");
    EXPECT_EQ(dbs, "UserDBPrivInfo docs web"); // "web" is open to every user
    // The file has exactly five lines; nothing follows the database line.
    std::string rest;
    EXPECT_FALSE(std::getline(in, rest)) << file;

    // The new session is live: the next request with its cookie needs no sign-on.
    ts::RemoveTree(root.Path("accmgr.args"));
    std::string cookie = "DOREZEZ=" + key + "!alice!A!accmgr/profile/alice/";
    ts::RunResult again = Sso("CORP\\Alice", "act=get", cookie);
    EXPECT_EQ(again.exitCode, 0);
    // A live cookie means no new DOREZEZ cookie is set.
    EXPECT_FALSE(Contains(again.out, "Set-Cookie: DOREZEZ=")) << again.out;
    EXPECT_EQ(Args("accmgr"), "");
}

TEST_F(SsoTest, UserNameFormsOfTheWebServer)
{
    struct Case {
        std::string remoteUser;
        std::string user; // "" = refused
    } cases[] = {
        {"corp\\BOB", "bob"},   // domains compare without regard to case
        {"bob@Corp", "bob"},    // the user@DOMAIN form
        {"OTHER\\bob", ""},     // a user of another domain
        {"bob@other", ""},
    };
    for (const Case &c : cases) {
        ts::RemoveTree(root.Path("accmgr.args"));
        // UserLoc follows the expected user so that the cookie's profile path can be checked.
        ts::WriteFile(root.Path("accmgr.out"), "UserDescp Bob\nUserLoc " + (c.user.empty() ? std::string("x") : c.user) +
                                                   "/\nUserAttr user\nUserGroup staff\n");
        ts::RunResult r = Sso(c.remoteUser);
        if (c.user.empty()) {
            EXPECT_EQ(r.exitCode, 255) << c.remoteUser;
            EXPECT_TRUE(Contains(r.out, "ERRPAGE|msg=Session expired|")) << r.out;
            // The empty name left by the domain check never reaches a command line.
            EXPECT_EQ(Args("accmgr"), "") << c.remoteUser;
            EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: client domain and server domain is not the same")) << r.err;
            EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: GetUserInfo fail\n")) << r.err;
        } else {
            EXPECT_EQ(r.exitCode, 0) << c.remoteUser << r.err;
            EXPECT_TRUE(Contains(r.out, "!" + c.user + "!U!accmgr/profile/" + c.user + "/; Path=/\r\n")) << r.out;
        }
    }
}

TEST_F(SsoTest, FailedSignOnsEndInTheSessionExpiredPage)
{
    // Every row must end in the Session expired page with no cookie. It must also log its own
    // message on standard error and the MUNTCGIGetWinAuthSessKey failure line.
    struct Case {
        const char *why;
        std::string remoteUser; // "<absent>" = not set
        std::function<void()> arrange;
        std::string message;
    } cases[] = {
        {"not authenticated", "<absent>", [] {}, "[muntcgi] ERROR: GetProcessOwner fail\n"},
        {"empty REMOTE_USER", "", [] {}, "[muntcgi] ERROR: GetProcessOwner fail\n"},
        {"no domain.conf", "CORP\\alice",
         [this] { ts::RemoveTree(root.Path("muntserv/accmgr_LDAP/domain.conf")); },
         "[muntcgi] ERROR: open file failed: ["},
        {"no MaxIdleSec", "CORP\\alice",
         [this] { ts::WriteFile(root.Path("muntserv/sessmgr/param.conf"), "Other 1\n"); },
         "[muntcgi] ERROR: ConfParseGet MaxIdleSec fail\n"},
        {"account manager fails", "CORP\\alice",
         [this] { ts::WriteFile(root.Path("accmgr.rc"), "3\n"); }, "[cgi.accmgr] ERROR: infouser fail. cmd: "},
        {"no UserGroup", "CORP\\alice",
         [this] {
             ts::WriteFile(root.Path("accmgr.out"), "UserDescp A\nUserLoc alice/\nUserAttr admin\n");
         },
         "[cgi.accmgr] ERROR: parse 'UserGroup' failed: alice\n"},
        {"unknown level", "CORP\\alice",
         [this] {
             ts::WriteFile(root.Path("accmgr.out"), "UserDescp A\nUserLoc alice/\nUserAttr boss\nUserGroup g\n");
         },
         "[cgi.accmgr] ERROR: unknow user level: boss\n"},
        // A name that could add arguments never reaches the command line.
        {"quote in the name", "CORP\\al\"ice -x \"y",
         [] {}, "[muntcgi] ERROR: GetUserInfo fail\n"},
    };
    for (const Case &c : cases) {
        // Defaults undoes the previous row's change before this row's arrange applies its own.
        Defaults();
        c.arrange();
        ts::RunResult r = Sso(c.remoteUser);
        EXPECT_EQ(r.exitCode, 255) << c.why;
        EXPECT_TRUE(Contains(r.out, "ERRPAGE|msg=Session expired|")) << c.why << r.out;
        EXPECT_FALSE(Contains(r.out, "Set-Cookie: DOREZEZ=")) << c.why;
        EXPECT_TRUE(Contains(r.err, c.message)) << c.why << "\n" << r.err;
        EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: MUNTCGIGetWinAuthSessKey failed\n")) << c.why;
        // Only the quoted-name row fails at GetUserInfo. For that row the account manager must
        // never have been started.
        if (c.message == "[muntcgi] ERROR: GetUserInfo fail\n") {
            EXPECT_EQ(Args("accmgr"), "") << c.why;
        }
    }
}

TEST_F(SsoTest, SignOnIsNotTriedWhenSwitchedOffOrForRoot)
{
    // In each row sign-on is not tried: no account manager call is made, and the Session expired
    // page follows.
    struct Case {
        const char *why;
        std::string ssoConf; // "" = no file
        std::string cookie;
    } cases[] = {
        {"no sso.conf", "", ""},
        {"SSO Off", "SSO Off\n", ""},
        {"no SSO key", "Other On\n", ""},
        {"a login cookie naming root", "SSO On\n", "DOREZEZ=0123456789abcdef0123456789abcdef!root!A!accmgr/profile/root/"},
    };
    for (const Case &c : cases) {
        // sso.conf is removed first, so an empty ssoConf means no file at all.
        ts::RemoveTree(root.Path("admin/sso.conf"));
        if (!c.ssoConf.empty())
            ts::WriteFile(root.Path("admin/sso.conf"), c.ssoConf);
        ts::RunResult r = Sso("CORP\\alice", "act=get", c.cookie);
        EXPECT_EQ(r.exitCode, 255) << c.why;
        EXPECT_TRUE(Contains(r.out, "ERRPAGE|msg=Session expired|")) << c.why;
        EXPECT_EQ(Args("accmgr"), "") << c.why;
    }
    // "on" in lower case switches it on.
    ts::WriteFile(root.Path("admin/sso.conf"), "SSO on\n");
    EXPECT_EQ(Sso("CORP\\alice").exitCode, 0);
}

TEST_F(SsoTest, APlainUserIsRefusedTheExport)
{
    // UserAttr "User" with a capital U is accepted as the user level, as the SID line checked
    // below shows.
    ts::WriteFile(root.Path("accmgr.out"), "UserDescp Bob\nUserLoc bob/\nUserAttr User\nUserGroup \n");
    ts::RunResult r = Sso("CORP\\bob", "act=export&chkExAcc=1");
    EXPECT_EQ(r.exitCode, 255);
    // The session is made and its cookie sent even though the export itself is refused.
    EXPECT_TRUE(Contains(r.out, "Set-Cookie: DOREZEZ=" + SetKey(r.out) + "!bob!U!accmgr/profile/bob/; Path=/\r\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "ERRPAGE|msg=No privilege|")) << r.out;
    EXPECT_EQ(Line(SessionFile(SetKey(r.out)), "SID "), "SID bob:user");
    EXPECT_FALSE(ts::Exists(root.Path("calls.log"))); // the tool never ran
}

TEST_F(SsoTest, GuestGetsOnlyTheSessionCookie)
{
    ts::WriteFile(root.Path("accmgr.out"), "UserDescp Guest\nUserLoc guest/\nUserAttr user\nUserGroup \n");
    ts::RunResult r = Sso("CORP\\Guest");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A guest gets the DOREZEZ cookie but not the MUNTUSER and DEVUZUZI lines that an
    // administrator's login sets.
    std::string headers = ts::SplitResponse(r.out).headers;
    EXPECT_TRUE(Contains(headers, "!guest!U!accmgr/profile/guest/; Path=/\r\n")) << headers;
    EXPECT_FALSE(Contains(headers, "MUNTUSER")) << headers;
    EXPECT_FALSE(Contains(headers, "DEVUZUZI")) << headers;
    // "web" allows every user through its "guest" list.
    EXPECT_EQ(Line(SessionFile(SetKey(r.out)), "UserDBPrivInfo"), "UserDBPrivInfo web");
}

TEST_F(SsoTest, ThePreferenceCookieComesFromTheUsersProfile)
{
    // Server defaults; the user's profile overrides Language, DefIdxList, ResultSortBy and
    // NumOfResult.
    ts::WriteFile(root.Path("munthttp/cgi-bin/prefer.conf"),
                  "Language (default)\nDefIdxList (default)\nResultSortBy score\nSortDirect down\nNumOfResult 10\n"
                  "OpenNewWindow No\nShowRelTerm Yes\nShowIdxList No\nShowOption No\nShowHotSmilar Yes\n"
                  "ShowLastQueryNum 5\n");
    ts::MakeDirs(root.Path("muntserv/accmgr/profile/alice/"));
    ts::WriteFile(root.Path("muntserv/accmgr/profile/alice/prefer.conf"),
                  "Language jp\nDefIdxList docs\nResultSortBy date\nNumOfResult 20\n");
    ts::RunResult r = Sso("CORP\\alice");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Traced field by field: jp, docs, date and 20 come from the profile. down and 5 come from the
    // server file. relterm comes from ShowRelTerm Yes.
    EXPECT_TRUE(Contains(r.out, "Set-Cookie: DEVUZUZI=jp:docs:date:down:20:5:relterm ; Expires=")) << r.out;
}

TEST_F(SsoTest, PermittedDatabasesFollowThePrivilegeFiles)
{
    // The rows show these rules. A denied user name wins over an allowed group. An allowed user
    // name wins over a denied group. Empty lists permit nobody. "system" among the allowed users
    // permits every user.
    struct Case {
        const char *why;
        std::string allowUsers, allowGroups, denyUsers, denyGroups;
        std::string expected;
    } cases[] = {
        {"the group is allowed", "", "staff", "", "", "docs"},
        {"the user is denied by name", "", "staff", "alice", "", ""},
        {"the group is denied", "alice", "", "", "staff", "docs"}, // allowed by name first
        {"nobody", "", "", "", "", ""},
        {"every user", "system", "", "", "", "docs"},
    };
    for (const Case &c : cases) {
        Priv("docs", "admin", c.allowUsers, c.allowGroups, c.denyUsers, c.denyGroups);
        // web is closed to everyone here, so only docs can appear.
        Priv("web", "admin", "", "", "", "");
        ts::RunResult r = Sso("CORP\\alice");
        ASSERT_EQ(r.exitCode, 0) << c.why << r.err;
        EXPECT_EQ(Line(SessionFile(SetKey(r.out)), "UserDBPrivInfo"), "UserDBPrivInfo " + c.expected) << c.why;
    }
}

TEST_F(SsoTest, ThePermittedDatabaseLineHoldsAtMost6300Characters)
{
    // The most a server lists, 300 databases with names of 20 characters,
    // all permitted: 6299 characters, which the line holds whole.
    std::string answer = "OK\n", expected;
    for (int i = 0; i < 300; i++) {
        char name[32];
        // Each name is db followed by 18 zero-padded digits, 20 characters in all. 300 × 20 + 299
        // separating spaces = 6299.
        snprintf(name, sizeof name, "db%018d", i);
        answer += std::string("DBName ") + name + "\nDBDescp d\nDBType DOC\n\n";
        if (i)
            expected += ' ';
        expected += name;
        // Each database gets its own privilege file that opens it to every user.
        Priv(name, "admin", "system", "", "", "");
    }
    ts::WriteFile(root.Path("muntctl.out"), answer);
    ts::RunResult r = Sso("CORP\\alice");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Guards the test's own arithmetic before the session line is compared.
    ASSERT_EQ(expected.size(), 6299u);
    EXPECT_EQ(Line(SessionFile(SetKey(r.out)), "UserDBPrivInfo"), "UserDBPrivInfo " + expected);
}

TEST_F(SsoTest, DirectoryGroupsComeFromTheCacheWhileItIsFresh)
{
    ts::WriteFile(root.Path("muntserv/acct.ldap"), "");
    ts::MakeDirs(root.Path("muntserv/accmgr_LDAP/profile/alice/"));
    ts::WriteFile(root.Path("accmgr_ldap.out"), kAdminRecord);
    // CacheTimeOut 86400 sets how old group.cache may be and still be used.
    ts::WriteFile(root.Path("muntserv/sessmgr/param.conf"), "MaxIdleSec 0\nCacheTimeOut 86400\n");
    const std::string cache = root.Path("muntserv/accmgr_LDAP/profile/alice/group.cache");
    struct Case {
        const char *why;
        long cacheAge;   // seconds; 0 = no cache file
        bool fresh;      // the cache is used without asking the directory
    } cases[] = {
        {"fresh", 10, true},
        {"stale", 86400, false},
        {"dated in the future", -100, false},
        {"missing", 0, false},
    };
    // The rows show these rules. A cache 10 seconds old is fresh. One exactly 86400 seconds old
    // already counts as stale. One dated 100 seconds ahead is not used. No file means asking the
    // directory.
    for (const Case &c : cases) {
        ts::RemoveTree(root.Path("accmgr_ldap.args"));
        ts::RemoveTree(cache);
        if (c.cacheAge != 0) {
            ts::WriteFile(cache, "Cached Group\tOld\n");
            // The age is negated into an offset from now. An age of 10 sets the mtime 10 seconds
            // back; an age of -100 sets it 100 seconds ahead.
            ts::SetMtime(cache, -c.cacheAge);
        }
        // getadgroup answers with the directory's groups.
        WriteScript("bin/accmgr_ldap", "d=$(dirname \"$0\")/..\n"
                                       "for a in \"$0\" \"$@\"; do printf '<%s>' \"$a\"; done >> \"$d/accmgr_ldap.args\"\n"
                                       "echo >> \"$d/accmgr_ldap.args\"\n"
                                       "case \"$2\" in getadgroup) printf 'Domain Users\\tStaff\\n';; *) cat \"$d/accmgr_ldap.out\";; esac\n");
        ts::RunResult r = Sso("CORP\\alice");
        ASSERT_EQ(r.exitCode, 0) << c.why << r.err;
        std::string args = Args("accmgr_ldap");
        EXPECT_TRUE(Contains(args, "<infouser><-name><alice><-autocreate>")) << args;
        // getadgroup is run exactly when the cache is not fresh, while infouser runs every time.
        EXPECT_EQ(Contains(args, "<getadgroup><-name><alice>"), !c.fresh) << c.why << args;
        EXPECT_EQ(Line(SessionFile(SetKey(r.out)), "ADUserGroupInfo"),
                  c.fresh ? "ADUserGroupInfo Cached Group\tOld" : "ADUserGroupInfo Domain Users\tStaff")
            << c.why;
        if (!c.fresh) {
            // A directory answer rewrites the cache with the groups followed by an extra blank
            // line.
            EXPECT_EQ(ts::ReadFile(cache), "Domain Users\tStaff\n\n") << c.why;
        }
        // A session whose idle limit is 0 or less lives 600 seconds.
        std::string db = ts::ReadFile(root.SessDir() + "sess.db");
        // The only check here is that the new session's key made it into sess.db.
        EXPECT_TRUE(Contains(db, SetKey(r.out))) << db;
    }
    // The getadgroup command line uses the same quoting as infouser.
    EXPECT_TRUE(Contains(DebugLog(), "exec cmd: \"" + root.Path("bin/accmgr_ldap") + "\" \"" +
                                         root.Path("muntserv/accmgr_LDAP/") + "\" getadgroup -name \"alice\"\n"));
}

TEST_F(SsoTest, AFailingDirectoryFallsBackToAnOldCache)
{
    ts::WriteFile(root.Path("muntserv/acct.ldap"), "");
    ts::WriteFile(root.Path("accmgr_ldap.out"), kAdminRecord);
    const std::string cache = root.Path("muntserv/accmgr_LDAP/profile/alice/group.cache");
    ts::MakeDirs(root.Path("muntserv/accmgr_LDAP/profile/alice/"));
    ts::WriteFile(cache, "Old Group\n");
    // The cache is 200000 seconds old, far past fresh, yet it is still used when getadgroup fails.
    ts::SetMtime(cache, -200000);
    // getadgroup writes to standard error and exits 1, and any other command prints the
    // administrator record.
    WriteScript("bin/accmgr_ldap", "case \"$2\" in getadgroup) echo down >&2; exit 1;; *) cat \"$(dirname \"$0\")/../accmgr_ldap.out\";; esac\n");
    ts::RunResult r = Sso("CORP\\alice");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, "[cgi.accmgr] ERROR: execute accmgr_ldap fail. cmd: ")) << r.err;
    // The old groups fill the session line, and the cache file is not rewritten.
    EXPECT_EQ(Line(SessionFile(SetKey(r.out)), "ADUserGroupInfo"), "ADUserGroupInfo Old Group");
    EXPECT_EQ(ts::ReadFile(cache), "Old Group\n"); // kept as it was

    // Without any cache the sign-on fails.
    ts::RemoveTree(cache);
    ts::RunResult none = Sso("CORP\\alice");
    // A failed getadgroup with no cache to fall back on ends the whole sign-on.
    EXPECT_EQ(none.exitCode, 255);
    EXPECT_TRUE(Contains(none.err, "[cgi.accmgr] ERROR: open groupCache fail: " + cache)) << none.err;
    EXPECT_TRUE(Contains(none.err, "[muntcgi] ERROR: GetADGroup fail\n")) << none.err;
}

TEST_F(SsoTest, OnlyActiveDirectoryServersAreAskedForDirectoryGroups)
{
    // admin/ldapatt.conf decides whether getadgroup is asked. LDAPSERVER ad, or no file at all,
    // means asking. Another server type, or a file without the key, means not asking, which leaves
    // ADUserGroupInfo empty.
    ts::WriteFile(root.Path("muntserv/acct.ldap"), "");
    ts::WriteFile(root.Path("accmgr_ldap.out"), kAdminRecord);
    WriteScript("bin/accmgr_ldap", "d=$(dirname \"$0\")/..\n"
                                   "echo \"$2\" >> \"$d/accmgr_ldap.args\"\n"
                                   "case \"$2\" in getadgroup) printf 'G1\\tG2\\n';; *) cat \"$d/accmgr_ldap.out\";; esac\n");
    struct Case {
        std::string ldapatt; // "" = no file
        bool asked;
    } cases[] = {{"LDAPSERVER ad\n", true}, {"", true}, {"LDAPSERVER OpenLDAP\n", false}, {"Other x\n", false}};
    for (const Case &c : cases) {
        ts::RemoveTree(root.Path("accmgr_ldap.args"));
        ts::RemoveTree(root.Path("admin/ldapatt.conf"));
        if (!c.ldapatt.empty())
            ts::WriteFile(root.Path("admin/ldapatt.conf"), c.ldapatt);
        ts::RunResult r = Sso("CORP\\alice");
        ASSERT_EQ(r.exitCode, 0) << c.ldapatt << r.err;
        EXPECT_EQ(Contains(Args("accmgr_ldap"), "getadgroup"), c.asked) << c.ldapatt;
        EXPECT_EQ(Line(SessionFile(SetKey(r.out)), "ADUserGroupInfo"), c.asked ? "ADUserGroupInfo G1\tG2" : "ADUserGroupInfo ");
    }
}

TEST_F(SsoTest, TheCacheTimeOutIsAddedToParamConfOnceUnderTheImportLock)
{
    ts::WriteFile(root.Path("muntserv/acct.ldap"), "");
    ts::WriteFile(root.Path("accmgr_ldap.out"), kAdminRecord);
    WriteScript("bin/accmgr_ldap", "case \"$2\" in getadgroup) echo G;; *) cat \"$(dirname \"$0\")/../accmgr_ldap.out\";; esac\n");
    // CacheTimeOut is missing here, so it gets appended. The comment line checks that the rewrite
    // keeps the existing content.
    ts::WriteFile(root.Path("muntserv/sessmgr/param.conf"), "MaxIdleSec 1800\n# note\n");
    ts::WriteFile(root.Path("admin/imex/imex.lock"), "");

    // A running import holds the lock: the rewrite waits for it.
    int fd = open(root.Path("admin/imex/imex.lock").c_str(), O_RDWR | O_CLOEXEC); // the CGI must not inherit it
    ASSERT_GE(fd, 0);
    // A write lock on the first byte of imex.lock. This open file description lock lasts until fd
    // is closed, even though this process keeps running.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    // Closing fd after 1.5 seconds releases the lock. The request must have waited at least a
    // second, so it could not have finished before the release.
    std::thread release([fd] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        close(fd);
    });
    auto start = std::chrono::steady_clock::now();
    ts::RunResult r = Sso("CORP\\alice");
    auto waited = std::chrono::steady_clock::now() - start;
    release.join();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    // CacheTimeOut 86400 is appended after the existing lines, and the comment is kept.
    EXPECT_EQ(ts::ReadFile(root.Path("muntserv/sessmgr/param.conf")), "MaxIdleSec 1800\n# note\nCacheTimeOut 86400\n");
    EXPECT_TRUE(Contains(r.err, "CacheTimeOut")) << r.err; // the parser's missing-key line

    // A second sign-on finds the key and leaves the file unchanged.
    ts::RunResult second = Sso("CORP\\alice");
    ASSERT_EQ(second.exitCode, 0);
    EXPECT_EQ(ts::ReadFile(root.Path("muntserv/sessmgr/param.conf")), "MaxIdleSec 1800\n# note\nCacheTimeOut 86400\n");
    // No *.imextmp temporary file from the rewrite is left in the directory.
    for (const std::string &f : ts::ListDir(root.Path("muntserv/sessmgr/")))
        EXPECT_EQ(f.find(".imextmp"), std::string::npos) << f;
}

// Texts of the sign-on that read like slips are the ones operators' log
// filters know: each row pins one, byte for byte.
TEST_F(SsoTest, SignOnTextsThatLookLikeSlipsAreWrittenAsTheyAre)
{
    const std::string &R = root.root();
    // Turns on the directory path: acct.ldap exists, and the directory's program answers with the
    // administrator record.
    auto ldap = [this] {
        ts::WriteFile(root.Path("muntserv/acct.ldap"), "");
        ts::WriteFile(root.Path("accmgr_ldap.out"), kAdminRecord);
    };
    enum Where { kErr, kLog };
    struct Case {
        const char *kept; // what a well-meant fix would change
        std::function<void()> arrange;
        Where where;
        std::string line; // a whole line of standard error, or a trace's text
    } cases[] = {
        {"the blank before \":\"", [this] { ts::RemoveTree(root.Path("bin/accmgr")); }, kErr,
         "[cgi.accmgr] ERROR: ExecuteCmd_ExtBuf1 : \"" + R + "bin/accmgr\" \"" + R +
             "muntserv/accmgr/\" infouser -name \"alice\" -autocreate fail\n"},
        {"the blank before \":\"",
         [this, ldap] {
             ldap();
             // The directory's program answers infouser and is gone before getadgroup.
             WriteScript("bin/accmgr_ldap", "cat \"$(dirname \"$0\")/../accmgr_ldap.out\"; rm -f \"$0\"\n");
         },
         kErr,
         "[cgi.accmgr] ERROR: ExecuteCmd_Mem1 : \"" + R + "bin/accmgr_ldap\" \"" + R +
             "muntserv/accmgr_LDAP/\" getadgroup -name \"alice\" fail\n"},
        {"[GetADGroup]",
         [this, ldap] {
             ldap();
             // Without the profile directory, group.cache cannot be created, so only a warning is
             // traced.
             ts::RemoveTree(root.Path("muntserv/accmgr_LDAP/profile/alice")); // the cache cannot be written
         },
         kLog,
         "[GetADGroup] WARN: open groupCache fail: " + R +
             "muntserv/accmgr_LDAP/profile/alice/group.cache No such file or directory"},
        {"no \"ERROR:\"", [this] { ts::WriteFile(root.Path("muntctl.out"), "ER\n-1 down\n"); }, kErr,
         "[muntcgi] AppendSessionFile fail\n"},
        {"ConfParseInitFile for an open",
         [this] { ts::RemoveTree(root.Path("muntserv/accmgr_LDAP/domain.conf")); }, kLog,
         "ERROR: ConfParseInitFile failed: [" + R + "muntserv/accmgr_LDAP/domain.conf] No such file or directory"},
    };
    for (const Case &c : cases) {
        // Rows delete or replace programs and files. Each run therefore starts with no acct.ldap
        // and no trace log, with the imex and control program scripts rewritten and the Defaults
        // restored.
        ts::RemoveTree(root.Path("muntserv/acct.ldap"));
        ts::RemoveTree(root.Path("debug"));
        StandInTools();
        Defaults();
        c.arrange();
        ts::RunResult r = Sso("CORP\\alice");
        if (c.where == kErr)
            EXPECT_TRUE(Contains("\n" + r.err, "\n" + c.line)) << c.kept << "\n" << c.line << "---\n" << r.err;
        else
            EXPECT_TRUE(Contains(DebugLog(), "\t" + c.line + "\n")) << c.kept << "\n" << c.line << "\n---\n"
                                                                    << DebugLog();
    }
}

TEST_F(SsoTest, ASessionFileThatCannotBeExtendedIsToldWithoutALineEnd)
{
    // The control program runs after the session was made: it turns the
    // session files into directories, which cannot be appended to.
    WriteScript("bin/muntctl", "for f in \"" + root.SessDir() + "sessfile/\"*/*; do rm -f \"$f\"; mkdir \"$f\"; done\n"
                               "cat \"$(dirname \"$0\")/../muntctl.out\"\n");
    // The sign-on fails with exit 255 once the session file cannot be extended.
    ts::RunResult r = Sso("CORP\\alice");
    EXPECT_EQ(r.exitCode, 255);
    const std::string told = "[muntcgi] ERROR: Can't create session file: ";
    size_t at = r.err.find(told);
    ASSERT_NE(at, std::string::npos) << r.err;
    std::string rest = r.err.substr(at + told.size());
    // The path ends at the first space, where the system's error text begins.
    std::string path = rest.substr(0, rest.find(' '));
    EXPECT_EQ(path.rfind(root.SessDir() + "sessfile/", 0), 0u) << path;
    // No line end: the next message follows on the same line.
    EXPECT_EQ(rest.substr(0, rest.find('\n') + 1), path + " Is a directory[muntcgi] AppendSessionFile fail\n");
}
