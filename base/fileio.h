// File and directory helpers: full directory paths, path pieces, whole-file
// reads and writes, copies, touches, existence tests and directory chains.
// Path buffers are 1024 bytes; directory paths end in the separator.
#pragma once

#include <cstdio>

enum { FIO_PATH_MAX = 1024 };

int FIOGenFullPath(const char *dir, char *out);
int FIOAddBackslash(char *path);
const char *FIOBaseName(const char *path);
int FIODirName(const char *path, char *out);
int FIOExist(const char *path);
long FIOFileSize(FILE *stream, int keepPosition);
// The caller frees *buf with free().
int FIOReadFile(const char *path, char **buf, int *len);
int FIOWriteFile(const void *data, int len, const char *path);
int FIOCopyFile(const char *src, const char *dst);
int FIOTouch(const char *path);
int FIOMkdir(const char *path);
int FIOMkdirs(const char *path);
