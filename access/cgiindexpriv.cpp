/*
 * Checks which index databases a user or a set of tab-separated groups may use, by running the
 * general DBPrivChk filter on the privilege directory under the server's install directory.
 */
#include "access/cgiindexdb.h"

#include "access/dbpriv.h"
#include "base/dukdebug.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "muntcgi/core.h"

namespace {

const char *Shown(const char *text) { return text ? text : "(null)"; }

} // namespace

int IdxPrivChk(const char *user, const char *group, const char *dbList, char *result, int resultSize)
{
    DLOG("[IdxPrivChk] user: %s", Shown(user));
    DLOG("[IdxPrivChk] group: %s", Shown(group));
    DLOG("[IdxPrivChk] dbList: %s", Shown(dbList));
    char privDir[MUNTCGI_PATH_MAX];
    // The path is plain concatenation, so muntDir must already end in the separator.
    TProc_snprintf(privDir, sizeof privDir, "%s%s", _sys.muntDir, "muntserv" PATH_SEP_STR "privmgr" PATH_SEP_STR);
    return DBPrivChk(privDir, user, group, dbList, result, resultSize);
}
