// The framework's process-wide record, and the back-end control API:
// requests that change or query the running server go through a command
// file to the control program "muntctl", whose return buffer starts with
// "OK" or "ER".
#include <cstdlib>
#include <cstring>

#include "base/errmsg.h"
#include "base/execmd.h"
#include "base/fileio.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "muntcgi/core.h"

namespace {

// Three minutes, passed to ExecuteCmd_ExtBuf1 with each control request.
const int kControlTimeoutSec = 180;

} // namespace

// The process-wide record. Every file here reads its directories and its login data from it.
MUNTCGISys _sys;

int MUNTCGIApiExec(const char *cmdFile, ExtBuf *retBuf)
{
    if (!cmdFile || !retBuf) {
        ErrMsg("[muntcgi] ERROR: cmdFile or retBuf can't be NULL\n");
        return -1;
    }
    // A missing command file fails without any message.
    if (!FIOExist(cmdFile))
        return -1;
    char cmd[MUNTCGI_PATH_MAX];
    TProc_snprintf(cmd, sizeof cmd, "\"%s%s%s\" \"%s\" \"%s\"", _sys.muntDir, "bin" PATH_SEP_STR, "muntctl",
                   _sys.muntServ, cmdFile);
    ErrMsg("[muntcgi] api cmd '%s'\n", cmd);
    int status = 0;
    // Only a failed run is stamped with the local time. A non-zero exit status below gets a plain
    // message instead.
    if (ExecuteCmd_ExtBuf1(cmd, retBuf, &status, 0, kControlTimeoutSec) != 0) {
        struct tm t;
        PlatLocalTime(PlatTimeNow(), &t);
        ErrMsg("[muntcgi] ERROR: [%04d%02d%02d:%02d%02d%02d] API exec failed: %s\n", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, cmd);
        return -1;
    }
    if (status != 0) {
        ErrMsg("[muntcgi] ERROR: muntctl error: %s\n", cmd);
        return -1;
    }
    return 0;
}

// The first line of the buffer carries the verdict and the rest carries the result. "OK\nall done"
// gives retCode 0 and result "all done". "ER\n12 bad part" cuts the buffer at the first blank
// after the line end, giving retCode 12 and result "bad part". result points into retBuf's own
// data.
int MUNTCGIParseRetBuf(ExtBuf *retBuf, int *retCode, char **result)
{
    if (!retBuf || !retCode || !result) {
        ErrMsg("[muntcgi] ERROR: retBuf, retCode or result can't be NULL\n");
        return -1;
    }
    *retCode = -1;
    char *data = nullptr;
    int len = 0;
    if (ExtBufGetData(retBuf, &data, &len) != 0) {
        ErrMsg("[muntcgi] ERROR: can't get data from retBuf\n");
        return -1;
    }
    // A buffer without any line end is refused, even when it begins with "OK".
    char *lf = strchr(data, '\n');
    if (!lf) {
        ErrMsg("[muntcgi] ERROR: can't get data from retBuf (format error)\n");
        return -1;
    }
    if (strncmp(data, "OK", 2) == 0) {
        *retCode = 0;
        *result = lf + 1;
        // A result made only of blanks is handed back as an empty string.
        if (TProcIsBlank(*result, (int)strlen(*result)))
            **result = '\0';
        return 0;
    }
    if (strncmp(data, "ER", 2) == 0) {
        char *space = strchr(lf + 1, ' ');
        if (!space) {
            ErrMsg("[muntcgi] ERROR: err msg parse failed: %s\n", data);
            return -1;
        }
        *space = '\0';
        *result = space + 1;
        TProcTrim(*result);
        *retCode = (int)strtol(lf + 1, nullptr, 10);
        return 0;
    }
    // Anything other than "OK" or "ER" fails, and result is set to null.
    ErrMsg("[muntcgi] ERROR: invalid retbuf: '%s'\n", data);
    *result = nullptr;
    return -1;
}
