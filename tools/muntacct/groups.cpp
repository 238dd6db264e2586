// "muntacct <root> group ...": the group database group.db of the
// user-database directory, one group a line (name, 0x12, password field,
// 0x12, members separated by tabs), rewritten whole under the exclusive lock
// on "group.db.lock" that readers take shared.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "access/acctfmt.h"
#include "base/errmsg.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "tools/accmgr/acctstore.h"
#include "tools/muntacct/muntacct.h"

namespace {

// The tag that prefixes every message, passed to the shared account helpers as well.
const char *const kTag = MUNTACCT_TAG;

// path is dir followed directly by GROUPDB_FILE, and lock is path followed by ACCT_LOCK_SUFFIX.
struct GroupDb {
    char dir[FIO_PATH_MAX];
    char path[FIO_PATH_MAX];
    char lock[FIO_PATH_MAX];
};

// Views into the line that was split. They are valid only as long as that string is neither
// changed nor moved.
struct GroupLine {
    std::string_view name;
    std::string_view password;
    std::string_view members;
};

// Splits a line as the readers do: further separators belong to the
// member list. false for a line the readers refuse.
bool SplitGroupLine(std::string_view line, GroupLine *g)
{
    // With the field separator written as '|', the line "staff||ann\tbob" gives the name "staff",
    // an empty password and the members "ann\tbob". The line "a|b|c|d" gives the members "c|d". A
    // line with fewer than two separators is refused.
    size_t first = line.find(ACCT_FIELD_SEP);
    if (first == std::string_view::npos)
        return false;
    size_t second = line.find(ACCT_FIELD_SEP, first + 1);
    if (second == std::string_view::npos)
        return false;
    g->name = line.substr(0, first);
    g->password = line.substr(first + 1, second - first - 1);
    g->members = line.substr(second + 1);
    return true;
}

// The entries of a tab-separated list, empty ones included.
std::vector<std::string_view> SplitList(std::string_view list)
{
    // An empty list has no entries, but "ann\t\tbob" gives "ann", "" and "bob", and "\t" gives two
    // empty entries.
    std::vector<std::string_view> out;
    if (list.empty())
        return out;
    while (true) {
        size_t tab = list.find(ACCT_LIST_SEP);
        out.push_back(list.substr(0, tab));
        if (tab == std::string_view::npos)
            return out;
        list.remove_prefix(tab + 1);
    }
}

bool HasMember(std::string_view members, std::string_view user)
{
    for (std::string_view m : SplitList(members))
        if (m == user)
            return true;
    return false;
}

// The inverse of SplitGroupLine: JoinLine("g", "", "ann") produces the same three fields that
// split back out.
std::string JoinLine(std::string_view name, std::string_view password, std::string_view members)
{
    std::string line(name);
    line.push_back(ACCT_FIELD_SEP);
    line.append(password).push_back(ACCT_FIELD_SEP);
    line.append(members);
    return line;
}

int GroupDbPaths(const MuntAcctRoot &r, GroupDb *db, bool fCreateDir)
{
    if (AcctUserDbDir(r.muntservDir, db->dir, kTag) != 0)
        return -1;
    TProc_snprintf(db->path, FIO_PATH_MAX, "%s%s", db->dir, GROUPDB_FILE);
    TProc_snprintf(db->lock, FIO_PATH_MAX, "%s%s", db->path, ACCT_LOCK_SUFFIX);
    if (fCreateDir && !PlatIsDir(db->dir) && FIOMkdirs(db->dir) != 0) {
        ErrMsg("[%s] ERROR: cannot create the user-database directory %s\n", kTag, db->dir);
        return -1;
    }
    return 0;
}

// Reads the database (none yet: no lines) and refuses one the readers
// would refuse, rather than carry its damage on.
int ReadGroupDb(const GroupDb &db, AcctLines *lines)
{
    if (AcctReadLines(db.path, lines, nullptr, kTag) != 0)
        return -1;
    for (size_t i = 0; i < lines->size(); i++) {
        GroupLine g;
        // Applies the same size limit that GroupAdd checks for a new line, so a line accepted here
        // can be written back unchanged.
        if (!SplitGroupLine((*lines)[i], &g) || (*lines)[i].size() + 2 > GROUPDB_LINE_SIZE) {
            ErrMsg("[%s] ERROR: damaged group database %s: line %d\n", kTag, db.path, (int)i + 1);
            return -1;
        }
    }
    return 0;
}

int FindGroup(const AcctLines &lines, std::string_view name)
{
    // The first line with a matching name wins. A later line with the same name is never found or
    // edited.
    for (size_t i = 0; i < lines.size(); i++) {
        GroupLine g;
        if (SplitGroupLine(lines[i], &g) && g.name == name)
            return (int)i;
    }
    return -1;
}

// Runs edit(lines, &changed) on the database under its exclusive lock and
// writes it back when changed. 0 or -1.
template <typename Fn> int EditGroupDb(const MuntAcctRoot &r, Fn edit)
{
    // The order is paths, lock, read, edit and then write. The read comes after the lock is taken,
    // so the edit sees the latest lines and no other editor can write between this read and this
    // write.
    GroupDb db;
    if (GroupDbPaths(r, &db, true) != 0)
        return -1;
    FLockScope lock;
    if (AcctLock(db.lock, FLOCK_EXCLUSIVE, &lock, kTag) != 0)
        return -1;
    AcctLines lines;
    if (ReadGroupDb(db, &lines) != 0)
        return -1;
    bool changed = false;
    if (edit(lines, &changed) != 0)
        return -1;
    // An edit that changed nothing causes no write at all.
    return changed ? AcctWriteLines(db.path, lines, kTag) : 0;
}

// The member list without user; *fEmpty when no name is left.
std::string WithoutMember(std::string_view members, std::string_view user, bool *fEmpty)
{
    // Removes every occurrence of user and keeps the empty entries, but an empty entry does not
    // count as a name. For example, "ann\t\tbob" without bob gives "ann\t" with *fEmpty false, and
    // "\tbob" without bob gives "" with *fEmpty true.
    std::string out;
    bool first = true;
    *fEmpty = true;
    for (std::string_view m : SplitList(members)) {
        if (m == user)
            continue;
        if (!first)
            out.push_back(ACCT_LIST_SEP);
        out.append(m);
        first = false;
        if (!m.empty())
            *fEmpty = false;
    }
    return out;
}

int GroupAdd(const MuntAcctRoot &r, const char *group, const char *user)
{
    bool fAlready = false;
    // A missing group is created with an empty password and user as its only member.
    int rc = EditGroupDb(r, [&](AcctLines &lines, bool *changed) {
        int idx = FindGroup(lines, group);
        std::string line;
        if (idx < 0) {
            line = JoinLine(group, "", user);
        } else {
            GroupLine g;
            // The result is not checked because FindGroup only matches lines that split.
            SplitGroupLine(lines[(size_t)idx], &g);
            if (HasMember(g.members, user)) {
                fAlready = true;
                return 0;
            }
            std::string members(g.members);
            // A tab is added only between names: "" plus joe gives "joe", and "ann" plus joe gives
            // "ann\tjoe".
            if (!members.empty())
                members.push_back(ACCT_LIST_SEP);
            members += user;
            line = JoinLine(g.name, g.password, members);
        }
        // The size is checked before lines is touched, so an oversized result leaves the database
        // unwritten.
        if (line.size() + 2 > GROUPDB_LINE_SIZE) {
            ErrMsg("[%s] ERROR: group %s would not fit a line of %d bytes\n", kTag, group,
                    (int)GROUPDB_LINE_SIZE);
            return -1;
        }
        if (idx < 0)
            lines.push_back(std::move(line));
        else
            lines[(size_t)idx] = std::move(line);
        *changed = true;
        return 0;
    });
    // Any failure inside EditGroupDb has already printed its message, so it only becomes exit code
    // 1.
    if (rc != 0)
        return 1;
    if (fAlready)
        printf("%s is already in group %s\n", user, group);
    else
        printf("added %s to group %s\n", user, group);
    return 0;
}

int GroupRemove(const MuntAcctRoot &r, const char *group, const char *user)
{
    bool fGone = false;
    int rc = EditGroupDb(r, [&](AcctLines &lines, bool *changed) {
        int idx = FindGroup(lines, group);
        GroupLine g;
        // Unlike add, which reports a member already present as success, removing a user who is
        // not a member is an error.
        if (idx < 0 || !SplitGroupLine(lines[(size_t)idx], &g) || !HasMember(g.members, user)) {
            ErrMsg("[%s] ERROR: %s is not in group %s\n", kTag, user, group);
            return -1;
        }
        std::string members = WithoutMember(g.members, user, &fGone);
        // A group with no name left is erased rather than kept with an empty member list.
        if (fGone)
            lines.erase(lines.begin() + idx);
        else
            lines[(size_t)idx] = JoinLine(g.name, g.password, members);
        *changed = true;
        return 0;
    });
    if (rc != 0)
        return 1;
    printf("removed %s from group %s%s\n", user, group, fGone ? " (the group had no other member and is gone)" : "");
    return 0;
}

// Reads the database without a lock: it is only ever replaced whole.
int ReadOnly(const MuntAcctRoot &r, AcctLines *lines)
{
    GroupDb db;
    // Passing false means a read never creates the user-database directory.
    if (GroupDbPaths(r, &db, false) != 0 || ReadGroupDb(db, lines) != 0)
        return -1;
    return 0;
}

int GroupShow(const MuntAcctRoot &r, const char *group)
{
    AcctLines lines;
    if (ReadOnly(r, &lines) != 0)
        return 1;
    int idx = FindGroup(lines, group);
    GroupLine g;
    if (idx < 0 || !SplitGroupLine(lines[(size_t)idx], &g)) {
        ErrMsg("[%s] ERROR: no such group: %s\n", kTag, group);
        return 1;
    }
    // Empty entries of the member list are not printed.
    for (std::string_view m : SplitList(g.members))
        if (!m.empty())
            printf("%.*s\n", (int)m.size(), m.data());
    return 0;
}

int GroupList(const MuntAcctRoot &r)
{
    AcctLines lines;
    if (ReadOnly(r, &lines) != 0)
        return 1;
    for (const std::string &line : lines) {
        GroupLine g;
        // ReadGroupDb has already refused lines that do not split, so this check only guards the
        // printing.
        if (SplitGroupLine(line, &g))
            printf("%.*s\n", (int)g.name.size(), g.name.data());
    }
    return 0;
}

} // namespace

int MuntAcctDropFromGroups(const MuntAcctRoot &r, const char *user, int *nGroups)
{
    *nGroups = 0;
    // Builds a new list. Lines without user are moved into it unchanged. A group that still has
    // other names is rewritten without user, and one left empty is dropped. *nGroups counts both
    // kinds, and *changed stays false when no group held user, so nothing is written.
    return EditGroupDb(r, [&](AcctLines &lines, bool *changed) {
        AcctLines kept;
        for (std::string &line : lines) {
            GroupLine g;
            if (SplitGroupLine(line, &g) && HasMember(g.members, user)) {
                bool fEmpty = false;
                std::string members = WithoutMember(g.members, user, &fEmpty);
                (*nGroups)++;
                *changed = true;
                if (!fEmpty)
                    kept.push_back(JoinLine(g.name, g.password, members));
                continue;
            }
            kept.push_back(std::move(line));
        }
        // Replaces the database lines with the rebuilt list.
        lines.swap(kept);
        return 0;
    });
}

int MuntAcctGroup(const MuntAcctRoot &r, const MuntAcctCmd &cmd)
{
    // ParseCommand's grammar gives show exactly one argument, and add and remove exactly two, so
    // args[0] and args[1] exist where they are read. list needs neither argument, and show checks
    // only the group name.
    if (cmd.verb == "list")
        return GroupList(r);
    const char *group = cmd.args[0].c_str();
    if (AcctCheckGroupName(group, kTag) != 1) {
        ErrMsg("[%s] ERROR: invalid group name: %s\n", kTag, group);
        return 1;
    }
    if (cmd.verb == "show")
        return GroupShow(r, group);
    const char *user = cmd.args[1].c_str();
    if (AcctCheckUserName(user, kTag) != 1) {
        ErrMsg("[%s] ERROR: invalid user name: %s\n", kTag, user);
        return 1;
    }
    // Only add and remove reach this line, and every verb other than add goes to GroupRemove.
    return cmd.verb == "add" ? GroupAdd(r, group, user) : GroupRemove(r, group, user);
}
