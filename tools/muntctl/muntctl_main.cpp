#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/confparse.h"
#include "base/dukdebug.h"
#include "base/fileio.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "sesslib/sesslib.h"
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
    if (!SessionIsLive(cmd, root))
        return CtlAnswerEr(CTL_ERR_SESSION, "session is not valid");
    if (strcmp(reqType, "ImportSys") == 0)
        return CtlImportSys(cmd, root);
    if (strcmp(reqType, "ListDB") == 0)
        return CtlListDb(root);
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
    char root[FIO_PATH_MAX];
    if (ToolRootDir(argv[0], root) != 0) {
        fprintf(stderr, "[muntctl] ERROR: cannot find the server root from %s\n", argv[0]);
        return 1;
    }
    DebugLogOpen(DEBUGLOG_SYSTEM, "muntctl", root);
    if (argc != 3) {
        fprintf(stderr, "usage: muntctl <server> <command file>\n");
        return 1;
    }
    DLOG("[main] server: %s, cmdFile: %s", argv[1], argv[2]);
    ConfParseScope cmd;
    if (ConfParseInitFile(&cmd, argv[2]) != 0) {
        DLOG("[main] ERROR: cannot read command file %s", argv[2]);
        fprintf(stderr, "[muntctl] ERROR: cannot read command file %s\n", argv[2]);
        return 1;
    }
    Dispatch(&cmd, root);
    return 0;
}
