// The one module that knows the operating system. Everything above it speaks
// of paths, files, locks, clocks and child processes through these functions;
// a port to another system replaces platform.cpp and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#define PATH_SEP '/'
#define PATH_SEP_STR "/"

// Standard stream descriptors.
enum { PLAT_STDIN = 0, PLAT_STDOUT = 1, PLAT_STDERR = 2 };

// ---- processes and errors ------------------------------------------------
// What every program of the system does first: files it creates are private
// to its account (umask 077), and a write to a pipe or socket whose reader
// has gone fails with EPIPE instead of ending the process (children still
// start with SIGPIPE at its default).
void PlatProcessInit();
int PlatGetPid();
long PlatGetTid();
// A child that carries on from here (buffered output is flushed first): the
// child's id in the caller, 0 in the child, -1 on failure.
int PlatFork();
// Waits for the caller's child pid to end; *exitCode receives its exit
// status, or 128 + the signal number when a signal ended it. 0 or -1.
int PlatWaitChild(int pid, int *exitCode);
// 1 when a process with this id lives (also one of another account; a
// zombie has ended and does not count), else 0.
int PlatProcessAlive(int pid);
// Stops the calling process as a stop signal does, until it is continued or
// killed: crash tests hold a process at a chosen moment with it.
void PlatStopSelf();
int PlatErrno();
void PlatSetErrno(int err);
// The system's text for an error number, in buf (always terminated).
const char *PlatStrError(int err, char *buf, size_t size);
// Error numbers the callers need to tell apart.
int PlatIsNoEntError(int err);
int PlatIsInvalError(int err);
int PlatIsExistError(int err);

// ---- time ------------------------------------------------------------------
int64_t PlatTimeNow();                          // seconds since 1970, UTC
void PlatTimeNowMs(int64_t *sec, int *ms);      // seconds and milliseconds
// Seconds west of UTC of the standard (non-daylight-saving) local time.
long PlatStdZoneOffset();
int PlatLocalTime(int64_t t, struct tm *out);   // 0 or -1
int PlatUtcTime(int64_t t, struct tm *out);     // 0 or -1
void PlatSleepMs(int ms);

// ---- files and directories -------------------------------------------------
// 1 when the path exists (also when it exists but may not be examined).
int PlatExists(const char *path);
int PlatIsDir(const char *path);
int PlatMtime(const char *path, int64_t *mtime);   // 0 or -1 (errno kept)
int PlatMtimeNs(const char *path, int64_t *mtimeNs); // nanoseconds since 1970
int PlatMkdir(const char *path);                   // 0 or -1
int PlatChdir(const char *path);                   // 0 or -1
int PlatGetCwd(char *buf, size_t size);            // 0 or -1
int PlatSetTimesNow(const char *path);             // access and modification
int PlatUnlink(const char *path);
int PlatRename(const char *from, const char *to);
// A second name `to` for the existing file `from`; fails when `to` exists. 0 or -1.
int PlatLink(const char *from, const char *to);
// Descriptor-level file access, for the few places that need permission bits
// or a single unbuffered write.
int PlatOpenRead(const char *path);                          // fd or -1
int PlatOpenReadWrite(const char *path);                     // existing file
int PlatCreateFile(const char *path, int perm);              // create/truncate, rw
int PlatCreateExclusive(const char *path, int perm);         // fails if present
// For appending from several processes at once: every write lands at the end.
int PlatOpenAppend(const char *path, int truncate);          // created if missing
long long PlatFdSize(int fd);                                // -1 on failure
long PlatRead(int fd, void *buf, size_t n);
long PlatWrite(int fd, const void *buf, size_t n);
int PlatClose(int fd);
int PlatFsync(int fd);
// Permission bits of path (0644, say), or -1 with errno kept.
int PlatFileMode(const char *path);
// Sets path's permission bits exactly (the umask does not apply). 0 or -1.
int PlatChmod(const char *path, int perm);
// 1 when the effective user owns path, 0 when another account does, -1 when
// path cannot be examined (errno kept).
int PlatOwnedByMe(const char *path);
// buf receives the name of the account that owns path (its number when it
// has no name). 0 or -1.
int PlatFileOwnerName(const char *path, char *buf, size_t size);

// Text mode as the system's text was written for: a CR that stands right
// before an LF is dropped; every other byte passes unchanged.
size_t PlatTextFilter(char *buf, size_t len);
// Reads up to n characters of a stream in text mode; returns the count.
size_t PlatReadText(FILE *f, char *buf, size_t n);

// ---- locks -------------------------------------------------------------------
// Open-file-description locks on byte 0: they belong to the descriptor, so
// two descriptors of one process conflict, and closing another descriptor of
// the same file does not drop them.
int PlatLockFileOpen(const char *path);           // existing file, rw; fd or -1
int PlatLockByte0(int fd, int exclusive);         // waits until granted
// Never waits: 0 granted, 1 when another handle holds a conflicting lock, -1 on failure.
int PlatTryLockByte0(int fd, int exclusive);
int PlatUnlockByte0(int fd);

// Points standard error at a file opened for appending (created if missing);
// on failure standard error stays as it was. 0 or -1.
int PlatRedirectStderr(const char *path);

// ---- miscellany -------------------------------------------------------------
int PlatRandomBytes(void *buf, size_t n);          // 0 or -1
int PlatHostShortName(char *buf, size_t size);     // 0 or -1
int PlatEffectiveUserName(char *buf, size_t size); // 0 or -1
// Full path of the running executable (0 or -1).
int PlatSelfPath(char *buf, size_t size);

// ---- child processes --------------------------------------------------------
// Splits a command line by the Windows rules: blanks separate, double quotes
// group, \" is a literal quote, other backslashes are literal, a quote left
// open runs to the end. Returns the number of arguments written to argv
// (argv[n] = nullptr); the strings live in store, which must hold at least
// strlen(cmdline) + 1 bytes. At most maxArgs - 1 arguments are kept.
int PlatSplitCommandLine(const char *cmdline, char *store, char **argv, int maxArgs);

typedef void (*PlatChunkFn)(void *ctx, const char *data, size_t n);

struct PlatChildIo {
    int pipeOut;            // 1: capture standard output through a pipe
    int pipeErr;            // 1: capture standard error through a pipe
    int directOut;          // without a pipe: descriptor for stdout, -1 = /dev/null
    int directErr;          // without a pipe: descriptor for stderr, -1 = /dev/null
    PlatChunkFn onOut;      // called for every chunk read from the stdout pipe
    void *outCtx;
    PlatChunkFn onErr;      // called for every chunk read from the stderr pipe
    void *errCtx;
    size_t chunkSize;       // largest chunk handed to the callbacks
};

enum PlatRunResult {
    PLAT_RUN_OK = 0,         // the child ran to its end; exit code stored
    PLAT_RUN_NO_ARGS = 1,    // the command line holds no program
    PLAT_RUN_PIPE_OUT = 2,   // the stdout pipe could not be made
    PLAT_RUN_PIPE_ERR = 3,   // the stderr pipe could not be made
    PLAT_RUN_SPAWN = 4,      // the program could not be started
    PLAT_RUN_TIMEOUT = 5,    // killed, with its process group, after the time-out
};

// Starts the command line's program directly (never through a shell) in its
// own process group, standard input from /dev/null, drains both pipes until
// end of file, and waits at most timeoutMs (0 or less: without limit).
// *exitCode receives the exit status (128 + signal number for a child killed
// by a signal we did not send); *sysErr the error number of a failure.
int PlatRunCommand(const char *cmdline, const PlatChildIo *io, int timeoutMs,
                   int *exitCode, int *sysErr);

// ---- directory listing and detaching ----------------------------------------
enum { PLAT_ENT_OTHER = 0, PLAT_ENT_FILE = 1, PLAT_ENT_DIR = 2, PLAT_ENT_LINK = 3 };
typedef void (*PlatDirFn)(void *ctx, const char *name, int kind);
// Calls fn for every entry of dir but "." and "..", in no set order. kind:
// PLAT_ENT_FILE for a regular file (also through a link), PLAT_ENT_DIR for
// a directory that is no link (so a walk never loops), else PLAT_ENT_OTHER.
// 0, or -1 when the directory cannot be read (errno kept).
int PlatListDir(const char *dir, PlatDirFn fn, void *ctx);
// Like PlatListDir, but a symbolic link is reported as PLAT_ENT_LINK whatever
// it points at, so a walk built on it never leaves the tree it starts in.
int PlatListDirNoFollow(const char *dir, PlatDirFn fn, void *ctx);
// The kind of path itself, a final symbolic link not followed: PLAT_ENT_FILE,
// PLAT_ENT_DIR, PLAT_ENT_LINK or PLAT_ENT_OTHER, with its permission bits in
// *perm when perm is not null; -1 when it cannot be examined (errno kept).
int PlatPathKind(const char *path, int *perm);

// Carries on in a detached process: a new session whose standard streams are
// /dev/null, so it holds none of the caller's pipes or terminal. Returns 1 in
// that process, 0 in the caller once the intermediate child has been reaped,
// -1 on failure (nothing was started).
int PlatDetach();
