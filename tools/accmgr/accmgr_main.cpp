// The account managers that the account-manager bridge starts once per login:
//   accmgr      <datadir> infouser -name <user> [-autocreate]
//   accmgr_ldap <datadir> infouser -name <user> [-autocreate]
//   accmgr_ldap <datadir> getadgroup -name <user>
// infouser prints the user's record as key-and-value lines (UserDescp,
// UserLoc, UserAttr, UserGroup) from users.conf of the data directory and
// the group database; -autocreate first adds an unknown user as a plain
// user. getadgroup prints the user's directory groups from dirgroups.conf,
// separated by tabs, without a line end. Exit code 0, 1 on failure with a
// message on standard error, 2 for a bad command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "tools/accmgr/acctstore.h"

#ifdef ACCMGR_LDAP
#define PROGRAM "accmgr_ldap"
#else
#define PROGRAM "accmgr"
#endif

namespace {

const char kTag[] = PROGRAM;

int Usage()
{
    ErrMsg("usage: " PROGRAM " <datadir> infouser -name <user> [-autocreate]\n"
#ifdef ACCMGR_LDAP
                    "       " PROGRAM " <datadir> getadgroup -name <user>\n"
#endif
    );
    return 2;
}

struct Paths {
    char dataDir[FIO_PATH_MAX];
    char muntservDir[FIO_PATH_MAX];
    char usersFile[FIO_PATH_MAX];
};

int SetPaths(const char *dataDirArg, Paths *p)
{
    if (FIOGenFullPath(dataDirArg, p->dataDir) != 0 || !PlatIsDir(p->dataDir)) {
        ErrMsg("[%s] ERROR: no such data directory: %s\n", kTag, dataDirArg);
        return -1;
    }
    // The data directory is muntserv/accmgr/ or muntserv/accmgr_LDAP/.
    std::string parent = std::string(p->dataDir) + "..";
    if (FIOGenFullPath(parent.c_str(), p->muntservDir) != 0) {
        ErrMsg("[%s] ERROR: no parent of the data directory: %s\n", kTag, p->dataDir);
        return -1;
    }
    if (TProc_snprintf(p->usersFile, FIO_PATH_MAX, "%s%s", p->dataDir, ACCT_USERS_FILE) >= FIO_PATH_MAX - 32) {
        ErrMsg("[%s] ERROR: data directory path too long: %s\n", kTag, p->dataDir);
        return -1;
    }
    return 0;
}

// Finds name in users.conf. 1 found, 0 not there, -1 unreadable or damaged.
int FindUser(const Paths &p, const char *name, AcctUser *user)
{
    AcctLines lines;
    int badLine = 0;
    if (AcctReadLines(p.usersFile, &lines, nullptr, kTag) != 0)
        return -1;
    int idx = AcctUsersFind(lines, name, user, &badLine);
    if (badLine) {
        ErrMsg("[%s] ERROR: damaged users file %s: line %d\n", kTag, p.usersFile, badLine);
        return -1;
    }
    return idx >= 0 ? 1 : 0;
}

// Adds name as a plain user with its profile directory, unless another
// process did so first. Many logins may create users at the same moment:
// the file is read again under its lock, so that no addition is lost.
int CreateUser(const Paths &p, const char *name, AcctUser *user)
{
    if (AcctCheckUserName(name, kTag) != 1) {
        ErrMsg("[%s] ERROR: cannot create user: %s\n", kTag, name);
        return -1;
    }
    std::string lockPath = std::string(p.usersFile) + ACCT_LOCK_SUFFIX;
    FLockScope lock;
    if (AcctLock(lockPath.c_str(), FLOCK_EXCLUSIVE, &lock, kTag) != 0)
        return -1;
    AcctLines lines;
    int badLine = 0;
    if (AcctReadLines(p.usersFile, &lines, nullptr, kTag) != 0)
        return -1;
    int idx = AcctUsersFind(lines, name, user, &badLine);
    if (badLine) {
        ErrMsg("[%s] ERROR: damaged users file %s: line %d\n", kTag, p.usersFile, badLine);
        return -1;
    }
    if (idx >= 0)
        return 0;
    if (AcctMakeProfileDir(p.dataDir, name, kTag) != 0)
        return -1;
    *user = AcctUser{name, ACCT_LEVEL_USER, ""};
    lines.push_back(AcctUserLineFormat(*user));
    return AcctWriteLines(p.usersFile, lines, kTag);
}

int Print(const std::string &text)
{
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
        char err[256];
        ErrMsg("[%s] ERROR: cannot write the answer: %s\n", kTag,
                TProcSysErrMsg(PlatErrno(), err, sizeof err));
        return -1;
    }
    return 0;
}

int InfoUser(const Paths &p, const char *name, bool fCreate)
{
    AcctUser user;
    int found = FindUser(p, name, &user);
    if (found < 0)
        return 1;
    if (found == 0) {
        if (!fCreate) {
            ErrMsg("[%s] ERROR: no such user: %s\n", kTag, name);
            return 1;
        }
        if (CreateUser(p, name, &user) != 0)
            return 1;
    }
    std::string groups;
    if (AcctUserGroups(p.muntservDir, name, &groups, kTag) != 0)
        return 1;
    std::string text = "UserDescp " + user.descp + "\nUserLoc " + user.name + PATH_SEP_STR + "\nUserAttr " +
                       user.level + "\nUserGroup " + groups + "\n";
    return Print(text) == 0 ? 0 : 1;
}

#ifdef ACCMGR_LDAP
int GetAdGroup(const Paths &p, const char *name)
{
    char path[FIO_PATH_MAX];
    TProc_snprintf(path, sizeof path, "%s%s", p.dataDir, ACCT_DIRGROUPS_FILE);
    AcctLines lines;
    if (AcctReadLines(path, &lines, nullptr, kTag) != 0)
        return 1;
    std::string_view groups;
    int badLine = 0;
    int idx = AcctDirGroupsFind(lines, name, &groups, &badLine);
    if (badLine) {
        ErrMsg("[%s] ERROR: damaged directory-groups file %s: line %d\n", kTag, path, badLine);
        return 1;
    }
    if (idx < 0) {
        // A known user without directory groups has none.
        AcctUser user;
        int found = FindUser(p, name, &user);
        if (found < 0)
            return 1;
        if (found == 0) {
            ErrMsg("[%s] ERROR: no such user: %s\n", kTag, name);
            return 1;
        }
    }
    int fCut = 0;
    std::string text = AcctJoinNames(groups, ACCT_GROUPS_MAX, &fCut);
    if (fCut)
        ErrMsg("[%s] WARN: groups of %s beyond %d bytes left out\n", kTag, name, (int)ACCT_GROUPS_MAX);
    return Print(text) == 0 ? 0 : 1;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    PlatProcessInit();
    if (argc < 3)
        return Usage();
    const char *verb = argv[2];
    bool fInfo = strcmp(verb, "infouser") == 0;
#ifdef ACCMGR_LDAP
    bool fAdGroup = strcmp(verb, "getadgroup") == 0;
#else
    bool fAdGroup = false;
#endif
    if (!fInfo && !fAdGroup)
        return Usage();
    const char *name = nullptr;
    bool fCreate = false;
    for (int i = 3; i < argc; i++) {
        if (strcmp(argv[i], "-name") == 0 && i + 1 < argc && !name)
            name = argv[++i];
        else if (fInfo && strcmp(argv[i], "-autocreate") == 0)
            fCreate = true;
        else
            return Usage();
    }
    if (!name)
        return Usage();
    Paths p;
    if (SetPaths(argv[1], &p) != 0)
        return 1;
#ifdef ACCMGR_LDAP
    if (fAdGroup)
        return GetAdGroup(p, name);
#endif
    return InfoUser(p, name, fCreate);
}
