#include "tools/imex/restore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>

#include "access/acctfmt.h"
#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "tools/imex/journal.h"
#include "tools/imex/parts.h"
#include "tools/imex/toolio.h"

namespace {

// Privilege files directly or deeper in the privilege directory; readers
// refuse every check on one whose lock file is missing.
const std::string_view kPrivDir = "muntserv/privmgr/";

SettingsStepFn gHook = nullptr;
int gStep = 0;

// Every change to the file system passes here first.
bool Step(const char *what)
{
    ++gStep;
    if (gHook && gHook(gStep, what) != 0) {
        PlatSetErrno(EIO);
        return false;
    }
    return true;
}

int Fail(const char *what, const std::string &path)
{
    char err[256];
    TProcSysErrMsg(PlatErrno(), err, sizeof err);
    DLOG("[SettingsRestore] ERROR: %s %s: %s", what, path.c_str(), err);
    ErrMsg("[settings] ERROR: %s %s: %s\n", what, path.c_str(), err);
    return -1;
}

int Refuse(const char *what, const std::string &path)
{
    DLOG("[SettingsRestore] ERROR: %s stands where %s goes", what, path.c_str());
    ErrMsg("[settings] ERROR: %s stands where %s goes\n", what, path.c_str());
    return -1;
}

const char *KindText(int kind)
{
    switch (kind) {
    case PLAT_ENT_LINK: return "a symbolic link";
    case PLAT_ENT_DIR: return "a directory";
    case PLAT_ENT_FILE: return "a file";
    default: return "something other than a file";
    }
}

std::string Abs(const char *root, const std::string &rel) { return std::string(root) + rel; }
std::string DirOf(const std::string &path) { return path.substr(0, path.rfind(PATH_SEP) + 1); }
bool Exists(const std::string &path) { return PlatPathKind(path.c_str(), nullptr) >= 0; }

bool IsPrivFile(std::string_view rel)
{
    std::string_view base = rel.substr(rel.rfind('/') + 1);
    return rel.substr(0, kPrivDir.size()) == kPrivDir && base.size() > strlen(PRIV_FILE_SUFFIX) &&
           base.ends_with(PRIV_FILE_SUFFIX);
}

// One change of the transaction and what it needs.
struct Work {
    JournalOp op;
    std::string_view bytes;
    int perm = 0600;
};

struct Plan {
    std::vector<Work> work;
    std::vector<std::string> locks; // lock files to create, relative to the root
};

// Below the part's top directory every piece must be a real directory (or
// not exist yet), and the target a regular file or nothing. *old tells
// which, with the file's bits in *perm.
int CheckTarget(const char *root, int part, const std::string &rel, bool *old, int *perm)
{
    for (size_t pos = SettingsPartTopLen(part, rel);;) {
        size_t slash = rel.find('/', pos);
        if (slash == std::string::npos)
            break;
        std::string dir = Abs(root, rel.substr(0, slash));
        int kind = PlatPathKind(dir.c_str(), nullptr);
        if (kind < 0 && PlatIsNoEntError(PlatErrno()))
            break; // made when staging, and all below it too
        if (kind < 0)
            return Fail("cannot examine", dir);
        if (kind != PLAT_ENT_DIR)
            return Refuse(KindText(kind), dir + PATH_SEP_STR);
        pos = slash + 1;
    }
    std::string target = Abs(root, rel);
    int kind = PlatPathKind(target.c_str(), perm);
    *old = kind == PLAT_ENT_FILE;
    if (kind == PLAT_ENT_FILE || (kind < 0 && PlatIsNoEntError(PlatErrno())))
        return 0;
    return kind < 0 ? Fail("cannot examine", target) : Refuse(KindText(kind), target);
}

int BuildPlan(const char *root, const SettingsFile *file, int partMask, Plan *plan)
{
    std::set<std::string> held;
    for (const SettingsEntry &e : file->entries) {
        if (!(partMask & (1 << e.part)))
            continue;
        bool old = false;
        int perm = 0600;
        if (CheckTarget(root, e.part, e.path, &old, &perm) != 0)
            return -1;
        held.insert(e.path);
        // A lock file carries no setting, and renaming another one over it
        // would split the processes that lock it between two files: an
        // existing one stays as it is.
        if (old && e.path.ends_with(ACCT_LOCK_SUFFIX))
            continue;
        Work w;
        w.op.kind = old ? JOURNAL_REPLACE : JOURNAL_NEW;
        w.op.target = e.path;
        w.op.staged = ToolFileTempName(e.path.c_str());
        w.op.kept = old ? e.path + TOOL_KEEP_SUFFIX : "";
        w.bytes = std::string_view(file->text.data() + e.offset, e.length);
        w.perm = old ? perm : 0600;
        plan->work.push_back(w);
        if (IsPrivFile(e.path)) {
            std::string lock = e.path.substr(0, e.path.size() - strlen(PRIV_FILE_SUFFIX)) + ACCT_LOCK_SUFFIX;
            if (!Exists(Abs(root, lock)))
                plan->locks.push_back(lock);
        }
    }
    // What the part holds now by the export's own rule (so never a cache, a
    // temporary or a link) and the import lacks goes; lock files belong to
    // their readers and writers, whatever the part's rule says.
    for (int part = 0; part < SETTINGS_NPARTS; part++) {
        if (!(partMask & (1 << part)))
            continue;
        std::vector<std::string> now;
        if (SettingsPartCollect(root, part, &now) != 0)
            return -1;
        for (const std::string &rel : now) {
            if (held.count(rel) || rel.ends_with(ACCT_LOCK_SUFFIX))
                continue;
            Work w;
            w.op.kind = JOURNAL_REMOVE;
            w.op.target = rel;
            w.op.kept = rel + TOOL_KEEP_SUFFIX;
            plan->work.push_back(w);
        }
    }
    return 0;
}

void RemoveStaged(const char *root, const Plan &plan)
{
    for (const Work &w : plan.work)
        if (!w.op.staged.empty())
            PlatUnlink(Abs(root, w.op.staged).c_str());
}

int Stage(const char *root, const Plan &plan)
{
    for (const Work &w : plan.work) {
        std::string target = Abs(root, w.op.target);
        if (!w.op.kept.empty()) {
            // No journal names a kept copy now: one standing there is stray,
            // and it must not be taken back for the file in a rollback.
            std::string kept = Abs(root, w.op.kept);
            if (Exists(kept) && (!Step("unlink") || PlatUnlink(kept.c_str()) != 0))
                return Fail("cannot remove", kept);
        }
        if (w.op.staged.empty())
            continue;
        std::string dir = DirOf(target);
        if (!PlatIsDir(dir.c_str()) && (!Step("mkdir") || ToolMkdirs(dir.c_str()) != 0))
            return Fail("cannot make directory", dir);
        std::string staged = Abs(root, w.op.staged);
        if (!Step("stage") || ToolFileStage(staged.c_str(), w.bytes, w.perm) != 0)
            return Fail("cannot write", staged);
    }
    for (const std::string &rel : plan.locks) {
        std::string lock = Abs(root, rel);
        int fd = Step("lock") ? PlatCreateExclusive(lock.c_str(), 0600) : -1;
        if (fd >= 0)
            PlatClose(fd);
        else if (!PlatIsExistError(PlatErrno()))
            return Fail("cannot create lock file", lock);
    }
    return 0;
}

int SyncDirs(const char *root, const std::vector<JournalOp> &ops)
{
    std::set<std::string> dirs;
    for (const JournalOp &op : ops)
        dirs.insert(DirOf(Abs(root, op.target)));
    int rc = 0;
    for (const std::string &dir : dirs)
        if (ToolSyncDir(dir.c_str()) != 0)
            rc = Fail("cannot sync directory", dir);
    return rc;
}

int Apply(const char *root, const Plan &plan)
{
    for (const Work &w : plan.work) {
        std::string target = Abs(root, w.op.target);
        if (!w.op.kept.empty() &&
            (!Step("link") || PlatLink(target.c_str(), Abs(root, w.op.kept).c_str()) != 0))
            return Fail("cannot keep the old", target);
        if (w.op.kind == JOURNAL_REMOVE) {
            if (!Step("unlink") || PlatUnlink(target.c_str()) != 0)
                return Fail("cannot remove", target);
        } else if (!Step("rename") || PlatRename(Abs(root, w.op.staged).c_str(), target.c_str()) != 0) {
            return Fail("cannot replace", target);
        }
        DLOG("[SettingsRestore] %s %s", w.op.kind == JOURNAL_REMOVE ? "removed" : "restored", target.c_str());
    }
    return 0;
}

// Takes every change back, last first; safe to repeat after a crash in the
// middle of it. The journal goes only once everything is back.
int Rollback(const char *root, const Journal &j)
{
    int rc = 0;
    for (auto it = j.ops.rbegin(); it != j.ops.rend(); ++it) {
        const JournalOp &op = *it;
        std::string target = Abs(root, op.target);
        std::string kept = op.kept.empty() ? "" : Abs(root, op.kept);
        if (!kept.empty() && Exists(kept)) {
            // Still the target's second name (the crash came between the link
            // and the rename), the rename does nothing: the name goes after.
            if (!Step("rename") || PlatRename(kept.c_str(), target.c_str()) != 0)
                rc = Fail("cannot put back", target);
            else if (Exists(kept) && (!Step("unlink") || PlatUnlink(kept.c_str()) != 0))
                rc = Fail("cannot remove", kept);
        }
        if (op.staged.empty())
            continue;
        std::string staged = Abs(root, op.staged);
        if (Exists(staged)) {
            if (!Step("unlink") || PlatUnlink(staged.c_str()) != 0)
                rc = Fail("cannot remove", staged);
        } else if (op.kind == JOURNAL_NEW && Exists(target)) { // it was renamed into place
            if (!Step("unlink") || PlatUnlink(target.c_str()) != 0)
                rc = Fail("cannot remove", target);
        }
    }
    SyncDirs(root, j.ops);
    if (rc == 0 && (!Step("journal") || JournalRemove(root) != 0))
        rc = Fail("cannot remove journal", JournalPath(root));
    return rc;
}

// Drops the kept copies of a committed journal. 0 or -1.
int Finish(const char *root, const Journal &j)
{
    int rc = 0;
    for (const JournalOp &op : j.ops) {
        for (const std::string *rel : {&op.kept, &op.staged}) {
            std::string path = rel->empty() ? "" : Abs(root, *rel);
            if (!path.empty() && Exists(path) && (!Step("unlink") || PlatUnlink(path.c_str()) != 0))
                rc = Fail("cannot remove", path);
        }
    }
    return rc;
}

// Ends a record that is still running. 1 when it was ended, 0 when there
// is no running record, -1 when it could not be written.
int EndIfRunning(const std::string &path, bool ok)
{
    ImexPgrs p;
    if (path.empty() || ToolPgrsRead(path.c_str(), &p) != 0 || p.action == 0)
        return 0;
    ToolPgrsSet(&p, ToolPgrsMask(&p), 1, ok ? 1 : 0);
    if (!Step("record") || ToolPgrsWrite(path.c_str(), &p) != 0)
        return Fail("cannot write progress", path);
    DLOG("[SettingsRecover] record %s ended as %s", path.c_str(), ok ? "success" : "failed");
    ErrMsg("[settings] WARN: %s was left running; ended as %s\n", path.c_str(), ok ? "success" : "failed");
    return 1;
}

// The process id in "<name>.<pid>" TOOL_TEMP_SUFFIX, or 0.
int TempOwner(std::string_view name)
{
    name.remove_suffix(strlen(TOOL_TEMP_SUFFIX));
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot > 10)
        return 0;
    int pid = 0;
    for (char c : name.substr(dot + 1)) {
        if (c < '0' || c > '9')
            return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

void AddName(void *ctx, const char *name, int kind)
{
    if (kind == PLAT_ENT_FILE)
        static_cast<std::vector<std::string> *>(ctx)->push_back(name);
}

// The tools' leftovers: kept copies (no journal names one any more) and
// temporaries of processes that are gone; another program's write in
// progress keeps its own.
void SweepStrays(const char *root, bool parts)
{
    std::vector<std::string> names, rels;
    PlatListDirNoFollow((std::string(root) + ROOT_IMEX_DIR).c_str(), AddName, &names);
    for (const std::string &name : names)
        rels.push_back(std::string(ROOT_IMEX_DIR) + name);
    for (int part = 0; parts && part < SETTINGS_NPARTS; part++)
        SettingsPartStrays(root, part, &rels);
    std::set<std::string> seen;
    for (const std::string &rel : rels) {
        std::string_view base(rel);
        base.remove_prefix(base.rfind(PATH_SEP) + 1);
        bool stray = base.ends_with(TOOL_KEEP_SUFFIX) ||
                     (base.ends_with(TOOL_TEMP_SUFFIX) && !PlatProcessAlive(TempOwner(base)));
        if (!stray || !seen.insert(rel).second)
            continue;
        std::string path = Abs(root, rel);
        if (Step("unlink") && PlatUnlink(path.c_str()) == 0)
            DLOG("[SettingsRecover] removed stray %s", path.c_str());
    }
}

} // namespace

void SettingsSetStepHook(SettingsStepFn fn) { gHook = fn; }

int SettingsRestore(const char *root, const SettingsFile *file, int partMask, const char *progressPath)
{
    DLOG("[SettingsRestore] Enter: parts %d of %d", partMask, file->partMask);
    gStep = 0;
    Plan plan;
    if (BuildPlan(root, file, partMask, &plan) != 0)
        return -1;
    if (Stage(root, plan) != 0) {
        RemoveStaged(root, plan);
        return -1;
    }
    Journal j;
    j.partMask = partMask;
    j.progress = progressPath ? progressPath : "";
    for (const Work &w : plan.work)
        j.ops.push_back(w.op);
    if (!Step("journal") || JournalWrite(root, &j) != 0) {
        Fail("cannot write journal", JournalPath(root));
        RemoveStaged(root, plan);
        return -1;
    }
    if (Apply(root, plan) != 0 || SyncDirs(root, j.ops) != 0) {
        DLOG("[SettingsRestore] rolling back");
        Rollback(root, j);
        return -1;
    }
    j.state = JOURNAL_COMMITTED;
    if (!Step("journal") || JournalWrite(root, &j) != 0) {
        Fail("cannot commit journal", JournalPath(root));
        Rollback(root, j);
        return -1;
    }
    DLOG("[SettingsRestore] committed %d changes", (int)j.ops.size());
    // From here on the import stands. Whatever is left undone, the journal
    // stays for the recovery to finish.
    if (!j.progress.empty()) {
        ImexPgrs p;
        ToolPgrsSet(&p, partMask, 1, 1);
        if (!Step("record") || ToolPgrsWrite(j.progress.c_str(), &p) != 0) {
            Fail("cannot write progress", j.progress);
            return 0;
        }
    }
    if (Finish(root, j) == 0 && (!Step("journal") || JournalRemove(root) != 0))
        Fail("cannot remove journal", JournalPath(root));
    DLOG("[SettingsRestore] return: SUCCESS");
    return 0;
}

int SettingsRecover(const char *root, const std::vector<std::string> &records)
{
    gStep = 0;
    Journal j;
    int rc = JournalRead(root, &j);
    if (rc < 0)
        return -1;
    bool crashed = rc == 0;
    if (rc == 0 && j.state == JOURNAL_PREPARED) {
        DLOG("[SettingsRecover] rolling back an import that did not commit");
        ErrMsg("[settings] WARN: rolling back an import that did not finish\n");
        if (Rollback(root, j) != 0 || EndIfRunning(j.progress, false) < 0)
            return -1;
    } else if (rc == 0) {
        DLOG("[SettingsRecover] finishing an import that committed");
        ErrMsg("[settings] WARN: finishing an import that did not clean up\n");
        if (Finish(root, j) != 0 || EndIfRunning(j.progress, true) < 0)
            return -1;
        if (!Step("journal") || JournalRemove(root) != 0)
            return Fail("cannot remove journal", JournalPath(root));
    }
    // A running record is the only sign of a restore that died before its
    // journal, so it is ended only once the strays are gone.
    std::vector<std::string> running;
    for (const std::string &record : records) {
        ImexPgrs p;
        if (!record.empty() && ToolPgrsRead(record.c_str(), &p) == 0 && p.action != 0)
            running.push_back(record);
    }
    SweepStrays(root, crashed || !running.empty());
    for (const std::string &record : running)
        if (EndIfRunning(record, false) < 0)
            return -1;
    return 0;
}

int SettingsRecoverIfIdle(const char *root, const std::vector<std::string> &records)
{
    FLockScope lock;
    int rc = ToolTryLockSettings(root, &lock);
    if (rc != 0)
        return rc < 0 ? -1 : 0;
    return SettingsRecover(root, records);
}

std::vector<std::string> SettingsRecords(const char *root)
{
    std::string dir = std::string(root) + ROOT_IMEX_DIR;
    return {dir + IMEX_IMPORT_PGRS, dir + IMEX_EXPORT_PGRS};
}
