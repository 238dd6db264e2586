// "ImportSys": restore parts of the settings from an import file. The
// request is checked and the file read here, before the answer, so that a
// later upload over the import file cannot change a running import; the
// restore itself runs in a child of a detached supervisor, and one of the
// two ends the progress file.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/dukdebug.h"
#include "base/errmsg.h"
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
    req->progressPath += IMEX_IMPORT_PGRS;
    return 0;
}

int WriteProgress(const ImportReq &req, int done, int ok)
{
    ImexPgrs p;
    ToolPgrsSet(&p, req.partMask, done, ok);
    if (ToolPgrsWrite(req.progressPath.c_str(), &p) == 0)
        return 0;
    char err[256];
    TProcSysErrMsg(PlatErrno(), err, sizeof err);
    DLOG("[ImportSys] ERROR: cannot write progress %s: %s", req.progressPath.c_str(), err);
    ErrMsg("[muntctl] ERROR: cannot write progress %s: %s\n", req.progressPath.c_str(), err);
    return -1;
}

// The whole file is checked, and every selected part must be in it, before
// the first setting is touched. An empty part list restores nothing.
bool Restore(const char *root, const ImportReq &req, SettingsFile *file)
{
    if (req.partMask == 0)
        return WriteProgress(req, 1, 1) == 0;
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
    // On success the transaction has ended the record itself, right after
    // its commit.
    return SettingsRestore(root, file, req.partMask, req.progressPath.c_str()) == 0;
}

// Crash tests hold or break the restore at a chosen change through
// IMEX_TEST_RESTORE_STEP="<stop|fail>:<kind|any>:<n>": the n-th change of
// that kind (see SettingsStepFn) stops the process as a stop signal does,
// or fails. Nothing is read from it unless it is set.
struct TestStep {
    bool stop = false;
    std::string what;
    int n = 0;
    int seen = 0;
};
TestStep gTestStep;

int TestStepHook(int, const char *what)
{
    if ((gTestStep.what != "any" && gTestStep.what != what) || ++gTestStep.seen != gTestStep.n)
        return 0;
    DLOG("[ImportSys] test: %s at %s %d", gTestStep.stop ? "stop" : "fail", what, gTestStep.n);
    if (!gTestStep.stop)
        return -1;
    PlatStopSelf();
    return 0;
}

void InstallTestHook()
{
    const char *step = getenv("IMEX_TEST_RESTORE_STEP");
    if (!step)
        return;
    std::string_view s(step);
    size_t a = s.find(':'), b = s.rfind(':');
    if (a == std::string_view::npos || a == b || (s.substr(0, a) != "stop" && s.substr(0, a) != "fail"))
        return;
    gTestStep.stop = s.substr(0, a) == "stop";
    gTestStep.what = s.substr(a + 1, b - a - 1);
    gTestStep.n = atoi(std::string(s.substr(b + 1)).c_str());
    SettingsSetStepHook(TestStepHook);
}

// The records that a recovery under this request's lock looks at.
std::vector<std::string> Records(const char *root, const ImportReq &req)
{
    std::vector<std::string> records = SettingsRecords(root);
    records.insert(records.begin(), req.progressPath);
    return records;
}

// The detached process holds the settings lock (inherited from the process
// that answered) and forks the child that restores. Whatever becomes of the
// child, the transaction is settled and the record ended before the lock
// goes: a child that died half way is rolled back (or, once committed,
// finished) here, not by whoever comes next.
void Supervise(const char *root, const ImportReq &req, SettingsFile *file, FLockScope *lock)
{
    int pid = PlatFork();
    if (pid == 0) {
        DebugLogOpen(DEBUGLOG_SYSTEM, "muntctl", root); // its own process id on its lines
        InstallTestHook();
        bool ok = Restore(root, req, file);
        if (!ok)
            WriteProgress(req, 1, 0);
        DLOG("[ImportSys] import %s", ok ? "done" : "failed");
        lock->Drop(); // still held by the supervisor
        return;
    }
    int code = 0;
    if (pid < 0)
        DLOG("[ImportSys] ERROR: cannot start the restore process");
    else if (PlatWaitChild(pid, &code) != 0 || code != 0)
        DLOG("[ImportSys] WARN: the restore process ended with %d", code);
    if (SettingsRecover(root, Records(root, req)) != 0)
        DLOG("[ImportSys] ERROR: the import could not be settled; the next run tries again");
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
    // One import or export at a time, and the lock is held from the running
    // record to its end: a running record whose lock is free is a dead one.
    FLockScope lock;
    if (ToolLockSettings(root, FLOCK_EXCLUSIVE, &lock) != 0)
        return CtlAnswerEr(CTL_ERR_START, "cannot lock the settings");
    if (SettingsRecover(root, Records(root, req)) != 0)
        return CtlAnswerEr(CTL_ERR_START, "an unfinished import cannot be settled");
    // Marked as running before the answer: the status page that the caller
    // shows next must not show the previous import's outcome.
    if (WriteProgress(req, 0, 0) != 0)
        return CtlAnswerEr(CTL_ERR_START, "cannot write import progress");
    switch (PlatDetach()) {
    case 1:
        DebugLogOpen(DEBUGLOG_SYSTEM, "muntctl", root); // its own process id on its lines
        Supervise(root, req, &file, &lock);
        return 1;
    case 0:
        lock.Drop(); // the detached process holds it on
        DLOG("[ImportSys] return: SUCCESS");
        return CtlAnswerOk("", 0);
    default:
        WriteProgress(req, 1, 0);
        return CtlAnswerEr(CTL_ERR_START, "cannot start the import process");
    }
}
