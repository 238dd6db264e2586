// The server's import/export tool:
//   imex <workdir> export -d <root> -k <key> -f <file> [-p Account|Index|System]...
//   imex <workdir> validate -f <file>
// An export to any file but the working directory's import_backup.txt is an
// administrator's export: it is also installed as export.txt there, and its
// progress is kept in export_progress.desc for the status page.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "tools/imex/parts.h"
#include "tools/imex/restore.h"
#include "tools/imex/setfile.h"
#include "tools/imex/toolio.h"

namespace {

enum { EXIT_DONE = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

struct ToolArgs {
    const char *workDir = nullptr;
    const char *action = nullptr;
    const char *root = nullptr;
    const char *key = "";
    const char *file = nullptr;
    int partMask = 0;
};

bool IsOption(const char *arg)
{
    return strcmp(arg, "-d") == 0 || strcmp(arg, "-k") == 0 || strcmp(arg, "-f") == 0 || strcmp(arg, "-p") == 0;
}

int Usage(const char *why)
{
    ErrMsg("[imex] ERROR: %s\n", why);
    ErrMsg("usage: imex <workdir> export -d <root> -k <key> -f <file> [-p Account|Index|System]...\n"
                    "       imex <workdir> validate -f <file>\n");
    return EXIT_USAGE;
}

// An option whose value is missing (an empty session key leaves "-k" right
// before the next option) takes the empty value.
int ParseArgs(int argc, char **argv, ToolArgs *a)
{
    if (argc < 3)
        return -1;
    a->workDir = argv[1];
    a->action = argv[2];
    for (int i = 3; i < argc; i++) {
        const char *opt = argv[i];
        if (!IsOption(opt)) {
            ErrMsg("[imex] ERROR: unexpected argument '%s'\n", opt);
            return -1;
        }
        const char *value = i + 1 < argc && !IsOption(argv[i + 1]) ? argv[++i] : "";
        switch (opt[1]) {
        case 'd': a->root = value; break;
        case 'k': a->key = value; break;
        case 'f': a->file = value; break;
        case 'p': {
            int part = SettingsPartByName(value);
            if (part < 0) {
                ErrMsg("[imex] ERROR: unknown part '%s'\n", value);
                return -1;
            }
            a->partMask |= 1 << part;
            break;
        }
        }
    }
    return 0;
}

std::string WorkPath(const char *workDir, const char *name)
{
    std::string p(workDir);
    if (p.empty() || p.back() != PATH_SEP)
        p += PATH_SEP;
    return p + name;
}

// The backup before an import: the working directory's import_backup.txt.
bool IsBackup(const ToolArgs &a)
{
    if (strcmp(FIOBaseName(a.file), IMEX_BACKUP_FILE) != 0)
        return false;
    char fileDir[FIO_PATH_MAX], canonFileDir[FIO_PATH_MAX], canonWork[FIO_PATH_MAX];
    FIODirName(a.file, fileDir);
    if (!*fileDir)
        TProcStrCopy(fileDir, "." PATH_SEP_STR, sizeof fileDir);
    return ToolCanonDir(fileDir, canonFileDir) == 0 && ToolCanonDir(a.workDir, canonWork) == 0 &&
           strcmp(canonFileDir, canonWork) == 0;
}

int WriteOut(const char *path, const std::string &text)
{
    // The file holds account data: readable by the server's own account only.
    if (ToolFileWriteAtomic(path, text, 0600) == 0)
        return 0;
    char err[256];
    TProcSysErrMsg(PlatErrno(), err, sizeof err);
    DLOG("[Export] ERROR: cannot write %s: %s", path, err);
    ErrMsg("[imex] ERROR: cannot write %s: %s\n", path, err);
    return -1;
}

void Progress(const std::string &path, int partMask, int done, int ok)
{
    ImexPgrs p;
    ToolPgrsSet(&p, partMask, done, ok);
    if (ToolPgrsWrite(path.c_str(), &p) != 0) {
        char err[256];
        TProcSysErrMsg(PlatErrno(), err, sizeof err);
        DLOG("[Export] WARN: cannot write progress %s: %s", path.c_str(), err);
        ErrMsg("[imex] WARN: cannot write progress %s: %s\n", path.c_str(), err);
    }
}

// The status page reads the export's record only after a whole import
// record, so a server that has never imported gets an empty one: it reads
// as "no import" and lets the export show.
void EnsureImportRecord(const ToolArgs &a)
{
    std::string path = WorkPath(a.workDir, IMEX_IMPORT_PGRS);
    if (FIOExist(path.c_str()))
        return;
    ImexPgrs none = {};
    if (ToolPgrsWrite(path.c_str(), &none) != 0)
        ErrMsg("[imex] WARN: cannot write progress %s\n", path.c_str());
}

// The root's own records and those of the working directory it was given.
std::vector<std::string> Records(const char *root, const ToolArgs &a)
{
    std::vector<std::string> records = SettingsRecords(root);
    records.push_back(WorkPath(a.workDir, IMEX_IMPORT_PGRS));
    records.push_back(WorkPath(a.workDir, IMEX_EXPORT_PGRS));
    return records;
}

// The settings are read under the lock an import's restore holds, and only
// once what a dead import left has been settled, so an export never mixes
// files from before and after an import. The lock is held from the running
// record to its end, which tells a live export from a dead one.
int ExportLocked(const ToolArgs &a, const char *root, int partMask, bool backup, const std::string &pgrsPath,
                 bool *ended)
{
    FLockScope lock;
    if (ToolLockSettings(root, FLOCK_EXCLUSIVE, &lock) != 0)
        return -1;
    if (SettingsRecover(root, Records(root, a)) != 0) {
        DLOG("[Export] ERROR: an unfinished import cannot be settled");
        ErrMsg("[imex] ERROR: an unfinished import cannot be settled\n");
        return -1;
    }
    if (!backup) {
        EnsureImportRecord(a);
        Progress(pgrsPath, partMask, 0, 0);
    }
    std::string text;
    int rc = -1;
    if (SettingsFileBuild(root, partMask, &text) == 0 && WriteOut(a.file, text) == 0)
        rc = backup ? 0 : WriteOut(WorkPath(a.workDir, IMEX_EXPORT_FILE).c_str(), text);
    if (!backup)
        Progress(pgrsPath, partMask, 1, rc == 0);
    *ended = true;
    return rc;
}

int Export(const ToolArgs &a)
{
    if (!a.root || !*a.root || !a.file || !*a.file)
        return Usage("export needs -d <root> and -f <file>");
    int partMask = a.partMask ? a.partMask : SETTINGS_ALL_PARTS;
    bool backup = IsBackup(a);
    DLOG("[Export] file: %s, parts: %d, backup: %d", a.file, partMask, backup ? 1 : 0);
    std::string pgrsPath = WorkPath(a.workDir, IMEX_EXPORT_PGRS);
    char root[FIO_PATH_MAX];
    int rc = -1;
    bool ended = false;
    if (ToolCanonDir(a.root, root) != 0) {
        DLOG("[Export] ERROR: no server root directory %s", a.root);
        ErrMsg("[imex] ERROR: no server root directory %s\n", a.root);
    } else {
        rc = ExportLocked(a, root, partMask, backup, pgrsPath, &ended);
    }
    if (rc != 0) {
        if (!backup && !ended) // an export that never ran still says how it ended
            Progress(pgrsPath, partMask, 1, 0);
        return EXIT_FAILED;
    }
    DLOG("[Export] return: SUCCESS");
    return EXIT_DONE;
}

// Settles what a dead import or export left, unless another tool holds the
// lock right now: a run that is only asked to check a file never waits.
void RecoverIfIdle(const ToolArgs &a, const char *argv0)
{
    char root[FIO_PATH_MAX];
    bool found = a.root && *a.root ? ToolCanonDir(a.root, root) == 0 : ToolRootDir(argv0, root) == 0;
    if (found && SettingsRecoverIfIdle(root, Records(root, a)) != 0)
        ErrMsg("[imex] WARN: an unfinished import cannot be settled\n");
}

int Validate(const ToolArgs &a, const char *argv0)
{
    if (!a.file || !*a.file)
        return Usage("validate needs -f <file>");
    RecoverIfIdle(a, argv0);
    SettingsFile file;
    if (ToolFileRead(a.file, &file.text) != 0) {
        char err[256];
        TProcSysErrMsg(PlatErrno(), err, sizeof err);
        DLOG("[Validate] ERROR: cannot read %s: %s", a.file, err);
        ErrMsg("[imex] ERROR: cannot read %s: %s\n", a.file, err);
        return EXIT_FAILED;
    }
    std::string why;
    if (SettingsFileParse(&file, &why) != 0) {
        DLOG("[Validate] ERROR: damaged settings file %s: %s", a.file, why.c_str());
        ErrMsg("[imex] ERROR: damaged settings file %s: %s\n", a.file, why.c_str());
        return EXIT_FAILED;
    }
    for (int part = 0; part < SETTINGS_NPARTS; part++)
        if (file.partMask & (1 << part))
            printf("%s\n", kSettingsPartNames[part]);
    DLOG("[Validate] return: SUCCESS");
    return EXIT_DONE;
}

void OpenLog(const ToolArgs &a, const char *argv0)
{
    char root[FIO_PATH_MAX];
    if (a.root && *a.root)
        TProcStrCopy(root, a.root, sizeof root);
    else if (ToolRootDir(argv0, root) != 0)
        return;
    DebugLogOpen(DEBUGLOG_SYSTEM, "imex", root);
}

} // namespace

int main(int argc, char **argv)
{
    PlatProcessInit();
    ToolArgs args;
    if (ParseArgs(argc, argv, &args) != 0)
        return Usage("bad command line");
    OpenLog(args, argv[0]);
    DLOG("[main] workdir: %s, action: %s", args.workDir, args.action);
    if (strcmp(args.action, "export") == 0)
        return Export(args);
    if (strcmp(args.action, "validate") == 0)
        return Validate(args, argv[0]);
    return Usage("unknown action");
}
