// What the actions share: the working directory's paths, the command
// line of the import/export tool's export, the way back to the page, and
// the way a failure is told.
#include <cstdarg>
#include <cstdio>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/platform.h"
#include "base/rootlayout.h"
#include "base/textproc.h"
#include "imex/imex.h"
#include "muntcgi/muntcgi.h"

void ImexWorkPath(char *out, const char *name)
{
    TProc_snprintf(out, IMEX_TEXT_MAX, "%s%s" PATH_SEP_STR "%s", _sys.muntDir, ROOT_IMEX_DIRNAME, name);
}

void ImexExportCommand(char *out, const char *exportFile)
{
    // Kept as is, the blanks inside " export ", " -d ", " -k " and " -f "
    // included: operators know the logged command line so.
    TProc_snprintf(out, IMEX_TEXT_MAX, "\"%s%s\" \"%s%s\" %s %s \"%s\" %s %s %s \"%s\"", _sys.muntDir,
                   "bin" PATH_SEP_STR "imex", _sys.muntDir, ROOT_IMEX_DIRNAME, " export ", " -d ",
                   _sys.muntDir, " -k ", _sys.login.sessKey, " -f ", exportFile);
}

void ImexRedirectToStatusPage()
{
    char url[IMEX_TEXT_MAX];
    TProc_snprintf(url, sizeof url, "%s%s%s?act=%s", _sys.cgiPrefix, "admin/", "imex.cgi", "get");
    MUNTCGIPrintRedirPage(stdout, 0, url, nullptr, nullptr);
}

int ImexFail(const char *srcPath, int line, const ImexFailure &f, const char *fmt, ...)
{
    char text[4 * IMEX_TEXT_MAX];
    va_list ap;
    va_start(ap, fmt);
    TProc_vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (f.traceTag && DebugLogOn())
        DebugLogWrite(srcPath, line, "%s %s", f.traceTag, text);
    if (f.toOperator)
        ErrMsg("[cgi.imex] %s\n", text);
    if (f.sysErr)
        MUNTCGIPrintSysErr(stdout, f.sysErr);
    else if (f.errName && f.errArg)
        MUNTCGIPrintErr(stdout, f.delay, nullptr, nullptr, f.errName, f.errArg);
    else if (f.errName)
        MUNTCGIPrintErr(stdout, f.delay, nullptr, nullptr, f.errName);
    return -1;
}
