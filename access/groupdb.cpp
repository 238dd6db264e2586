#include "access/groupdb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "access/acctfmt.h"
#include "access/acctline.h"
#include "access/userdb.h"
#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/memptr.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/textproc.h"

namespace {

const char *ErrText(int err, char *buf, int size) { return TProcSysErrMsg(err, buf, size); }

bool IsForbiddenGroupByte(unsigned char c) { return strchr("\t\r\n\"'*+/:;<=>?[\\]|", c) != nullptr; }

// 1 when members holds user as a whole entry, between tabs or the list's ends.
bool IsMember(std::string_view members, std::string_view user)
{
    if (user.empty())
        return false;
    while (true) {
        size_t tab = members.find(ACCT_LIST_SEP);
        if (members.substr(0, tab) == user)
            return true;
        if (tab == std::string_view::npos)
            return false;
        members.remove_prefix(tab + 1);
    }
}

// Splits a line into the group name and the member list; the password
// field between them is not used. Further separators belong to the members.
int SplitGroupLine(const char *line, int len, std::string_view *name, std::string_view *members)
{
    std::string_view rest(line, (size_t)len);
    size_t sep = rest.find(ACCT_FIELD_SEP);
    if (sep == std::string_view::npos) {
        ErrMsg("[groupdb] ERROR: group name parse error: (%s)\n", line);
        return -1;
    }
    *name = rest.substr(0, sep);
    rest.remove_prefix(sep + 1);
    sep = rest.find(ACCT_FIELD_SEP);
    if (sep == std::string_view::npos) {
        ErrMsg("[groupdb] ERROR: password parse error: (%s)\n", rest.data());
        return -1;
    }
    *members = rest.substr(sep + 1);
    return 0;
}

// Appends a tab (unless buf is empty) and name. A name that does not fit is
// left out whole: a cut name could be taken for another group.
void AppendName(char *buf, int size, std::string_view name)
{
    size_t used = strlen(buf);
    size_t need = (used > 0 ? 1 : 0) + name.size();
    if (used + need + 1 > (size_t)size)
        return;
    if (used > 0)
        buf[used++] = ACCT_LIST_SEP;
    memcpy(buf + used, name.data(), name.size());
    buf[used + name.size()] = '\0';
}

int CreateLockFile(const char *lockPath)
{
    if (FIOExist(lockPath))
        return 0;
    FILE *f = fopen(lockPath, "wb");
    if (f && fclose(f) == 0)
        return 0;
    char err[256];
    ErrMsg("[groupdb] ERROR: create lock file failed: %s: %s\n", lockPath,
            ErrText(PlatErrno(), err, sizeof err));
    return -1;
}

} // namespace

int GroupDBChkGroupNameRule(const char *name)
{
    if (!name)
        return 0;
    size_t len = strlen(name);
    if (len < 1 || len > GROUPDB_NAME_MAX) {
        ErrMsg("[groupdb] ERROR: group name length error: (%d)\n", (int)len);
        return 0;
    }
    for (size_t i = 0; i < len; i++) {
        if (IsForbiddenGroupByte((unsigned char)name[i])) {
            ErrMsg("[groupdb] ERROR: illegal char in group name: %c\n", name[i]);
            return 0;
        }
    }
    return 1;
}

int GroupDBListOfMember(const char *dir, const char *user, char *buf, int size, int *count)
{
    if (count)
        *count = 0;
    if (!dir || !user || !buf || size <= 0 || !count) {
        ErrMsg("[groupdb] ERROR: NULL param when get list of member\n");
        return -1;
    }
    buf[0] = '\0';
    if (UserMgrChkUserNameRule(user) != 1) {
        ErrMsg("[groupdb] ERROR: invalid member name\n");
        return -1;
    }

    char dbPath[FIO_PATH_MAX];
    char lockPath[FIO_PATH_MAX];
    if (FIOGenFullPath(dir, dbPath) != 0 ||
        strlen(dbPath) + strlen(GROUPDB_FILE) + strlen(ACCT_LOCK_SUFFIX) >= FIO_PATH_MAX) {
        ErrMsg("[groupdb] ERROR: genfullpath failed: '%s'\n", dir);
        return -1;
    }
    TProcStrCat(dbPath, GROUPDB_FILE, FIO_PATH_MAX);
    TProc_snprintf(lockPath, FIO_PATH_MAX, "%s%s", dbPath, ACCT_LOCK_SUFFIX);

    if (CreateLockFile(lockPath) != 0)
        return -1;
    FLockScope lock;
    if (lock.Take(lockPath, FLOCK_SHARED) != 0) {
        // Kept as is, "session lock" for the database's lock: operators' log filters know this line.
        ErrMsg("[groupdb] ERROR: session lock fail during setup\n");
        return -1;
    }
    FIOFilePtr f(fopen(dbPath, "rb"));
    if (!f) {
        char err[256];
        ErrText(PlatErrno(), err, sizeof err);
        lock.Release();
        ErrMsg("[groupdb] ERROR: fopen failed: %s, %s\n", dbPath, err);
        return -1;
    }
    MemPtr<char> line(static_cast<char *>(malloc(GROUPDB_LINE_SIZE)));
    if (!line) {
        // Kept as is, without a line end: operators' log filters know this message.
        ErrMsg("[groupdb] ERROR: malloc line failed. size:%d", (int)GROUPDB_LINE_SIZE);
        return -1;
    }

    const std::string_view who(user);
    int len = 0;
    int rc;
    while ((rc = AcctReadLine(f.get(), line.get(), GROUPDB_LINE_SIZE, &len)) == 1) {
        std::string_view name;
        std::string_view members;
        if (SplitGroupLine(line.get(), len, &name, &members) != 0)
            break;
        if (IsMember(members, who)) {
            AppendName(buf, size, name);
            (*count)++;
        }
    }
    if (rc != 0) {
        ErrMsg("[groupdb] ERROR: parse group data failed\n");
        *count = 0;
        buf[0] = '\0';
        return -1;
    }
    return 0;
}
