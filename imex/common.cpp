// What the actions share: the working directory's paths and the command
// line of the import/export tool's export.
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

void ImexStatusPageUrl(char *out)
{
    TProc_snprintf(out, IMEX_TEXT_MAX, "%s%s%s?act=%s", _sys.cgiPrefix, "admin/", "imex.cgi", "get");
}
