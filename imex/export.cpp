// The action "export": the import/export tool exports the selected parts of
// the server's settings; the page then returns to the status page.
#include <cstdio>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/execmd.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "imex/imex.h"
#include "muntcgi/muntcgi.h"

namespace {

void TraceCommand(const char *cmd)
{
    DLOG("[ActExport] cmd: %s", cmd);
    ErrMsg("[cgi.imex] DEBUG: cmd is '%s'\n", cmd);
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
    // Kept as is, an "import_backup.txt" name for the export's scratch file:
    // operators know the tool's command line by it.
    TProc_snprintf(name, sizeof name, "%s.%d", IMEX_BACKUP_FILE, PlatGetPid());
    ImexWorkPath(exportFile, name);
    DLOG("[ActExport] exportFile: %s", exportFile);

    char cmd[IMEX_TEXT_MAX];
    ImexExportCommand(cmd, exportFile);
    // Kept as is, the command line told twice, before and after the part
    // options: operators' log filters know both lines.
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
        remove(exportFile);
        // Kept as is, "EXOPRT" included: the message and error-code tables look the name up.
        return IMEX_FAIL({.traceTag = "[ActExport]", .toOperator = true, .errName = "ERR_IMEX_EXOPRT_FAIL"},
                        "ERROR: fail to execute command: %s", cmd);
    }
    if (OutExportPage(exportFile) != 0) {
        remove(exportFile);
        return IMEX_FAIL({.traceTag = "[ActExport]", .toOperator = true}, "ERROR: output export page failed");
    }
    remove(exportFile);
    DLOG("[ActExport] return: SUCCESS");
    return 0;
}
