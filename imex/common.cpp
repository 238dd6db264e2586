// What the actions share: the working directory's paths, the command
// line of the import/export tool's export, and the way back to the page.
#include <cstdio>

#include "base/platform.h"
#include "base/textproc.h"
#include "imex/imex.h"
#include "muntcgi/muntcgi.h"

void ImexWorkPath(char *out, const char *name)
{
    TProc_snprintf(out, IMEX_TEXT_MAX, "%s%s" PATH_SEP_STR "%s", _sys.muntDir, "admin" PATH_SEP_STR "imex", name);
}

void ImexExportCommand(char *out, const char *exportFile)
{
    TProc_snprintf(out, IMEX_TEXT_MAX, "\"%s%s\" \"%s%s\" %s %s \"%s\" %s %s %s \"%s\"", _sys.muntDir,
                   "bin" PATH_SEP_STR "imex", _sys.muntDir, "admin" PATH_SEP_STR "imex", " export ", " -d ",
                   _sys.muntDir, " -k ", _sys.login.sessKey, " -f ", exportFile);
}

void ImexRedirectToStatusPage()
{
    char url[IMEX_TEXT_MAX];
    TProc_snprintf(url, sizeof url, "%s%s%s?act=%s", _sys.cgiPrefix, "admin/", "imex.cgi", "get");
    MUNTCGIPrintRedirPage(stdout, 0, url, nullptr, nullptr);
}
