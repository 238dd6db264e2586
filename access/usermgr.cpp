/*
 * Lists the groups of a user. It checks the name, has the group database write the user's groups
 * joined by tabs into a 256000-byte buffer, then copies them into a malloc'ed array of fixed
 * 256-byte slots that the caller frees. The database's count sizes the array, while the names
 * actually present in the buffer decide how many slots are filled.
 */
#include "access/usermgr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "access/groupdb.h"
#include "access/userdb.h"
#include "base/dukdebug.h"
#include "base/memptr.h"
#include "base/errmsg.h"
#include "base/platform.h"
#include "base/textproc.h"

namespace {

using CharPtr = MemPtr<char>;

const char *Str(const char *s) { return s ? s : "(null)"; }

// Writes the system error text and returns -1, so callers can return its result directly.
int AllocFailed()
{
    char err[256];
    TProcSysErrMsg(PlatErrno(), err, sizeof err);
    // Kept as is, without "ERROR:": operators' log filters know this line.
    ErrMsg("[usermgr] fail to allocate memory: %s\n", err);
    DLOG("ERROR: fail to allocate memory: %s", err);
    return -1;
}

} // namespace

int UserMgrListUserGroup(const char *workDir, const char *user, char **groups, int *count)
{
    DLOG("[UserMgrListUserGroup] Enter");
    DLOG("[UserMgrListUserGroup] workDir: %s", Str(workDir));
    DLOG("[UserMgrListUserGroup] user: %s", Str(user));
    // Outputs are cleared before any other check, so every later failure leaves *groups null and
    // *count 0.
    if (!groups || !count)
        return -1;
    *groups = nullptr;
    *count = 0;
    DLOG("start chkusername");
    if (UserMgrChkUserNameRule(user) != 1) {
        DLOG("ERROR: UserMgrChkUserNameRule fail");
        return -1;
    }
    DLOG("start GroupDBListOfMember()");
    CharPtr list(static_cast<char *>(malloc(USERMGR_GROUPLIST_SIZE)));
    if (!list)
        return AllocFailed();
    int found = 0;
    if (GroupDBListOfMember(workDir, user, list.get(), USERMGR_GROUPLIST_SIZE, &found) != 0) {
        DLOG("ERROR: GroupDBListOfMember fail");
        return -1;
    }
    DLOG("start get group");
    CharPtr slots;
    int n = 0;
    // With no groups found, nothing is allocated and the call succeeds with a null array.
    if (found > 0) {
        slots.reset(static_cast<char *>(malloc((size_t)found * USERMGR_GROUP_SLOT)));
        if (!slots)
            return AllocFailed();
        // Counts the names in the list, not the groups found: names that did
        // not fit the list have no slot to fill.
        TProcTok tok;
        TProcTokInit(&tok, list.get(), (int)strlen(list.get()), "\t", 1);
        const char *name = nullptr;
        int len = 0;
        // n < found keeps writes inside the slots allocated.
        while (n < found && TProcTokNext(&tok, &name, &len) == 0)
            TProcCopyN(slots.get() + (size_t)n++ * USERMGR_GROUP_SLOT, name, len, USERMGR_GROUP_SLOT);
    }
    // When no name was read, slots is freed on return and the outputs stay null and 0.
    if (n > 0) {
        *groups = slots.release();
        *count = n;
    }
    DLOG("[UserMgrListUserGroup] Return SUCCESS");
    return 0;
}
