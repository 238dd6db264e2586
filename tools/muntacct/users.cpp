// "muntacct <root> user ..." on users.conf of the account manager in force
// (muntserv/accmgr/, or muntserv/accmgr_LDAP/ when "acct.ldap" is there),
// and "muntacct <root> dirgroups ..." on the LDAP stand-in's dirgroups.conf.
// Both files are rewritten whole under the exclusive lock of their
// ".lock" file, as the account managers' autocreate does.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/errmsg.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "tools/accmgr/acctstore.h"
#include "tools/muntacct/muntacct.h"

namespace {

const char *const kTag = MUNTACCT_TAG;

// Holds the three paths of one data file: its directory, the file in it, and a lock file named
// after the file (the file's path plus the lock suffix).
struct DataFile {
    char dir[FIO_PATH_MAX];
    char path[FIO_PATH_MAX];
    char lock[FIO_PATH_MAX];
};

// Fills the paths by plain concatenation. It fails, returning -1, only when fCreateDir is set, the
// directory is missing and it cannot be made; otherwise it returns 0.
int SetDataFile(const char *dir, const char *file, bool fCreateDir, DataFile *f)
{
    TProcStrCopy(f->dir, dir, FIO_PATH_MAX);
    TProc_snprintf(f->path, FIO_PATH_MAX, "%s%s", f->dir, file);
    TProc_snprintf(f->lock, FIO_PATH_MAX, "%s%s", f->path, ACCT_LOCK_SUFFIX);
    if (fCreateDir && !PlatIsDir(f->dir) && FIOMkdirs(f->dir) != 0) {
        ErrMsg("[%s] ERROR: cannot create %s\n", kTag, f->dir);
        return -1;
    }
    return 0;
}

// Uses the directory that AcctDataDir picks under muntservDir, so every user verb works on the
// same users file.
int UsersFile(const MuntAcctRoot &r, bool fCreateDir, DataFile *f)
{
    char dir[FIO_PATH_MAX];
    AcctDataDir(r.muntservDir, dir);
    return SetDataFile(dir, ACCT_USERS_FILE, fCreateDir, f);
}

// Always uses the LDAP account manager's directory, whichever manager is in force.
int DirGroupsFile(const MuntAcctRoot &r, bool fCreateDir, DataFile *f)
{
    char dir[FIO_PATH_MAX];
    TProc_snprintf(dir, sizeof dir, "%s%s", r.muntservDir, ACCT_ACCMGR_LDAP_DIR);
    return SetDataFile(dir, ACCT_DIRGROUPS_FILE, fCreateDir, f);
}

// Reads users.conf and finds name in it: the index of its line or -1 in
// *idx. 0, or -1 when the file is unreadable or damaged.
int ReadUsers(const DataFile &f, const char *name, AcctLines *lines, AcctUser *user, int *idx)
{
    if (AcctReadLines(f.path, lines, nullptr, kTag) != 0)
        return -1;
    int badLine = 0;
    *idx = AcctUsersFind(*lines, name, user, &badLine);
    // Any damaged line fails the read, even when the name was found, so no write goes ahead over a
    // damaged file.
    if (badLine) {
        ErrMsg("[%s] ERROR: damaged users file %s: line %d\n", kTag, f.path, badLine);
        return -1;
    }
    return 0;
}

int UserAdd(const MuntAcctRoot &r, const char *name, const char *level, const char *descp)
{
    // A given description is checked before any file or lock is touched. A null one skips the
    // check and keeps the old description.
    if (descp && AcctCheckUserDescp(descp, kTag) != 1)
        return 1;
    DataFile f;
    // Adding creates the directory, since the lock file and the users file are written there.
    if (UsersFile(r, true, &f) != 0)
        return 1;
    // The exclusive lock lasts until the function returns, so the read, change and rewrite below
    // are one step for other writers that take the same lock.
    FLockScope lock;
    if (AcctLock(f.lock, FLOCK_EXCLUSIVE, &lock, kTag) != 0)
        return 1;
    AcctLines lines;
    AcctUser user;
    int idx = -1;
    if (ReadUsers(f, name, &lines, &user, &idx) != 0)
        return 1;
    // The profile directory is made only for a new user, and before the line is written: if it
    // cannot be made, users.conf stays as it was.
    if (idx < 0 && AcctMakeProfileDir(f.dir, name, kTag) != 0)
        return 1;
    // A changed user keeps the description unless a new one is given.
    user.name = name;
    user.level = level;
    if (descp)
        user.descp = descp;
    // A new user is appended at the end; a known one is rewritten at its own index, so line order
    // is kept.
    if (idx < 0)
        lines.push_back(AcctUserLineFormat(user));
    else
        lines[(size_t)idx] = AcctUserLineFormat(user);
    if (AcctWriteLines(f.path, lines, kTag) != 0)
        return 1;
    printf("%s user %s (%s)\n", idx < 0 ? "added" : "changed", name, level);
    return 0;
}

int UserRemove(const MuntAcctRoot &r, const char *name)
{
    DataFile f;
    // Removal never creates the directory.
    if (UsersFile(r, false, &f) != 0)
        return 1;
    {
        // The lock lives only in this block, so it is released before the group database is
        // changed below.
        FLockScope lock;
        // Without the directory no lock is taken, so removal never creates a lock file in a
        // missing directory.
        if (PlatIsDir(f.dir) && AcctLock(f.lock, FLOCK_EXCLUSIVE, &lock, kTag) != 0)
            return 1;
        AcctLines lines;
        AcctUser user;
        int idx = -1;
        if (ReadUsers(f, name, &lines, &user, &idx) != 0)
            return 1;
        if (idx < 0) {
            ErrMsg("[%s] ERROR: no such user: %s\n", kTag, name);
            return 1;
        }
        // Every line of the name goes, so that no later one takes its place.
        AcctLines kept;
        for (std::string &line : lines) {
            AcctUser u;
            // Lines that do not parse as a user (AcctUserLineParse not 1) are kept as they are.
            if (AcctUserLineParse(line, &u) == 1 && u.name == name)
                continue;
            kept.push_back(std::move(line));
        }
        if (AcctWriteLines(f.path, kept, kTag) != 0)
            return 1;
    }
    // A user created again later (at a login, say) must not find the old
    // memberships waiting.
    int nGroups = 0;
    // This runs only after users.conf has been rewritten. If it fails, the user is already gone
    // from that file and the exit code is still 1.
    if (MuntAcctDropFromGroups(r, name, &nGroups) != 0) {
        ErrMsg("[%s] ERROR: user %s removed, but not from the group database\n", kTag, name);
        return 1;
    }
    // For example, nGroups 1 prints "1 group" and 3 prints "3 groups".
    printf("removed user %s (and from %d group%s)\n", name, nGroups, nGroups == 1 ? "" : "s");
    return 0;
}

int UserShow(const MuntAcctRoot &r, const char *name)
{
    DataFile f;
    AcctLines lines;
    AcctUser user;
    int idx = -1;
    // Showing takes no lock and creates nothing; a damaged file fails the same way as for add.
    if (UsersFile(r, false, &f) != 0 || ReadUsers(f, name, &lines, &user, &idx) != 0)
        return 1;
    if (idx < 0) {
        ErrMsg("[%s] ERROR: no such user: %s\n", kTag, name);
        return 1;
    }
    std::string groups;
    if (AcctUserGroups(r.muntservDir, name, &groups, kTag) != 0)
        return 1;
    // UserLoc is the user name followed by the path separator, and UserAttr is the stored level.
    printf("UserName %s\nUserDescp %s\nUserLoc %s%s\nUserAttr %s\nUserGroup %s\n", user.name.c_str(),
           user.descp.c_str(), user.name.c_str(), PATH_SEP_STR, user.level.c_str(), groups.c_str());
    return 0;
}

int UserList(const MuntAcctRoot &r)
{
    DataFile f;
    AcctLines lines;
    if (UsersFile(r, false, &f) != 0 || AcctReadLines(f.path, &lines, nullptr, kTag) != 0)
        return 1;
    for (size_t i = 0; i < lines.size(); i++) {
        AcctUser u;
        // A negative result stops the whole listing at that line. A result of 1 is printed in its
        // reformatted form, and any other result is skipped silently.
        int rc = AcctUserLineParse(lines[i], &u);
        if (rc < 0) {
            ErrMsg("[%s] ERROR: damaged users file %s: line %d\n", kTag, f.path, (int)i + 1);
            return 1;
        }
        if (rc == 1)
            printf("%s\n", AcctUserLineFormat(u).c_str());
    }
    return 0;
}

// Every group name is checked and the names are joined before the file is opened, so a bad name
// leaves the file untouched.
int DirGroupsSet(const MuntAcctRoot &r, const char *name, const std::vector<std::string> &groups)
{
    std::string list;
    for (const std::string &g : groups) {
        if (AcctCheckGroupName(g.c_str(), kTag) != 1) {
            ErrMsg("[%s] ERROR: invalid group name: %s\n", kTag, g.c_str());
            return 1;
        }
        if (!list.empty())
            list.push_back(ACCT_LIST_SEP);
        list += g;
    }
    if (list.size() > ACCT_GROUPS_MAX) {
        ErrMsg("[%s] ERROR: directory groups longer than %d bytes: %d\n", kTag, (int)ACCT_GROUPS_MAX,
                (int)list.size());
        return 1;
    }
    DataFile f;
    // Setting creates the LDAP directory; showing does not.
    if (DirGroupsFile(r, true, &f) != 0)
        return 1;
    FLockScope lock;
    if (AcctLock(f.lock, FLOCK_EXCLUSIVE, &lock, kTag) != 0)
        return 1;
    AcctLines lines;
    if (AcctReadLines(f.path, &lines, nullptr, kTag) != 0)
        return 1;
    std::string_view old;
    int badLine = 0;
    int idx = AcctDirGroupsFind(lines, name, &old, &badLine);
    if (badLine) {
        ErrMsg("[%s] ERROR: damaged directory-groups file %s: line %d\n", kTag, f.path, badLine);
        return 1;
    }
    // The line is the name, then the separator and the list only when there is a list. For
    // example, "ann" with groups a and b becomes "ann<sep>a<sep>b".
    std::string line = std::string(name) + (list.empty() ? "" : std::string(1, ACCT_LIST_SEP) + list);
    // An existing entry with no groups is erased, and an existing one with groups is replaced. A
    // missing one is appended only when groups were given; otherwise the lines stay as read, but
    // the file is still rewritten.
    if (idx >= 0 && groups.empty())
        lines.erase(lines.begin() + idx);
    else if (idx >= 0)
        lines[(size_t)idx] = line;
    else if (!groups.empty())
        lines.push_back(line);
    if (AcctWriteLines(f.path, lines, kTag) != 0)
        return 1;
    printf("set %d directory group%s of %s\n", (int)groups.size(), groups.size() == 1 ? "" : "s", name);
    return 0;
}

int DirGroupsShow(const MuntAcctRoot &r, const char *name)
{
    DataFile f;
    AcctLines lines;
    if (DirGroupsFile(r, false, &f) != 0 || AcctReadLines(f.path, &lines, nullptr, kTag) != 0)
        return 1;
    std::string_view groups;
    int badLine = 0;
    // The index is ignored: an unknown user leaves groups empty, so nothing is printed and the
    // exit code is 0.
    AcctDirGroupsFind(lines, name, &groups, &badLine);
    if (badLine) {
        ErrMsg("[%s] ERROR: damaged directory-groups file %s: line %d\n", kTag, f.path, badLine);
        return 1;
    }
    while (!groups.empty()) {
        size_t tab = groups.find(ACCT_LIST_SEP);
        std::string_view g = groups.substr(0, tab);
        // Empty names between doubled separators are skipped.
        if (!g.empty())
            printf("%.*s\n", (int)g.size(), g.data());
        groups = tab == std::string_view::npos ? std::string_view() : groups.substr(tab + 1);
    }
    return 0;
}

} // namespace

int MuntAcctUser(const MuntAcctRoot &r, const MuntAcctCmd &cmd)
{
    // Listing takes no name; every other verb checks the name before any file is read.
    if (cmd.verb == "list")
        return UserList(r);
    const char *name = cmd.args[0].c_str();
    if (AcctCheckUserName(name, kTag) != 1) {
        ErrMsg("[%s] ERROR: invalid user name: %s\n", kTag, name);
        return 1;
    }
    if (cmd.verb == "add")
        return UserAdd(r, name, cmd.args[1].c_str(), cmd.Opt("--descp"));
    if (cmd.verb == "remove")
        return UserRemove(r, name);
    // Any verb other than list, add or remove shows the user.
    return UserShow(r, name);
}

int MuntAcctDirGroups(const MuntAcctRoot &r, const MuntAcctCmd &cmd)
{
    const char *name = cmd.args[0].c_str();
    if (AcctCheckUserName(name, kTag) != 1) {
        ErrMsg("[%s] ERROR: invalid user name: %s\n", kTag, name);
        return 1;
    }
    if (cmd.verb == "show")
        return DirGroupsShow(r, name);
    // Every argument after the name becomes a group. With none, the user's entry is removed.
    return DirGroupsSet(r, name, std::vector<std::string>(cmd.args.begin() + 1, cmd.args.end()));
}
