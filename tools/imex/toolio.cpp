/*
 * Implements the helpers shared by the import/export tool and the control program: whole reads,
 * staged and synced writes, directory creation and syncing, the progress records, root resolution
 * and the settings lock. ToolFileWriteAtomic stages the data under ToolFileTempName and renames it
 * over the target, and ToolPgrsWrite uses it for every progress record. Both lock functions first
 * go through ToolWorkDir and then LockFileReady, so the working directory exists with mode 0700
 * before any lock file is made in it.
 */
#include "tools/imex/toolio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/textproc.h"

namespace {

// Closes fd when the scope ends unless it has been set below 0. ToolFileStage sets -1 after
// closing by hand so that the descriptor is not closed twice.
struct FdScope {
    int fd;
    ~FdScope()
    {
        if (fd >= 0)
            PlatClose(fd);
    }
};

} // namespace

int ToolFileRead(const char *path, std::string *out) { return FIOReadBytes(path, out); }

std::string ToolFileTempName(const char *path)
{
    return std::string(path) + "." + std::to_string(PlatGetPid()) + TOOL_TEMP_SUFFIX;
}

int ToolFileStage(const char *path, std::string_view data, int perm)
{
    // An exclusive create neither follows a link nor keeps the bits of a
    // file left over from a process that had the same id.
    PlatUnlink(path);
    FdScope f{PlatCreateExclusive(path, 0600)};
    if (f.fd < 0)
        return -1;
    // Each step runs only if the one before it succeeded. Empty data skips the write, so a
    // zero-length file is still created, given perm and synced.
    bool ok = PlatChmod(path, perm) == 0 &&
              (data.empty() || PlatWrite(f.fd, data.data(), data.size()) == (long)data.size()) &&
              PlatFsync(f.fd) == 0;
    // Saved before PlatClose can overwrite it, so that a failed chmod, write or sync keeps its own
    // errno.
    int err = PlatErrno();
    ok = PlatClose(f.fd) == 0 && ok;
    // Marks the descriptor as already closed for FdScope.
    f.fd = -1;
    if (!ok) {
        PlatUnlink(path);
        PlatSetErrno(err);
        return -1;
    }
    return 0;
}

int ToolFileWriteAtomic(const char *path, std::string_view data, int perm)
{
    std::string temp = ToolFileTempName(path);
    // perm is applied to the temporary file, so the file has its final bits from the moment it
    // appears under path.
    if (ToolFileStage(temp.c_str(), data, perm) != 0)
        return -1;
    // If the rename fails, the staged file is removed and the rename's errno is restored.
    if (PlatRename(temp.c_str(), path) != 0) {
        int err = PlatErrno();
        PlatUnlink(temp.c_str());
        PlatSetErrno(err);
        return -1;
    }
    return 0;
}

int ToolSyncDir(const char *dir)
{
    FdScope f{PlatOpenRead(dir)};
    return f.fd >= 0 && PlatFsync(f.fd) == 0 ? 0 : -1;
}

int ToolMkdirs(const char *path)
{
    std::string p(path ? path : "");
    // Trailing separators are dropped, but a lone separator stays: "a/b//" becomes "a/b", and "/"
    // stays "/".
    while (p.size() > 1 && p.back() == PATH_SEP)
        p.pop_back();
    if (p.empty() || PlatIsDir(p.c_str()))
        return 0;
    // Starts after a leading separator so that the first piece is never empty. For "/a/b" the
    // pieces are "/a" and then "/a/b", and the function returns 0 after the last one.
    for (size_t pos = p[0] == PATH_SEP ? 1 : 0;;) {
        size_t sep = p.find(PATH_SEP, pos);
        std::string piece = p.substr(0, sep);
        // A mkdir that fails because the name now exists as a directory still counts as success,
        // for example when another process made it in between.
        if (!PlatIsDir(piece.c_str()) && PlatMkdir(piece.c_str()) != 0 &&
            !(PlatIsExistError(PlatErrno()) && PlatIsDir(piece.c_str())))
            return -1;
        if (sep == std::string::npos)
            return 0;
        pos = sep + 1;
    }
}

void ToolPgrsSet(ImexPgrs *p, int partMask, int done, int ok)
{
    // Zeroing the record leaves unset part and status words at 0. For example, partMask 5 sets
    // part[0] and part[2]. A finished record has exactly one of the OK or FAILED status words set.
    memset(p, 0, sizeof *p);
    p->action = done ? 0 : 1;
    for (int i = 0; i < IMEX_NPARTS; i++)
        p->part[i] = (partMask >> i) & 1;
    if (done)
        p->status[ok ? IMEX_PGRS_OK : IMEX_PGRS_FAILED] = 1;
}

int ToolPgrsWrite(const char *path, const ImexPgrs *p)
{
    unsigned char bytes[IMEX_PGRS_BYTES];
    ImexPgrsEncode(p, bytes);
    return ToolFileWriteAtomic(path, std::string_view((const char *)bytes, sizeof bytes), 0600);
}

int ToolPgrsRead(const char *path, ImexPgrs *p)
{
    std::string bytes;
    // A short file is refused before the decode reads IMEX_PGRS_BYTES bytes from it.
    if (ToolFileRead(path, &bytes) != 0 || bytes.size() < IMEX_PGRS_BYTES)
        return -1;
    ImexPgrsDecode((const unsigned char *)bytes.data(), p);
    return 0;
}

int ToolPgrsMask(const ImexPgrs *p)
{
    int mask = 0;
    for (int i = 0; i < IMEX_NPARTS; i++)
        if (p->part[i])
            mask |= 1 << i;
    return mask;
}

int ToolCanonDir(const char *dir, char *out)
{
    // A "." piece makes FIOGenFullPath resolve the directory through the
    // file system instead of taking an absolute path as it stands.
    std::string probe(dir ? dir : "");
    if (probe.empty())
        return -1;
    if (probe.back() != PATH_SEP)
        probe += PATH_SEP;
    probe += '.';
    if (probe.size() >= FIO_PATH_MAX || !PlatIsDir(probe.c_str()))
        return -1;
    return FIOGenFullPath(probe.c_str(), out);
}

int ToolRootDir(const char *argv0, char *out)
{
    char self[FIO_PATH_MAX];
    // For "/srv/bin/imex", binDir is "/srv/bin/", and "/srv/bin/.." resolves to the root "/srv/".
    // The plain append of ".." depends on binDir ending in the separator.
    if (argv0 && argv0[0] == PATH_SEP)
        TProcStrCopy(self, argv0, sizeof self);
    else if (PlatSelfPath(self, sizeof self) != 0)
        return -1;
    char binDir[FIO_PATH_MAX];
    FIODirName(self, binDir);
    std::string parent = std::string(binDir) + "..";
    return ToolCanonDir(parent.c_str(), out);
}

int ToolWorkDir(const char *root, int create)
{
    std::string dir = std::string(root) + ROOT_IMEX_DIR;
    int rc = 0;
    if (!PlatExists(dir.c_str())) {
        if (!create)
            return 1;
        // Only the last directory is set to 0700. Parents that ToolMkdirs makes keep their default
        // mode.
        rc = ToolMkdirs(dir.c_str()) == 0 && PlatChmod(dir.c_str(), 0700) == 0 ? 0 : -1;
    } else if (!PlatIsDir(dir.c_str())) {
        PlatSetErrno(ENOTDIR);
        rc = -1;
    } else if (PlatFileMode(dir.c_str()) != 0700) {
        rc = PlatChmod(dir.c_str(), 0700);
    }
    if (rc == 0)
        return 0;
    char err[256];
    TProcSysErrMsg(PlatErrno(), err, sizeof err);
    DLOG("[ToolWorkDir] ERROR: no private working directory %s: %s", dir.c_str(), err);
    ErrMsg("[settings] ERROR: no private working directory %s: %s\n", dir.c_str(), err);
    return -1;
}

namespace {

// The lock file is made private like everything else in the directory.
int LockFileReady(const char *root, std::string *path)
{
    *path = std::string(root) + ROOT_IMEX_LOCK;
    if (PlatExists(path->c_str()))
        return 0;
    // If another process creates the file between the existence check and this create, the
    // resulting exists error still counts as ready. The descriptor is closed at once, and the lock
    // is later taken by path.
    FdScope f{PlatCreateExclusive(path->c_str(), 0600)};
    return f.fd >= 0 || PlatIsExistError(PlatErrno()) ? 0 : -1;
}

int LockFailed(const std::string &path)
{
    char err[256];
    TProcSysErrMsg(PlatErrno(), err, sizeof err);
    DLOG("[ToolLockSettings] ERROR: cannot lock %s: %s", path.c_str(), err);
    ErrMsg("[settings] ERROR: cannot lock %s: %s\n", path.c_str(), err);
    return -1;
}

} // namespace

int ToolLockSettings(const char *root, int mode, FLockScope *lock)
{
    std::string path;
    if (ToolWorkDir(root, 1) != 0)
        return -1;
    if (LockFileReady(root, &path) == 0 && lock->Take(path.c_str(), mode) == 0)
        return 0;
    return LockFailed(path);
}

int ToolTryLockSettings(const char *root, FLockScope *lock)
{
    // This function never creates the working directory. When it is missing, the 1 from
    // ToolWorkDir is passed on as busy.
    int rc = ToolWorkDir(root, 0);
    if (rc != 0)
        return rc;
    std::string path;
    if (LockFileReady(root, &path) != 0)
        return LockFailed(path);
    rc = lock->Try(path.c_str(), FLOCK_EXCLUSIVE);
    return rc < 0 ? LockFailed(path) : rc;
}
