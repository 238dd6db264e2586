// File work shared by the import/export tool and the control program: whole
// binary reads, writes that never leave a torn file, the progress files the
// status page reads, and the server root a program is installed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/fileio.h"

// Suffix of the tools' unfinished writes; no part ever holds such a file.
#define TOOL_TEMP_SUFFIX ".imextmp"

// The lock that keeps readers of the settings (shared) away from an import
// putting its files in place (exclusive), relative to the server root.
#define TOOL_LOCK_FILE "admin/imex/imex.lock"

class FLockScope;
// Creates the lock file when missing and takes the lock (FLOCK_SHARED or
// FLOCK_EXCLUSIVE), waiting until granted. 0 or -1 with a message.
int ToolLockSettings(const char *root, int mode, FLockScope *lock);

// Reads the whole file byte for byte. 0, or -1 with errno kept.
int ToolFileRead(const char *path, std::string *out);
// path + "." + process id + TOOL_TEMP_SUFFIX, in path's own directory so
// that a rename can put it in place.
std::string ToolFileTempName(const char *path);
// Writes under the temporary name, then renames it over path. 0 or -1.
int ToolFileWriteAtomic(const char *path, std::string_view data, int perm);

// A progress file: 14 little-endian signed 32-bit words.
struct ToolPgrs {
    int32_t action;     // non-zero while running
    int32_t part[3];    // 1 for each part of the action: Account, Index, System
    int32_t status[10]; // status[8] = 1: ended well; status[9] = 1: failed
};
enum { TOOL_PGRS_BYTES = 56, TOOL_PGRS_OK = 8, TOOL_PGRS_FAILED = 9 };

// Fills the record for a running action (done 0) or a finished one
// (done 1 with ok telling the outcome) over the parts of partMask.
void ToolPgrsSet(ToolPgrs *p, int partMask, int done, int ok);
int ToolPgrsWrite(const char *path, const ToolPgrs *p);   // atomic; 0 or -1

// out (FIO_PATH_MAX bytes) = dir resolved through the file system (links
// and "." or ".." pieces gone), ending in the separator. 0 or -1.
int ToolCanonDir(const char *dir, char *out);
// The server root of the running program: the parent of the directory that
// holds it (argv0 when absolute, else the executable's own path). 0 or -1.
int ToolRootDir(const char *argv0, char *out);
