// The action "export": the import/export tool exports the selected parts of
// the server's settings; the page then returns to the status page.
#include <cstdio>

#include "base/dukdebug.h"
#include "base/execmd.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "imex/imex.h"
#include "muntcgi/muntcgi.h"

namespace {

void TraceCommand(const char *cmd)
{
    DLOG("[ActExport] cmd: %s", cmd);
    fprintf(stderr, "[cgi.imex] DEBUG: cmd is '%s'\n", cmd);
}

} // namespace

int OutExportPage(const char *exportFile)
{
    DLOG("[OutExportPage] exportFile: %s", exportFile);
    ImexRedirectToStatusPage();
    DLOG("[OutExportPage] return: SUCCESS");
    return 0;
}

int ActExport(ImexForm *form)
{
    DLOG("[ActExport] Enter");
    char name[IMEX_TEXT_MAX], exportFile[IMEX_TEXT_MAX];
    TProc_snprintf(name, sizeof name, "%s.%d", "import_backup.txt", PlatGetPid());
    ImexWorkPath(exportFile, name);
    DLOG("[ActExport] exportFile: %s", exportFile);

    char cmd[IMEX_TEXT_MAX];
    ImexExportCommand(cmd, exportFile);
    TraceCommand(cmd);
    if (form->fDoAcc)
        TProcStrCat(cmd, " -p Account", sizeof cmd);
    if (form->fDoIdx)
        TProcStrCat(cmd, " -p Index", sizeof cmd);
    if (form->fDoSys)
        TProcStrCat(cmd, " -p System", sizeof cmd);
    TraceCommand(cmd);

    int status = 0;
    if (ExecuteCmd(cmd, &status, 0) != 0) {
        DLOG("[ActExport] ERROR: fail to execute command: %s", cmd);
        fprintf(stderr, "[cgi.imex] ERROR: fail to execute command: %s\n", cmd);
        remove(exportFile);
        MUNTCGIPrintErr(stdout, 4, nullptr, nullptr, "ERR_IMEX_EXOPRT_FAIL");
        return -1;
    }
    if (OutExportPage(exportFile) != 0) {
        DLOG("[ActExport] ERROR: output export page failed");
        fprintf(stderr, "[cgi.imex] ERROR: output export page failed\n");
        remove(exportFile);
        return -1;
    }
    remove(exportFile);
    DLOG("[ActExport] return: SUCCESS");
    return 0;
}
