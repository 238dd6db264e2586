// The action "import": store and validate the upload, back the current
// settings up, and hand an "ImportSys" request to the control program.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/execmd.h"
#include "base/extbuf.h"
#include "base/fileio.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/rootlayout.h"
#include "base/textproc.h"
#include "imex/imex.h"
#include "muntcgi/muntcgi.h"

namespace {

struct PartWord {
    const char *word;
    const char *missing;
};

bool OutputNamesParts(const ImexForm *form, const char *output)
{
    const struct {
        int selected;
        PartWord part;
    } parts[] = {
        // Kept as is, "fDocAcc" included: operators' log filters know these traces.
        {form->fDoAcc,
         {kImexPartNames[IMEX_PART_ACCOUNT], "[CheckImportFile] ERROR: fail to find 'Account' when fDocAcc is TRUE"}},
        {form->fDoIdx,
         {kImexPartNames[IMEX_PART_INDEX], "[CheckImportFile] ERROR: fail to find 'Index' when fDoIdx is TRUE"}},
        {form->fDoSys,
         {kImexPartNames[IMEX_PART_SYSTEM], "[CheckImportFile] ERROR: fail to find 'System' when fDoSys is TRUE"}},
    };
    int len = (int)strlen(output);
    for (const auto &p : parts) {
        if (p.selected && !TProcFindStr(output, len, p.part.word)) {
            DLOG("%s", p.part.missing);
            return false;
        }
    }
    return true;
}

void PartList(const ImexForm *form, char *out, int size)
{
    out[0] = '\0';
    const struct {
        int selected;
        const char *word;
    } parts[] = {{form->fDoAcc, kImexPartNames[IMEX_PART_ACCOUNT]},
                 {form->fDoIdx, kImexPartNames[IMEX_PART_INDEX]},
                 {form->fDoSys, kImexPartNames[IMEX_PART_SYSTEM]}};
    for (const auto &p : parts) {
        if (p.selected) {
            if (out[0])
                TProcStrCat(out, ",", size);
            TProcStrCat(out, p.word, size);
        }
        DLOG("[ActImport] partStr: %s", out);
    }
}

// The import's failures that end in the "import failed" page.
const ImexFailure kImportFailed = {.traceTag = "[ActImport]", .toOperator = true, .errName = "ERR_IMEX_IMPORT_FAIL"};

// Runs the control program on the command file and judges its answer.
int SendImportRequest(const char *cmdFile)
{
    ExtBufScope retBuf;
    if (ExtBufInit(&retBuf, 10240, 10240, 0) != 0) {
        remove(cmdFile);
        return IMEX_FAIL(kImportFailed, "ERROR: extbuf init failed when import");
    }
    int rc = MUNTCGIApiExec(cmdFile, &retBuf);
    remove(cmdFile);
    if (rc != 0)
        return IMEX_FAIL(kImportFailed, "ERROR: exec API failed when import");
    int retCode = -1;
    char *result = nullptr;
    if (MUNTCGIParseRetBuf(&retBuf, &retCode, &result) != 0)
        return IMEX_FAIL(kImportFailed, "ERROR: parse retbuf failed when import");
    if (retCode != 0)
        return IMEX_FAIL(kImportFailed, "ERROR: act failed in retbuf:(%d), %s", retCode, result);
    return 0;
}

} // namespace

int CheckImportFile(ImexForm *form)
{
    DLOG("[CheckImportFile] Enter");
    char importFile[IMEX_TEXT_MAX];
    ImexWorkPath(importFile, "import.txt");
    static const char kNoBytes[] = "";
    if (FIOWriteFile(form->upFileData ? form->upFileData : kNoBytes, form->upFileLen, importFile) != 0)
        return IMEX_FAIL({.traceTag = "[CheckImportFile]", .toOperator = true}, "ERROR: fail to dump file: %s", importFile);
    char cmd[IMEX_TEXT_MAX];
    // Kept as is, the blanks inside " validate " and " -f " included: operators
    // know the logged command line so.
    TProc_snprintf(cmd, sizeof cmd, "\"%s%s\" \"%s%s\" %s %s \"%s\"", _sys.muntDir, "bin" PATH_SEP_STR "imex",
                   _sys.muntDir, ROOT_IMEX_DIRNAME, " validate ", " -f ", importFile);
    DLOG("[CheckImportFile] cmd: %s", cmd);
    ErrMsg("[cgi.imex] DEBUG: cmd is '%s'\n", cmd);
    char output[1024];
    int status = 0;
    if (ExecuteCmd_Mem(cmd, output, sizeof output, &status) != 0) {
        remove(importFile);
        return IMEX_FAIL({.toOperator = true}, "ERROR: fail to execute command: %s", cmd);
    }
    if (!OutputNamesParts(form, output))
        return -1;
    DLOG("[CheckImportFile] return: SUCCESS");
    return 0;
}

int GenImportCmdFile(const char *cmdFile, const char *imexDir, const char *partStr, const char *importFile)
{
    DLOG("[GenImportCmdFile] cmdFile: %s", cmdFile);
    char err[256];
    FILE *f = fopen(cmdFile, "w");
    if (!f) {
        TProcSysErrMsg(errno, err, sizeof err);
        return IMEX_FAIL({.traceTag = "[GenImportCmdFile]", .toOperator = true}, "ERROR: open cmd file '%s' error: %s",
                        cmdFile, err);
    }
    fprintf(f, "SessKey %s\n", _sys.login.sessKey);
    fprintf(f, "ReqType ImportSys\n");
    fprintf(f, "ImexDir %s\n", imexDir);
    fprintf(f, "RootDir %s\n", _sys.muntDir);
    fprintf(f, "ImportFile %s\n", importFile);
    fprintf(f, "Part %s\n", partStr);
    // A command file cut short by a full disk must not reach the control program.
    bool written = !ferror(f);
    if (fclose(f) != 0 || !written) {
        TProcSysErrMsg(errno, err, sizeof err);
        remove(cmdFile);
        return IMEX_FAIL({.traceTag = "[GenImportCmdFile]", .toOperator = true}, "ERROR: write cmd file '%s' error: %s",
                        cmdFile, err);
    }
    DLOG("[GenImportCmdFile] return: SUCCESS");
    return 0;
}

int OutImportPage()
{
    DLOG("[OutImportPage] Enter");
    ImexRedirectToStatusPage();
    DLOG("[OutImportPage] return: SUCCESS");
    return 0;
}

int ActImport(ImexForm *form)
{
    DLOG("[ActImport] Enter");
    // Every import stores its upload as the same "import.txt": another
    // request must not rewrite it before the tool has validated it and the
    // control program has read it whole.
    char lockPath[IMEX_TEXT_MAX];
    TProc_snprintf(lockPath, sizeof lockPath, "%s%s", _sys.muntDir, ROOT_IMPORT_LOCK);
    if (!FIOExist(lockPath))
        FIOWriteSynced(lockPath, "", 0, 0600);
    FLockScope uploadLock;
    if (uploadLock.Take(lockPath, FLOCK_EXCLUSIVE) != 0)
        return IMEX_FAIL(kImportFailed, "ERROR: cannot lock %s", lockPath);
    if (CheckImportFile(form) != 0)
        return IMEX_FAIL({.traceTag = "[ActImport]", .toOperator = true, .errName = "ERR_IMEX_IMPORT_FORMAT"},
                        "ERROR: import file format error");
    char backupFile[IMEX_TEXT_MAX], cmdFile[IMEX_TEXT_MAX], cmd[IMEX_TEXT_MAX];
    ImexWorkPath(backupFile, IMEX_BACKUP_FILE);
    // Kept as is, "exportFile" for the backup: operators' log filters know this trace.
    DLOG("[ActImport] exportFile: %s", backupFile);
    TProc_snprintf(cmdFile, sizeof cmdFile, "%s%s" PATH_SEP_STR "cmd.txt.%d", _sys.muntDir, ROOT_IMEX_DIRNAME,
                   PlatGetPid());
    DLOG("[ActImport] cmdFile: %s", cmdFile);
    ImexExportCommand(cmd, backupFile);
    DLOG("[ActImport] cmd: %s", cmd);

    int status = 0;
    if (ExecuteCmd(cmd, &status, 0) != 0) {
        remove(backupFile);
        IMEX_FAIL({.traceTag = "[ActImport]", .toOperator = true}, "ERROR: fail to execute command: %s", cmd);
        return IMEX_FAIL(kImportFailed, "ERROR: backup export failed: %d", -1);
    }
    // Without a backup the settings before the import could not be had
    // back: the import does not go on.
    if (status != 0)
        return IMEX_FAIL(kImportFailed, "ERROR: backup export failed: %d", status);

    char importFile[IMEX_TEXT_MAX], imexDir[IMEX_TEXT_MAX], partStr[IMEX_TEXT_MAX];
    ImexWorkPath(importFile, "import.txt");
    DLOG("[ActImport] importFile: %s", importFile);
    TProc_snprintf(imexDir, sizeof imexDir, "%s%s", _sys.muntDir, ROOT_IMEX_DIRNAME);
    DLOG("[ActImport] imexDir: %s", imexDir);
    PartList(form, partStr, sizeof partStr);

    if (GenImportCmdFile(cmdFile, imexDir, partStr, importFile) != 0)
        return IMEX_FAIL(kImportFailed, "ERROR: fail to gen cmd file");
    if (SendImportRequest(cmdFile) != 0)
        return -1;
    if (OutImportPage() != 0)
        return IMEX_FAIL({.traceTag = "[ActImport]", .toOperator = true}, "ERROR: output import page failed");
    DLOG("[ActImport] return: SUCCESS");
    return 0;
}
