// "ImportSys": restore parts of the settings from an import file. The
// request is checked and the file read here, before the answer, so that a
// later upload over the import file cannot change a running import; the
// restore itself runs in a detached process that ends the progress file.
#include <cstring>
#include <string>

#include "base/dukdebug.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "tools/imex/parts.h"
#include "tools/imex/restore.h"
#include "tools/imex/setfile.h"
#include "tools/imex/toolio.h"
#include "tools/muntctl/muntctl.h"

namespace {

struct ImportReq {
    const char *imexDir;
    const char *rootDir;
    const char *importFile;
    const char *partList;
    int partMask;
    std::string progressPath;
};

int ReadRequest(ConfParse *cmd, const char *root, ImportReq *req, const char **why)
{
    struct {
        const char *key;
        const char **value;
    } keys[] = {{"ImexDir", &req->imexDir}, {"RootDir", &req->rootDir}, {"ImportFile", &req->importFile},
                {"Part", &req->partList}};
    for (auto &k : keys) {
        if (ConfParseFind(cmd, k.key, k.value) != 0) {
            *why = k.key;
            return -1;
        }
    }
    char canonRoot[FIO_PATH_MAX];
    if (ToolCanonDir(req->rootDir, canonRoot) != 0 || strcmp(canonRoot, root) != 0) {
        *why = "RootDir"; // settings of another installation are not this program's to change
        return -1;
    }
    if (!PlatIsDir(req->imexDir)) {
        *why = "ImexDir";
        return -1;
    }
    if (SettingsPartMask(req->partList, &req->partMask) != 0) {
        *why = "Part";
        return -1;
    }
    req->progressPath = std::string(req->imexDir);
    if (req->progressPath.back() != PATH_SEP)
        req->progressPath += PATH_SEP;
    req->progressPath += "import_progress.desc";
    return 0;
}

int WriteProgress(const ImportReq &req, int done, int ok)
{
    ToolPgrs p;
    ToolPgrsSet(&p, req.partMask, done, ok);
    if (ToolPgrsWrite(req.progressPath.c_str(), &p) == 0)
        return 0;
    char err[256];
    TProcSysErrMsg(PlatErrno(), err, sizeof err);
    DLOG("[ImportSys] ERROR: cannot write progress %s: %s", req.progressPath.c_str(), err);
    fprintf(stderr, "[muntctl] ERROR: cannot write progress %s: %s\n", req.progressPath.c_str(), err);
    return -1;
}

// The whole file is checked, and every selected part must be in it, before
// the first setting is touched. One import at a time: the lock is taken
// first, and no export reads the settings while they are replaced.
bool Restore(const char *root, const ImportReq &req, SettingsFile *file)
{
    if (req.partMask == 0)
        return true;
    FLockScope lock;
    if (ToolLockSettings(root, FLOCK_EXCLUSIVE, &lock) != 0)
        return false;
    std::string why;
    if (SettingsFileParse(file, &why) != 0) {
        DLOG("[ImportSys] ERROR: damaged import file %s: %s", req.importFile, why.c_str());
        return false;
    }
    for (int part = 0; part < SETTINGS_NPARTS; part++) {
        if ((req.partMask & (1 << part)) && !(file->partMask & (1 << part))) {
            DLOG("[ImportSys] ERROR: import file has no part %s", kSettingsPartNames[part]);
            return false;
        }
    }
    return SettingsRestore(root, file, req.partMask) == 0;
}

} // namespace

int CtlImportSys(ConfParse *cmd, const char *root)
{
    DLOG("[ImportSys] Enter");
    ImportReq req{};
    const char *badKey = nullptr;
    if (ReadRequest(cmd, root, &req, &badKey) != 0)
        return CtlAnswerEr(CTL_ERR_REQUEST, "missing or invalid %s", badKey);
    DLOG("[ImportSys] importFile: %s, parts: %s", req.importFile, req.partList);

    SettingsFile file;
    if (ToolFileRead(req.importFile, &file.text) != 0) {
        char err[256];
        TProcSysErrMsg(PlatErrno(), err, sizeof err);
        return CtlAnswerEr(CTL_ERR_IMPORT_FILE, "cannot read import file %s: %s", req.importFile, err);
    }
    // Marked as running before the answer: the status page that the caller
    // shows next must not show the previous import's outcome.
    if (WriteProgress(req, 0, 0) != 0)
        return CtlAnswerEr(CTL_ERR_START, "cannot write import progress");
    switch (PlatDetach()) {
    case 1: {
        DebugLogOpen(DEBUGLOG_SYSTEM, "muntctl", root); // its own process id on its lines
        bool ok = Restore(root, req, &file);
        WriteProgress(req, 1, ok);
        DLOG("[ImportSys] import %s", ok ? "done" : "failed");
        return 1;
    }
    case 0:
        DLOG("[ImportSys] return: SUCCESS");
        return CtlAnswerOk("", 0);
    default:
        WriteProgress(req, 1, 0);
        return CtlAnswerEr(CTL_ERR_START, "cannot start the import process");
    }
}
