/*
 * File and directory helpers built on the platform layer. Several of them report a failure as a
 * "[fileio]" line on standard error and return -1, while FIOReadBytes, FIOWriteSynced and
 * FIOReplaceFile report failure only through errno. FIOReadFile wraps FIOReadBytes with a size cap
 * and text filtering. FIOReplaceFile writes and syncs a temporary file before renaming it over the
 * target. FIOGenFullPath changes the process's working directory for a moment to resolve relative
 * paths.
 */
#include "base/fileio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/errmsg.h"
#include "base/platform.h"
#include "base/textproc.h"

namespace {

const char *ErrText(int err, char *buf, int size) { return TProcSysErrMsg(err, buf, size); }

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Absolute in the sense the callers rely on: rooted and free of "." and ".."
// pieces, so it can be used as it stands.
// A dot inside a name ("/srv/imex.5/") is fine: only whole pieces count.
bool IsPlainAbsolute(const char *path)
{
    // path[0] is a separator, so the first '.' found is at index 1 or later and reading p[-1]
    // stays inside the string.
    if (path[0] != PATH_SEP)
        return false;
    for (const char *p = path; (p = strchr(p, '.')) != nullptr; p++) {
        bool starts = IsSep(p[-1]);
        const char *end = p[1] == '.' ? p + 2 : p + 1;
        // Only a whole piece counts: "/a/../b" and "/a/." fail, while "/srv/imex.5/" and "/a/..x"
        // pass.
        if (starts && (*end == '\0' || IsSep(*end)))
            return false;
    }
    return true;
}

} // namespace

int FIOAddBackslash(char *path)
{
    if (!path)
        return 0;
    int len = (int)strlen(path);
    // The caller must leave room for two more bytes; the length before the append is returned.
    if (len == 0 || path[len - 1] != PATH_SEP) {
        path[len] = PATH_SEP;
        path[len + 1] = '\0';
    }
    return len;
}

int FIOGenFullPath(const char *dir, char *out)
{
    if (!dir || !*dir || !out)
        return -1;
    char err[256];
    // An absolute path is only checked for existence; any other path is resolved by changing into
    // it and asking for the working directory.
    if (IsPlainAbsolute(dir)) {
        TProcStrCopy(out, dir, FIO_PATH_MAX - 1);
        FIOAddBackslash(out);
        if (!PlatExists(out)) {
            ErrMsg("[fileio] ERROR: cannot access path: %s: %s\n", out,
                    ErrText(PlatErrno(), err, sizeof err));
            return -1;
        }
        return 0;
    }
    char saved[FIO_PATH_MAX];
    if (PlatGetCwd(saved, FIO_PATH_MAX - 1) != 0) {
        ErrMsg("[fileio] ERROR: cannot get current directory: %s\n",
                ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    if (PlatChdir(dir) != 0) {
        ErrMsg("[fileio] ERROR: cannot chdir to: %s: %s\n", dir,
                ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    int rc = 0;
    if (PlatGetCwd(out, FIO_PATH_MAX - 1) != 0) {
        ErrMsg("[fileio] ERROR: cannot get current directory: %s\n",
                ErrText(PlatErrno(), err, sizeof err));
        rc = -1;
    } else {
        FIOAddBackslash(out);
    }
    // Restores the saved directory whatever happened in between; if the restore fails, the result
    // is -1 even after a good resolution.
    if (PlatChdir(saved) != 0) {
        ErrMsg("[fileio] ERROR: cannot chdir to: %s: %s\n", dir,
                ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    return rc;
}

const char *FIOBaseName(const char *path)
{
    const char *base = path;
    // Both separators count: "a\\b/c" gives "c".
    for (const char *p = path; *p; p++)
        if (IsSep(*p))
            base = p + 1;
    return base;
}

int FIODirName(const char *path, char *out)
{
    if (!path || !out)
        return -1;
    int n = (int)(FIOBaseName(path) - path);
    // Keeps the trailing separator: "a/b/c" gives "a/b/", and a bare "c" gives "".
    return TProcCopyN(out, path, n, FIO_PATH_MAX);
}

int FIOExist(const char *path) { return path && PlatExists(path) ? 1 : 0; }

long FIOFileSize(FILE *stream, int keepPosition)
{
    char err[256];
    if (!stream) {
        ErrMsg("[fileio] ERROR: null file handle\n");
        return -1;
    }
    long pos = 0;
    // Only a value of exactly 1 saves the position and puts it back afterwards.
    if (keepPosition == 1 && (pos = ftell(stream)) < 0) {
        ErrMsg("[fileio] ERROR: ftell failed: %s\n", ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    if (fseek(stream, 0, SEEK_END) != 0) {
        ErrMsg("[fileio] ERROR: fseek failed: %s\n", ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    long size = ftell(stream);
    if (size < 0) {
        ErrMsg("[fileio] ERROR: ftell failed: %s\n", ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    if (keepPosition == 1 && fseek(stream, pos, SEEK_SET) != 0) {
        ErrMsg("[fileio] ERROR: fseek failed: %s\n", ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    return size;
}

int FIOReadBytes(const char *path, std::string *out, long long maxLen, long long *size)
{
    out->clear();
    if (size)
        *size = 0;
    if (PlatIsDir(path)) {
        PlatSetErrno(EISDIR); // a directory opens for reading but is no file
        return -1;
    }
    // Closes the descriptor on every return path below.
    struct FdScope {
        int fd;
        ~FdScope()
        {
            if (fd >= 0)
                PlatClose(fd);
        }
    } f{PlatOpenRead(path)};
    if (f.fd < 0)
        return -1;
    long long length = PlatFdSize(f.fd);
    // Reported even when the file is refused as too large, so the caller can tell that case from a
    // failed open.
    if (size)
        *size = length;
    if (maxLen >= 0 && length > maxLen) {
        PlatSetErrno(EFBIG);
        return -1;
    }
    if (length > 0)
        out->reserve((size_t)length);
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

int FIOReadFile(const char *path, char **buf, int *len)
{
    if (!buf || !len)
        return -1;
    *buf = nullptr;
    *len = 0;
    char err[256];
    const long long maxLen = 0x7FFFFFF0LL; // the length is a signed 32-bit count
    std::string bytes;
    long long size = 0;
    if (!path || FIOReadBytes(path, &bytes, maxLen, &size) != 0) {
        // A size above the cap means FIOReadBytes refused the file for its size, not that the open
        // failed.
        if (path && size > maxLen) {
            ErrMsg("[fileio] ERROR: allocate memory failed: %ld bytes\n", (long)size);
            return -1;
        }
        ErrMsg("[fileio] ERROR: open file failed: %s (%s)\n", path ? path : "(null)",
               ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    if ((long long)bytes.size() > maxLen) { // it grew while being read
        ErrMsg("[fileio] ERROR: allocate memory failed: %ld bytes\n", (long)bytes.size());
        return -1;
    }
    // Two extra bytes: one for an LF that may be added, one for the NUL.
    char *data = static_cast<char *>(malloc(bytes.size() + 2));
    if (!data) {
        ErrMsg("[fileio] ERROR: allocate memory failed: %d bytes\n", (int)bytes.size());
        return -1;
    }
    // An empty file yields "" with length 0 and no added LF.
    if (bytes.empty()) {
        data[0] = '\0';
        *buf = data;
        return 0;
    }
    memcpy(data, bytes.data(), bytes.size());
    // The filter may shorten the text and returns its new length; an LF is then ensured at the
    // end, so "ab" becomes "ab\n" with len 3.
    size_t got = PlatTextFilter(data, bytes.size());
    if (got == 0 || data[got - 1] != '\n')
        data[got++] = '\n';
    data[got] = '\0';
    *buf = data;
    *len = (int)got;
    return 0;
}

int FIOWriteFile(const void *data, int len, const char *path)
{
    char err[256];
    if (!path) {
        ErrMsg("[fileio] ERROR: fileName is NULL\n");
        return -1;
    }
    if (!data) {
        ErrMsg("[fileio] ERROR: data is NULL\n");
        return -1;
    }
    if (len < 0) {
        ErrMsg("[fileio] ERROR: len is less than 0: %d\n", len);
        return -1;
    }
    // Kept as is, the system's text without the path, here and below:
    // operators' log filters know these lines.
    int fd = PlatCreateFile(path, 0644);
    if (fd < 0) {
        ErrMsg("[fileio] ERROR: open file failed: %s\n", ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    long w = len > 0 ? PlatWrite(fd, data, (size_t)len) : 0;
    int rc = 0;
    if (w != len) {
        ErrMsg("[fileio] ERROR: write file failed: %s\n", ErrText(PlatErrno(), err, sizeof err));
        rc = -1;
    }
    PlatClose(fd);
    return rc;
}

int FIOWriteSynced(const char *path, const void *data, size_t len, int perm)
{
    int fd = PlatCreateFile(path, perm);
    if (fd < 0)
        return -1;
    bool ok = len == 0 || PlatWrite(fd, data, len) == (long)len;
    // The sync and close run even after a short write, and each failure is folded into ok.
    ok = PlatFsync(fd) == 0 && ok;
    // Saved before the close so that the reported errno is not overwritten by a later call.
    int err = PlatErrno();
    ok = PlatClose(fd) == 0 && ok;
    if (!ok) {
        // A file that failed is removed, so the path never holds a partial write.
        PlatUnlink(path);
        PlatSetErrno(err);
        return -1;
    }
    return 0;
}

int FIOReplaceFile(const char *path, const char *tmpPath, const void *data, size_t len, int perm)
{
    if (FIOWriteSynced(tmpPath, data, len, perm) != 0)
        return -1;
    // The target is touched only after the temporary file is complete and synced; a failed rename
    // removes the temporary and keeps that failure's errno.
    if (PlatRename(tmpPath, path) != 0) {
        int err = PlatErrno();
        PlatUnlink(tmpPath);
        PlatSetErrno(err);
        return -1;
    }
    return 0;
}

int FIOTempName(const char *path, char *out)
{
    if (!path || !out)
        return -1;
    // The process id keeps concurrent writers from sharing a temporary name; a name cut at
    // FIO_PATH_MAX is refused.
    int n = snprintf(out, FIO_PATH_MAX, "%s.%d%s", path, PlatGetPid(), FIO_TEMP_SUFFIX);
    return n >= 0 && n < FIO_PATH_MAX ? 0 : -1;
}

int FIOCopyFile(const char *src, const char *dst)
{
    char err[256];
    int in = src ? PlatOpenRead(src) : -1;
    if (in < 0) {
        ErrMsg("[fileio] ERROR: cannot open file: %s: %s\n", src ? src : "(null)",
                ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    int out = dst ? PlatCreateFile(dst, 0600) : -1;
    if (out < 0) {
        ErrMsg("[fileio] ERROR: cannot create file: %s: %s\n", dst ? dst : "(null)",
                ErrText(PlatErrno(), err, sizeof err));
        PlatClose(in);
        return -1;
    }
    char block[8192];
    int rc = 0;
    for (;;) {
        long r = PlatRead(in, block, sizeof block);
        if (r < 0) {
            ErrMsg("[fileio] ERROR: read file failed: fd: %d: %s\n", in,
                    ErrText(PlatErrno(), err, sizeof err));
            rc = -1;
            break;
        }
        if (r == 0)
            break;
        if (PlatWrite(out, block, (size_t)r) != r) {
            ErrMsg("[fileio] ERROR: write file failed: fd: %d\n", out);
            rc = -1;
            break;
        }
    }
    PlatClose(in);
    PlatClose(out);
    return rc;
}

int FIOTouch(const char *path)
{
    char err[256];
    if (!path)
        return -1;
    // An existing file is opened without being recreated, so its contents stay.
    int fd = PlatExists(path) ? PlatOpenReadWrite(path) : PlatCreateFile(path, 0644);
    if (fd < 0) {
        ErrMsg("[fileio] ERROR: open file for touch failed: %s: %s\n", path,
                ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    PlatClose(fd);
    PlatSetTimesNow(path);
    return 0;
}

int FIOMkdir(const char *path)
{
    char err[256];
    if (!path || PlatMkdir(path) != 0) {
        // Kept as is, without "ERROR:": operators' log filters know this line.
        ErrMsg("[fileio] mkdir failed: %s: %s\n", path ? path : "(null)",
                ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    return 0;
}

int FIOMkdirs(const char *path)
{
    if (!path) {
        ErrMsg("[fileio] ERROR: the dir is NULL\n");
        return -1;
    }
    if (!*path) {
        ErrMsg("[fileio] ERROR: the dir path is empty\n");
        return 0;
    }
    // A cut path would name another directory: refuse it rather than make that.
    if (strlen(path) >= FIO_PATH_MAX) {
        ErrMsg("[fileio] ERROR: the dir path is too long: '%s'\n", path);
        return -1;
    }
    char dir[FIO_PATH_MAX];
    TProcStrCopy(dir, path, sizeof dir);
    // Paths holding a byte from 0x80 up are refused before anything is created.
    if (TProcHasHiByte(dir, (int)strlen(dir))) {
        ErrMsg("[fileio] ERROR: the directory can not have hi-byte: '%s'\n", dir);
        return -1;
    }
    size_t len = strlen(dir);
    // Trailing separators are stripped so the parent is computed from the last real piece: "a/b/"
    // becomes "a/b", whose parent is "a/".
    while (len > 0 && IsSep(dir[len - 1]))
        dir[--len] = '\0';
    if (len == 0) // nothing but separators: the root directory
        return PlatExists(PATH_SEP_STR) ? 0 : -1;
    if (PlatExists(dir))
        return 0;
    char parent[FIO_PATH_MAX];
    FIODirName(dir, parent);
    // A relative single name has no parent to make: it lives in the working directory.
    if (*parent && FIOMkdirs(parent) != 0) {
        ErrMsg("[fileio] ERROR: make dir failed: %s\n", parent);
        return -1;
    }
    if (FIOMkdir(dir) != 0) {
        char err[256];
        ErrMsg("[fileio] ERROR: cannot mkdir: %s: %s\n", dir, ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    return 0;
}
