#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/confparse.h"
#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "sesslib/sesslib.h"
#include "tools/imex/restore.h"
#include "tools/imex/toolio.h"
#include "tools/muntctl/muntctl.h"

namespace {

// A request is refused unless its session is live; the check must not
// count as activity of the user, so it does not touch the session.
bool SessionIsLive(ConfParse *cmd, const char *root)
{
    const char *key = nullptr;
    if (ConfParseFind(cmd, "SessKey", &key) != 0)
        return false;
    char sessDir[FIO_PATH_MAX];
    TProc_snprintf(sessDir, sizeof sessDir, "%s%s", root, "muntserv" PATH_SEP_STR "sessmgr" PATH_SEP_STR);
    return SessChk(sessDir, key, 0, nullptr, nullptr) == 0;
}

int Dispatch(ConfParse *cmd, const char *root)
{
    const char *reqType = nullptr;
    if (ConfParseFind(cmd, "ReqType", &reqType) != 0)
        return CtlAnswerEr(CTL_ERR_REQUEST, "missing ReqType");
    DLOG("[main] ReqType: %s", reqType);
    // Listing changes nothing: it needs no session. A request that changes
    // the server does.
    if (strcmp(reqType, "ListDB") == 0)
        return CtlListDb(root);
    if (!SessionIsLive(cmd, root))
        return CtlAnswerEr(CTL_ERR_SESSION, "session is not valid");
    if (strcmp(reqType, "ImportSys") == 0)
        return CtlImportSys(cmd, root);
    return CtlAnswerEr(CTL_ERR_UNKNOWN, "unknown request '%s'", reqType);
}

} // namespace

int CtlAnswerOk(const char *result, size_t len)
{
    fputs("OK\n", stdout);
    if (len)
        fwrite(result, 1, len, stdout);
    DLOG("[Answer] OK, %d bytes", (int)len);
    return 0;
}

int CtlAnswerEr(int code, const char *fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    TProc_vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    printf("ER\n%d %s\n", code, msg);
    DLOG("[Answer] ER %d %s", code, msg);
    return 0;
}

int main(int argc, char **argv)
{
    PlatProcessInit();
    char root[FIO_PATH_MAX];
    if (ToolRootDir(argv[0], root) != 0) {
        ErrMsg("[muntctl] ERROR: cannot find the server root from %s\n", argv[0]);
        return 1;
    }
    DebugLogOpen(DEBUGLOG_SYSTEM, "muntctl", root);
    if (argc != 3) {
        ErrMsg("usage: muntctl <server> <command file>\n");
        return 1;
    }
    DLOG("[main] server: %s, cmdFile: %s", argv[1], argv[2]);
    // What a dead import or export left is settled by the next run that
    // finds the lock free; a run never waits for it here.
    if (SettingsRecoverIfIdle(root, SettingsRecords(root)) != 0)
        ErrMsg("[muntctl] WARN: an unfinished import cannot be settled\n");
    ConfParseScope cmd;
    if (ConfParseInitFile(&cmd, argv[2]) != 0) {
        DLOG("[main] ERROR: cannot read command file %s", argv[2]);
        ErrMsg("[muntctl] ERROR: cannot read command file %s\n", argv[2]);
        return 1;
    }
    Dispatch(&cmd, root);
    return 0;
}
