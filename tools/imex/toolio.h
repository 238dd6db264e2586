// File work shared by the import/export tool and the control program: whole
// binary reads, writes that never leave a torn file, the progress files the
// status page reads, and the server root a program is installed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/fileio.h"
#include "base/rootlayout.h"
#include "imex/imexformat.h"

// Suffix of the tools' unfinished writes; no part ever holds such a file.
#define TOOL_TEMP_SUFFIX FIO_TEMP_SUFFIX
// Suffix of the second name that keeps an old file while an import replaces
// or removes it; no part ever holds such a file either.
#define TOOL_KEEP_SUFFIX ".imexkeep"

// The journal of a restore, in the working directory below the server root
// (ROOT_IMEX_DIR, mode 0700) beside the progress records.
#define TOOL_JOURNAL_FILE ROOT_IMEX_DIR "imex.journal"

class FLockScope;
// Makes the root's working directory (mode 0700) and its lock file
// (ROOT_IMEX_LOCK) when missing and takes the lock (FLOCK_SHARED or
// FLOCK_EXCLUSIVE), waiting until granted. An import or an export holds it
// exclusively from the moment it marks its record running until it has
// ended it; a program that rewrites a settings file outside an import holds
// it shared. A record found running while the lock can be had is a dead one.
// 0 or -1 with a message.
int ToolLockSettings(const char *root, int mode, FLockScope *lock);
// Takes the lock exclusively without waiting, when the working directory
// exists: 0 held, 1 busy or no working directory, -1 on failure.
int ToolTryLockSettings(const char *root, FLockScope *lock);
// The root's working directory: made with mode 0700 when missing and create
// is 1, set to 0700 when found otherwise. 0, 1 when it is missing and create
// is 0, -1 with a message.
int ToolWorkDir(const char *root, int create);

// Makes every missing directory of path (bytes above 0x7F are fine); what
// exists is left as it is. 0, or -1 with errno kept.
int ToolMkdirs(const char *path);

// Reads the whole file byte for byte (FIOReadBytes). 0, or -1 with errno kept.
int ToolFileRead(const char *path, std::string *out);
// path + "." + process id + TOOL_TEMP_SUFFIX, in path's own directory so
// that a rename can put it in place.
std::string ToolFileTempName(const char *path);
// Writes a fresh file (any file or link of that name is removed first, and
// never written through) with exactly the permission bits perm, synced.
// 0, or -1 with errno kept and nothing left behind.
int ToolFileStage(const char *path, std::string_view data, int perm);
// Writes under the temporary name, then renames it over path. 0 or -1.
int ToolFileWriteAtomic(const char *path, std::string_view data, int perm);
// Makes the names created, renamed or removed in dir durable. 0 or -1.
int ToolSyncDir(const char *dir);

// The progress records (ImexPgrs, imex/imexformat.h) the status page reads.
// Fills the record for a running action (done 0) or a finished one
// (done 1 with ok telling the outcome) over the parts of partMask.
void ToolPgrsSet(ImexPgrs *p, int partMask, int done, int ok);
int ToolPgrsWrite(const char *path, const ImexPgrs *p);   // atomic, 0600; 0 or -1
// 0 when the whole record was read, -1 otherwise (missing, short).
int ToolPgrsRead(const char *path, ImexPgrs *p);
// The mask of the record's part words.
int ToolPgrsMask(const ImexPgrs *p);

// out (FIO_PATH_MAX bytes) = dir resolved through the file system (links
// and "." or ".." pieces gone), ending in the separator. 0 or -1.
int ToolCanonDir(const char *dir, char *out);
// The server root of the running program: the parent of the directory that
// holds it (argv0 when absolute, else the executable's own path). 0 or -1.
int ToolRootDir(const char *argv0, char *out);
