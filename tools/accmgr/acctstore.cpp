/*
 * Keeps the account files as lists of lines: reading splits a file at LF and drops a trailing CR,
 * and writing joins the lines with LF and puts the file in place through a temporary file renamed
 * over it. Parsers turn a users-file line into name, level and description, and a directory-groups
 * line into a user and its group list. The Find functions scan every line, fail on the first
 * damaged one and keep the first match. Other helpers check names, take lock files, locate the
 * user database, read a user's groups and create profile directories.
 */
#include "tools/accmgr/acctstore.h"

#include <cstdio>
#include <cstring>

#include "access/groupdb.h"
#include "access/userdb.h"
#include "base/confparse.h"
#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/flock.h"
#include "base/textproc.h"
#include "tools/imex/toolio.h"

namespace {

// Reads the current system error code, so it must run before any call that could change that code.
const char *ErrText(char *buf, int size) { return TProcSysErrMsg(PlatErrno(), buf, size); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// ASCII control bytes; bytes above 0x7F pass, so UTF-8 texts do.
bool HasControl(std::string_view text)
{
    // Going through unsigned char makes bytes above 0x7F compare as 128 to 255 instead of negative
    // values, so they are not taken for control bytes.
    for (unsigned char c : text)
        if (c < 32 || c == 0x7F)
            return true;
    return false;
}

// A line starting with '#', or holding only spaces and tabs (or nothing), is skipped: "  \t" is
// skipped, but " #x" is not, since the '#' must come first.
bool IsSkipped(std::string_view line)
{
    if (!line.empty() && line[0] == '#')
        return true;
    for (char c : line)
        if (!IsBlank(c))
            return false;
    return true;
}

} // namespace

int AcctReadLines(const char *path, AcctLines *lines, int *fExists, const char *tag)
{
    lines->clear();
    if (fExists)
        *fExists = 0;
    std::string text;
    if (ToolFileRead(path, &text) != 0) {
        // A missing file counts as an empty one: 0 with no lines and *fExists left at 0, so only
        // fExists tells it apart from an existing empty file.
        if (PlatIsNoEntError(PlatErrno()))
            return 0;
        char err[256];
        ErrMsg("[%s] ERROR: cannot read %s: %s\n", tag, path, ErrText(err, sizeof err));
        return -1;
    }
    if (fExists)
        *fExists = 1;
    std::string_view rest(text);
    // Each LF ends a line and the text after the last LF becomes a final line, so "a\r\nb" gives
    // "a","b", "a\n" gives just "a", and "a\n\nb" keeps the empty middle line.
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines->emplace_back(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return 0;
}

int AcctWriteFile(const char *path, std::string_view data, const char *tag)
{
    char tmp[FIO_PATH_MAX], err[256];
    // The replacement keeps the mode of the file it replaces; when that mode cannot be read (for
    // example, the file does not exist yet), it gets 0600.
    int perm = PlatFileMode(path);
    if (perm < 0)
        perm = 0600;
    if (FIOTempName(path, tmp) != 0) {
        ErrMsg("[%s] ERROR: path too long: %s\n", tag, path);
        return -1;
    }
    // The temporary file gets its bits before the rename: the umask may
    // have taken some away.
    if (FIOWriteSynced(tmp, data.data(), data.size(), perm) != 0 || PlatChmod(tmp, perm) != 0 ||
        PlatRename(tmp, path) != 0) {
        // The error text is taken before PlatUnlink, which could overwrite the error code; the
        // temporary file is removed after any of the three failing steps.
        ErrText(err, sizeof err);
        PlatUnlink(tmp);
        ErrMsg("[%s] ERROR: cannot write %s: %s\n", tag, path, err);
        return -1;
    }
    return 0;
}

int AcctWriteLines(const char *path, const AcctLines &lines, const char *tag)
{
    std::string text;
    // Every line, the last one included, gets an LF, so AcctReadLines gives the same list back for
    // lines holding no LF or trailing CR.
    for (const std::string &line : lines)
        text.append(line).push_back('\n');
    return AcctWriteFile(path, text, tag);
}

int AcctLock(const char *lockPath, int mode, FLockScope *lock, const char *tag)
{
    char err[256];
    if (!PlatExists(lockPath)) {
        // If another process creates the lock file between the check and this call, the exists
        // error is accepted and the lock is taken on that file.
        int fd = PlatCreateExclusive(lockPath, 0600);
        if (fd >= 0) {
            PlatClose(fd);
        } else if (!PlatIsExistError(PlatErrno())) {
            ErrMsg("[%s] ERROR: cannot create lock file %s: %s\n", tag, lockPath, ErrText(err, sizeof err));
            return -1;
        }
    }
    if (lock->Take(lockPath, mode) != 0) {
        ErrMsg("[%s] ERROR: cannot lock %s\n", tag, lockPath);
        return -1;
    }
    return 0;
}

int AcctCheckUserName(const char *name, const char *tag)
{
    // A name failing the user-database rule returns 0 with no message of its own. "." and ".." are
    // refused below because AcctMakeProfileDir appends the name as a path component.
    if (!name || UserMgrChkUserNameRule(name) != 1)
        return 0;
    if (HasControl(name)) {
        ErrMsg("[%s] ERROR: control byte in user name\n", tag);
        return 0;
    }
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        ErrMsg("[%s] ERROR: user name may not be '%s'\n", tag, name);
        return 0;
    }
    return 1;
}

int AcctCheckGroupName(const char *name, const char *tag)
{
    if (!name || GroupDBChkGroupNameRule(name) != 1)
        return 0;
    if (HasControl(name)) {
        ErrMsg("[%s] ERROR: control byte in group name\n", tag);
        return 0;
    }
    return 1;
}

int AcctCheckUserDescp(const char *descp, const char *tag)
{
    // descp must not be null. A leading blank is refused because the line parser skips the blanks
    // before the description, so that blank would be lost on reading back.
    size_t len = strlen(descp);
    if (len > ACCT_DESCP_MAX) {
        ErrMsg("[%s] ERROR: description longer than %d bytes: %d\n", tag, (int)ACCT_DESCP_MAX, (int)len);
        return 0;
    }
    if (HasControl(descp)) {
        ErrMsg("[%s] ERROR: control byte in description\n", tag);
        return 0;
    }
    if (len > 0 && descp[0] == ' ') {
        ErrMsg("[%s] ERROR: description may not start with a blank\n", tag);
        return 0;
    }
    return 1;
}

int AcctIsLevel(std::string_view word)
{
    auto same = [&](const char *w) {
        // Comparing lengths first keeps a prefix such as "adm" from matching; the comparison
        // ignores case, and the parser keeps the word as written.
        return word.size() == strlen(w) && TProcStrNCaseCmp(word.data(), w, (int)word.size()) == 0;
    };
    return same(ACCT_LEVEL_ADMIN) || same(ACCT_LEVEL_USER) ? 1 : 0;
}

int AcctUserLineParse(std::string_view line, AcctUser *out)
{
    // Fields are separated by runs of spaces and tabs: "bob  USER  Sales team" gives "bob", "USER"
    // and "Sales team". Trailing blanks stay in the description. Returns 0 for a skipped line, -1
    // for a bad level or name, and 1 otherwise.
    if (IsSkipped(line))
        return 0;
    size_t nameEnd = 0;
    while (nameEnd < line.size() && !IsBlank(line[nameEnd]))
        nameEnd++;
    size_t levelBeg = nameEnd;
    while (levelBeg < line.size() && IsBlank(line[levelBeg]))
        levelBeg++;
    size_t levelEnd = levelBeg;
    while (levelEnd < line.size() && !IsBlank(line[levelEnd]))
        levelEnd++;
    size_t descpBeg = levelEnd;
    while (descpBeg < line.size() && IsBlank(line[descpBeg]))
        descpBeg++;
    std::string name(line.substr(0, nameEnd));
    std::string_view level = line.substr(levelBeg, levelEnd - levelBeg);
    if (!AcctIsLevel(level) || AcctCheckUserName(name.c_str(), "acct") != 1)
        return -1;
    out->name = std::move(name);
    out->level.assign(level);
    out->descp.assign(line.substr(descpBeg));
    return 1;
}

std::string AcctUserLineFormat(const AcctUser &u)
{
    // Single spaces, and no description part when it is empty, so the line parses back to the same
    // record.
    std::string line = u.name + " " + u.level;
    if (!u.descp.empty())
        line += " " + u.descp;
    return line;
}

int AcctUsersFind(const AcctLines &lines, std::string_view name, AcctUser *out, int *badLine)
{
    *badLine = 0;
    int found = -1;
    // A damaged line anywhere, even after the match, fails the whole search with its 1-based
    // number in *badLine; *out changes only on a match.
    for (size_t i = 0; i < lines.size(); i++) {
        AcctUser u;
        int rc = AcctUserLineParse(lines[i], &u);
        if (rc < 0) {
            *badLine = (int)i + 1;
            return -1;
        }
        if (rc == 1 && found < 0 && u.name == name) {
            found = (int)i;
            *out = std::move(u);
        }
    }
    return found;
}

int AcctDirGroupsLineParse(std::string_view line, std::string_view *name, std::string_view *groups)
{
    if (IsSkipped(line))
        return 0;
    // The user ends at the first ACCT_LIST_SEP and the rest is a list using the same separator.
    // Empty items, as from doubled separators, pass. Both results are views into line, so line
    // must outlive them.
    size_t tab = line.find(ACCT_LIST_SEP);
    std::string user(line.substr(0, tab));
    std::string_view rest = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
    if (AcctCheckUserName(user.c_str(), "acct") != 1)
        return -1;
    for (std::string_view list = rest; !list.empty();) {
        size_t next = list.find(ACCT_LIST_SEP);
        std::string group(list.substr(0, next));
        if (!group.empty() && AcctCheckGroupName(group.c_str(), "acct") != 1)
            return -1;
        list = next == std::string_view::npos ? std::string_view() : list.substr(next + 1);
    }
    *name = line.substr(0, tab);
    *groups = rest;
    return 1;
}

int AcctDirGroupsFind(const AcctLines &lines, std::string_view name, std::string_view *groups, int *badLine)
{
    *badLine = 0;
    int found = -1;
    // Same rule as AcctUsersFind. On no match *groups is left as the caller set it.
    for (size_t i = 0; i < lines.size(); i++) {
        std::string_view user, list;
        int rc = AcctDirGroupsLineParse(lines[i], &user, &list);
        if (rc < 0) {
            *badLine = (int)i + 1;
            return -1;
        }
        if (rc == 1 && found < 0 && user == name) {
            found = (int)i;
            *groups = list;
        }
    }
    return found;
}

std::string AcctJoinNames(std::string_view list, size_t max, int *fCut)
{
    std::string out;
    *fCut = 0;
    // Names that would push the length past max are skipped, but later shorter ones are still
    // tried: with max 5, "ab", "cdef" and "g" give "ab", then "cdef" needs 5 more and is cut, then
    // "g" needs 2, giving "ab<sep>g" and *fCut 1.
    while (!list.empty()) {
        size_t next = list.find(ACCT_LIST_SEP);
        std::string_view name = list.substr(0, next);
        if (!name.empty()) {
            size_t need = (out.empty() ? 0 : 1) + name.size();
            if (out.size() + need > max) {
                *fCut = 1;
            } else {
                if (!out.empty())
                    out.push_back(ACCT_LIST_SEP);
                out.append(name);
            }
        }
        list = next == std::string_view::npos ? std::string_view() : list.substr(next + 1);
    }
    return out;
}

int AcctUserDbDir(const char *muntservDir, char *out, const char *tag)
{
    char setup[FIO_PATH_MAX];
    TProc_snprintf(setup, sizeof setup, "%s%s%s", muntservDir, ACCT_PRIVMGR_DIR, PRIV_SETUP_FILE);
    const char *dir = nullptr;
    ConfParseScope conf;
    if (PlatExists(setup)) {
        if (ConfParseInitFile(&conf, setup) != 0) {
            ErrMsg("[%s] ERROR: cannot read %s\n", tag, setup);
            return -1;
        }
        // An empty value counts as absent, so the default directory under muntservDir is used. dir
        // points into conf and is copied below while conf is still alive.
        if (ConfParseFind(&conf, ACCT_USERDB_KEY, &dir) == 0 && !*dir)
            dir = nullptr;
    }
    int n = dir ? TProc_snprintf(out, FIO_PATH_MAX, "%s", dir)
                : TProc_snprintf(out, FIO_PATH_MAX, "%s%s", muntservDir, ACCT_ACCMGR_DIR);
    // Leaves room for the separator FIOAddBackslash appends and for the group-database file name
    // with the lock suffix that callers append later.
    if (n < 0 || n >= FIO_PATH_MAX - 1 - (int)strlen(GROUPDB_FILE ACCT_LOCK_SUFFIX)) {
        ErrMsg("[%s] ERROR: user-database directory path too long\n", tag);
        return -1;
    }
    FIOAddBackslash(out);
    return 0;
}

void AcctDataDir(const char *muntservDir, char *out)
{
    char marker[FIO_PATH_MAX];
    TProc_snprintf(marker, sizeof marker, "%s%s", muntservDir, ACCT_LDAP_MARKER);
    // The LDAP data directory is chosen only when the marker file exists under muntservDir; the
    // length is not checked here.
    TProc_snprintf(out, FIO_PATH_MAX, "%s%s", muntservDir,
                   PlatExists(marker) ? ACCT_ACCMGR_LDAP_DIR : ACCT_ACCMGR_DIR);
}

int AcctUserGroups(const char *muntservDir, const char *user, std::string *groups, const char *tag)
{
    char userDbDir[FIO_PATH_MAX], dbPath[FIO_PATH_MAX];
    groups->clear();
    if (AcctUserDbDir(muntservDir, userDbDir, tag) != 0)
        return -1;
    TProc_snprintf(dbPath, sizeof dbPath, "%s%s", userDbDir, GROUPDB_FILE);
    // A missing group database means no groups, not a failure.
    if (!PlatExists(dbPath))
        return 0;
    // The reader leaves out a name that does not fit whole.
    std::string buf(ACCT_GROUPS_MAX + 1, '\0');
    int count = 0;
    if (GroupDBListOfMember(userDbDir, user, buf.data(), (int)buf.size(), &count) != 0) {
        ErrMsg("[%s] ERROR: cannot read the groups of %s from %s\n", tag, user, dbPath);
        return -1;
    }
    // The buffer has one byte past ACCT_GROUPS_MAX for the terminator, and assigning from c_str
    // stops at the first NUL.
    groups->assign(buf.c_str());
    return 0;
}

int AcctMakeProfileDir(const char *dataDir, const char *name, const char *tag)
{
    char dir[FIO_PATH_MAX];
    int n = TProc_snprintf(dir, sizeof dir, "%s%s%s%s", dataDir, ACCT_PROFILE_DIR, name, PATH_SEP_STR);
    if (n < 0 || n >= (int)sizeof dir - 1) {
        ErrMsg("[%s] ERROR: profile directory path too long: %s\n", tag, name);
        return -1;
    }
    if (PlatIsDir(dir))
        return 0;
    // A failed FIOMkdirs is accepted when the directory now exists, for example when another login
    // created it in the meantime.
    if (FIOMkdirs(dir) != 0 && !PlatIsDir(dir)) {
        ErrMsg("[%s] ERROR: cannot create profile directory %s\n", tag, dir);
        return -1;
    }
    return 0;
}
