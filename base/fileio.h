// File and directory helpers: full directory paths, path pieces, whole-file
// reads and writes, copies, touches, existence tests and directory chains.
// Path buffers are 1024 bytes; directory paths end in the separator.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

enum { FIO_PATH_MAX = 1024 };

// A stdio stream closed when it leaves its scope (a null one is left alone).
struct FIOFileCloser {
    void operator()(FILE *f) const
    {
        if (f)
            fclose(f);
    }
};
using FIOFilePtr = std::unique_ptr<FILE, FIOFileCloser>;

// Suffix of an unfinished write: a file being replaced is first written as
// "<path>.<pid>" FIO_TEMP_SUFFIX in its own directory; no settings part ever
// holds such a file.
#define FIO_TEMP_SUFFIX ".imextmp"

int FIOGenFullPath(const char *dir, char *out);
int FIOAddBackslash(char *path);
const char *FIOBaseName(const char *path);
int FIODirName(const char *path, char *out);
int FIOExist(const char *path);
long FIOFileSize(FILE *stream, int keepPosition);
// Reads the whole file at path byte for byte into *out (replaced), up to its
// end however far that is. A directory is refused (EISDIR); a file longer than
// maxLen bytes (negative: no limit) is refused unread (EFBIG). *size, when size
// is not null, gets the length found on opening. 0, or -1 with errno kept; no
// message (callers say what failed).
int FIOReadBytes(const char *path, std::string *out, long long maxLen = -1,
                 long long *size = nullptr);
// Reads the whole file in text mode (a CR before an LF dropped, a final LF
// added to a text that lacks one) into a NUL-terminated *buf of *len bytes;
// says what failed on standard error. The caller frees *buf with free().
int FIOReadFile(const char *path, char **buf, int *len);
int FIOWriteFile(const void *data, int len, const char *path);
// Writes all bytes to a created or truncated file with the given permission
// bits and syncs them; a failed write removes the file again. 0, or -1 with
// the error number kept; no message (callers say what failed).
int FIOWriteSynced(const char *path, const void *data, size_t len, int perm);
// Writes tmpPath with FIOWriteSynced, then renames it over path, so that a
// reader finds the old file or the new one, never a torn one. 0 or -1 as above.
int FIOReplaceFile(const char *path, const char *tmpPath, const void *data, size_t len, int perm);
// out (FIO_PATH_MAX bytes) = path + "." + process id + FIO_TEMP_SUFFIX, the
// temporary name of FIOReplaceFile. 0, or -1 when it would not fit.
int FIOTempName(const char *path, char *out);
int FIOCopyFile(const char *src, const char *dst);
int FIOTouch(const char *path);
int FIOMkdir(const char *path);
int FIOMkdirs(const char *path);
