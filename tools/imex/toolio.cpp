#include "tools/imex/toolio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/dukdebug.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/textproc.h"

namespace {

struct FdScope {
    int fd;
    ~FdScope()
    {
        if (fd >= 0)
            PlatClose(fd);
    }
};

} // namespace

int ToolFileRead(const char *path, std::string *out)
{
    out->clear();
    if (PlatIsDir(path)) {
        PlatSetErrno(EISDIR); // a directory opens for reading but is no file
        return -1;
    }
    FdScope f{PlatOpenRead(path)};
    if (f.fd < 0)
        return -1;
    long long size = PlatFdSize(f.fd);
    if (size > 0)
        out->reserve((size_t)size);
    char block[65536];
    for (;;) {
        long n = PlatRead(f.fd, block, sizeof block);
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        out->append(block, (size_t)n);
    }
}

std::string ToolFileTempName(const char *path)
{
    return std::string(path) + "." + std::to_string(PlatGetPid()) + TOOL_TEMP_SUFFIX;
}

int ToolFileWriteAtomic(const char *path, std::string_view data, int perm)
{
    return FIOReplaceFile(path, ToolFileTempName(path).c_str(), data.data(), data.size(), perm);
}

void ToolPgrsSet(ToolPgrs *p, int partMask, int done, int ok)
{
    memset(p, 0, sizeof *p);
    p->action = done ? 0 : 1;
    for (int i = 0; i < 3; i++)
        p->part[i] = (partMask >> i) & 1;
    if (done)
        p->status[ok ? TOOL_PGRS_OK : TOOL_PGRS_FAILED] = 1;
}

int ToolPgrsWrite(const char *path, const ToolPgrs *p)
{
    unsigned char bytes[TOOL_PGRS_BYTES];
    int32_t words[14];
    words[0] = p->action;
    memcpy(words + 1, p->part, sizeof p->part);
    memcpy(words + 4, p->status, sizeof p->status);
    for (int i = 0; i < 14; i++) {
        uint32_t w = (uint32_t)words[i];
        for (int b = 0; b < 4; b++)
            bytes[i * 4 + b] = (unsigned char)(w >> (8 * b));
    }
    return ToolFileWriteAtomic(path, std::string_view((const char *)bytes, sizeof bytes), 0644);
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
    if (argv0 && argv0[0] == PATH_SEP)
        TProcStrCopy(self, argv0, sizeof self);
    else if (PlatSelfPath(self, sizeof self) != 0)
        return -1;
    char binDir[FIO_PATH_MAX];
    FIODirName(self, binDir);
    std::string parent = std::string(binDir) + "..";
    return ToolCanonDir(parent.c_str(), out);
}

int ToolLockSettings(const char *root, int mode, FLockScope *lock)
{
    std::string path = std::string(root) + TOOL_LOCK_FILE;
    if (FIOTouch(path.c_str()) == 0 && lock->Take(path.c_str(), mode) == 0)
        return 0;
    char err[256];
    TProcSysErrMsg(PlatErrno(), err, sizeof err);
    DLOG("[ToolLockSettings] ERROR: cannot lock %s: %s", path.c_str(), err);
    fprintf(stderr, "[settings] ERROR: cannot lock %s: %s\n", path.c_str(), err);
    return -1;
}
