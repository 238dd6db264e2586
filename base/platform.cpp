// POSIX implementation of the platform layer.
#include "base/platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// ---- processes and errors ------------------------------------------------

int PlatGetPid() { return (int)getpid(); }

int PlatFork()
{
    fflush(nullptr); // buffered output must not be written twice
    pid_t pid = fork();
    return pid < 0 ? -1 : (int)pid;
}

// Retries a wait broken by a signal and maps the status shell-style: a normal exit gives its
// value, a death by signal 128 plus its number (SIGKILL, 9, gives 137), anything else -1;
// *exitCode is untouched when -1 is returned.
int PlatWaitChild(int pid, int *exitCode)
{
    int status = 0;
    pid_t w;
    do {
        w = waitpid((pid_t)pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w != (pid_t)pid)
        return -1; // also with SIGCHLD ignored: the kernel reaped it, its status is lost
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return 0;
}

int PlatProcessAlive(int pid)
{
    // Signal 0 only tests for the process; EPERM means it exists under another user, so only other
    // errors count as gone. pid 0 or below is refused before kill, where it would address a
    // process group.
    if (pid <= 0 || (kill((pid_t)pid, 0) != 0 && errno != EPERM))
        return 0;
    // A zombie has ended; it only waits for a parent (or an init that is
    // slow to reap) to collect its status.
    char path[64], stat[512];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    stat[n > 0 ? n : 0] = '\0';
    // The state letter is found after the last ')' because the command name may itself hold spaces
    // or ')'. A missing /proc entry or an empty read counts as alive, since kill already found the
    // process.
    const char *end = strrchr(stat, ')');
    return end && end[1] == ' ' && end[2] == 'Z' ? 0 : 1;
}

void PlatStopSelf() { raise(SIGSTOP); }
long PlatGetTid() { return (long)gettid(); }
int PlatErrno() { return errno; }
void PlatSetErrno(int err) { errno = err; }

const char *PlatStrError(int err, char *buf, size_t size)
{
    if (!buf || size == 0)
        return "";
    // GNU strerror_r may hand back a static text instead of filling buf.
    const char *s = strerror_r(err, buf, size);
    // Whatever text came back is copied into buf, cut to size-1 bytes: with size 8, "No such file
    // or directory" becomes "No such".
    if (s != buf) {
        size_t n = strlen(s);
        if (n >= size)
            n = size - 1;
        memcpy(buf, s, n);
        buf[n] = '\0';
    }
    return buf;
}

int PlatIsNoEntError(int err) { return err == ENOENT; }
int PlatIsInvalError(int err) { return err == EINVAL; }
int PlatIsExistError(int err) { return err == EEXIST; }

// ---- time ------------------------------------------------------------------

int64_t PlatTimeNow() { return (int64_t)time(nullptr); }

void PlatTimeNowMs(int64_t *sec, int *ms)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    *sec = (int64_t)ts.tv_sec;
    *ms = (int)(ts.tv_nsec / 1000000);
}

long PlatStdZoneOffset()
{
    static bool ready = false;
    // tzset runs on the first call only; timezone is the standard-time offset in seconds west of
    // UTC, so a zone one hour east gives -3600. Later changes to TZ are not seen.
    if (!ready) {
        tzset();
        ready = true;
    }
    return (long)timezone;
}

int PlatLocalTime(int64_t t, struct tm *out)
{
    time_t tt = (time_t)t;
    return localtime_r(&tt, out) ? 0 : -1;
}

int PlatUtcTime(int64_t t, struct tm *out)
{
    time_t tt = (time_t)t;
    return gmtime_r(&tt, out) ? 0 : -1;
}

void PlatSleepMs(int ms)
{
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    // nanosleep writes the time still left back into ts, so a sleep broken by a signal resumes for
    // the remainder only; 1500 ms starts as {1, 500000000}.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// ---- files and directories -------------------------------------------------

int PlatExists(const char *path)
{
    struct stat st;
    if (stat(path, &st) == 0)
        return 1;
    // EACCES means a directory on the way cannot be searched, so the entry cannot be shown absent
    // and counts as existing; any other failure gives 0.
    return errno == EACCES ? 1 : 0;
}

int PlatIsDir(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int PlatMtime(const char *path, int64_t *mtime)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    *mtime = (int64_t)st.st_mtime;
    return 0;
}

int PlatMtimeNs(const char *path, int64_t *mtimeNs)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    *mtimeNs = (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return 0;
}

// 0755 is narrowed by the umask; after PlatProcessInit (umask 077) new directories come out 0700.
int PlatMkdir(const char *path) { return mkdir(path, 0755) == 0 ? 0 : -1; }
int PlatChdir(const char *path) { return chdir(path) == 0 ? 0 : -1; }
int PlatGetCwd(char *buf, size_t size) { return getcwd(buf, size) ? 0 : -1; }
int PlatSetTimesNow(const char *path) { return utimensat(AT_FDCWD, path, nullptr, 0) == 0 ? 0 : -1; }
int PlatUnlink(const char *path) { return unlink(path) == 0 ? 0 : -1; }
int PlatRename(const char *from, const char *to) { return rename(from, to) == 0 ? 0 : -1; }
int PlatLink(const char *from, const char *to) { return link(from, to) == 0 ? 0 : -1; }

int PlatOpenRead(const char *path) { return open(path, O_RDONLY | O_CLOEXEC); }
int PlatOpenReadWrite(const char *path) { return open(path, O_RDWR | O_CLOEXEC); }

int PlatCreateFile(const char *path, int perm)
{
    return open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, (mode_t)perm);
}

int PlatCreateExclusive(const char *path, int perm)
{
    return open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, (mode_t)perm);
}

int PlatOpenAppend(const char *path, int truncate)
{
    return open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0644);
}

long long PlatFdSize(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
}

long PlatRead(int fd, void *buf, size_t n)
{
    ssize_t r;
    do {
        r = read(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    return (long)r;
}

long PlatWrite(int fd, const void *buf, size_t n)
{
    const char *p = static_cast<const char *>(buf);
    size_t done = 0;
    // Loops over short writes. An error after some progress returns the partial count, so callers
    // compare the result with n: 100 bytes of which 60 went out before a failure give 60.
    while (done < n) {
        ssize_t w = write(fd, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return done ? (long)done : -1;
        }
        done += (size_t)w;
    }
    return (long)done;
}

int PlatClose(int fd) { return close(fd) == 0 ? 0 : -1; }
int PlatFsync(int fd) { return fsync(fd) == 0 ? 0 : -1; }

int PlatFileMode(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

int PlatChmod(const char *path, int perm) { return chmod(path, (mode_t)perm) == 0 ? 0 : -1; }

int PlatOwnedByMe(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    return st.st_uid == geteuid() ? 1 : 0;
}

int PlatFileOwnerName(const char *path, char *buf, size_t size)
{
    struct stat st;
    if (!buf || size == 0 || stat(path, &st) != 0)
        return -1;
    struct passwd pw, *res = nullptr;
    char store[4096];
    // An owner with no user entry, or one too large for the 4096-byte store, is given as its
    // numeric uid instead, such as "1001".
    if (getpwuid_r(st.st_uid, &pw, store, sizeof store, &res) == 0 && res)
        snprintf(buf, size, "%s", res->pw_name);
    else
        snprintf(buf, size, "%lu", (unsigned long)st.st_uid);
    return 0;
}

size_t PlatTextFilter(char *buf, size_t len)
{
    size_t out = 0;
    // Drops, in place, each CR that comes right before an LF; output never overtakes input.
    // "a\r\nb\r" (5 bytes) becomes "a\nb\r" and 4 is returned; a lone or final CR stays.
    for (size_t i = 0; i < len; i++) {
        if (buf[i] == '\r' && i + 1 < len && buf[i + 1] == '\n')
            continue;
        buf[out++] = buf[i];
    }
    return out;
}

size_t PlatReadText(FILE *f, char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        int c = getc_unlocked(f);
        if (c == EOF)
            break;
        // Looks one byte ahead and pushes it back with ungetc when it is not an LF, so a CR LF
        // pair is joined even when it straddles two calls.
        if (c == '\r') {
            int next = getc_unlocked(f);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                ungetc(next, f);
        }
        buf[got++] = (char)c;
    }
    return got;
}

// ---- locks -------------------------------------------------------------------

int PlatLockFileOpen(const char *path) { return open(path, O_RDWR | O_CLOEXEC); }

static int LockCall(int fd, int cmd, short type)
{
    struct flock fl;
    // Zeroing leaves l_pid 0, which OFD lock requests require. The range is the single byte at
    // offset 0, which need not exist in the file.
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    int rc;
    do {
        rc = fcntl(fd, cmd, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : -1;
}

int PlatLockByte0(int fd, int exclusive)
{
    // OFD locks belong to the open file description, not the process: two opens in one process
    // conflict, and a child that inherited the descriptor shares the lock, as FLockDrop in flock.h
    // describes.
    return LockCall(fd, F_OFD_SETLKW, exclusive ? F_WRLCK : F_RDLCK);
}

int PlatTryLockByte0(int fd, int exclusive)
{
    if (LockCall(fd, F_OFD_SETLK, exclusive ? F_WRLCK : F_RDLCK) == 0)
        return 0;
    // A conflicting holder shows up as EAGAIN or EACCES depending on the system; both give 1, any
    // other failure -1.
    return errno == EAGAIN || errno == EACCES ? 1 : -1;
}

int PlatUnlockByte0(int fd) { return LockCall(fd, F_OFD_SETLK, F_UNLCK); }

int PlatRedirectStderr(const char *path)
{
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // Pending stderr text is flushed to the old target first. dup2 leaves descriptor 2 without
    // close-on-exec, so children inherit the new stderr.
    fflush(stderr);
    int rc = dup2(fd, 2) < 0 ? -1 : 0;
    close(fd);
    return rc;
}

// ---- miscellany -------------------------------------------------------------

int PlatRandomBytes(void *buf, size_t n)
{
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = getrandom(p, n, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        p += r;
        n -= (size_t)r;
    }
    return 0;
}

int PlatHostShortName(char *buf, size_t size)
{
    if (!buf || size == 0 || gethostname(buf, size) != 0)
        return -1;
    // gethostname need not terminate a truncated name, so the last byte is forced to NUL; the name
    // is then cut at its first dot, "build01.lan" giving "build01".
    buf[size - 1] = '\0';
    if (char *dot = strchr(buf, '.'))
        *dot = '\0';
    return 0;
}

int PlatEffectiveUserName(char *buf, size_t size)
{
    struct passwd pw, *res = nullptr;
    char store[4096];
    if (!buf || size == 0 || getpwuid_r(geteuid(), &pw, store, sizeof store, &res) != 0 || !res)
        return -1;
    snprintf(buf, size, "%s", res->pw_name);
    return 0;
}

int PlatSelfPath(char *buf, size_t size)
{
    if (!buf || size < 2)
        return -1;
    ssize_t n = readlink("/proc/self/exe", buf, size - 1);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    return 0;
}

// ---- child processes --------------------------------------------------------

int PlatSplitCommandLine(const char *cmdline, char *store, char **argv, int maxArgs)
{
    // Splits on blanks and tabs, writing each argument NUL-terminated into store, which needs
    // strlen(cmdline)+1 bytes; argv gets at most maxArgs-1 pointers and then a null. Double quotes
    // group blanks and are dropped, and a backslash before a quote gives a literal quote: a "b c"
    // d\"e yields a, b c and d"e. Returns the count, 0 for an empty or all-blank line.
    int argc = 0;
    const char *p = cmdline;
    char *w = store;
    while (*p && argc < maxArgs - 1) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p)
            break;
        argv[argc++] = w;
        bool quoted = false;
        while (*p) {
            if (*p == '\\' && p[1] == '"') {
                *w++ = '"';
                p += 2;
            } else if (*p == '"') {
                quoted = !quoted;
                p++;
            } else if (!quoted && (*p == ' ' || *p == '\t')) {
                break;
            } else {
                *w++ = *p++;
            }
        }
        *w++ = '\0';
    }
    argv[argc] = nullptr;
    return argc;
}

namespace {

struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

struct SpawnSetup {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
    }
};

// Waiting for our own child needs SIGCHLD at its default: a web server may
// start us with it ignored, and then the kernel reaps the child itself and
// its exit code is lost. The caller's disposition is restored afterwards.
struct ChildSignalScope {
    struct sigaction saved;
    bool changed = false;
    ChildSignalScope()
    {
        if (sigaction(SIGCHLD, nullptr, &saved) != 0)
            return;
        if (saved.sa_handler == SIG_IGN || (saved.sa_flags & SA_NOCLDWAIT)) {
            struct sigaction dfl;
            memset(&dfl, 0, sizeof dfl);
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            changed = sigaction(SIGCHLD, &dfl, nullptr) == 0;
        }
    }
    ~ChildSignalScope()
    {
        if (changed)
            sigaction(SIGCHLD, &saved, nullptr);
    }
};

int64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

struct Stream {
    Fd *fd;
    PlatChunkFn fn;
    void *ctx;
};

// Reads what one pipe offers; returns false at end of file or on an error.
bool DrainOnce(Stream &s, char *buf, size_t chunk)
{
    ssize_t r;
    do {
        r = read(s.fd->fd, buf, chunk);
    } while (r < 0 && errno == EINTR);
    // End of file or an error closes and forgets the pipe, which drops it from the next poll and
    // from the run loop's condition.
    if (r <= 0) {
        s.fd->reset();
        return false;
    }
    if (s.fn)
        s.fn(s.ctx, buf, (size_t)r);
    return true;
}

// One child on its way: the read ends of its pipes, its process descriptor
// (when the kernel has them) and what the wait has learnt so far.
struct ChildRun {
    pid_t pid = -1;
    Fd outR, errR, pidFd;
    int64_t deadline = -1;
    bool exited = false, killed = false;
    int status = 0;
};

// Spawn: makes the pipes asked for and starts argv[0] in its own process group.
int SpawnChild(char *const *argv, const PlatChildIo *io, ChildRun *c, int *sysErr)
{
    // The write ends live only in this function: their destructors close them in the parent on
    // return, so the parent keeps just the read ends and sees end of file once the child side
    // closes them.
    Fd outW, errW, devNull;
    int fds[2];
    if (io->pipeOut) {
        if (pipe2(fds, O_CLOEXEC) != 0) {
            *sysErr = errno;
            return PLAT_RUN_PIPE_OUT;
        }
        c->outR.fd = fds[0];
        outW.fd = fds[1];
    }
    if (io->pipeErr) {
        if (pipe2(fds, O_CLOEXEC) != 0) {
            *sysErr = errno;
            return PLAT_RUN_PIPE_ERR;
        }
        c->errR.fd = fds[0];
        errW.fd = fds[1];
    }
    // Standard input always comes from /dev/null, which also takes any output neither piped nor
    // given a descriptor.
    devNull.fd = open("/dev/null", O_RDWR | O_CLOEXEC);

    SpawnSetup sp;
    int outTarget = io->pipeOut ? outW.fd : (io->directOut >= 0 ? io->directOut : devNull.fd);
    int errTarget = io->pipeErr ? errW.fd : (io->directErr >= 0 ? io->directErr : devNull.fd);
    posix_spawn_file_actions_adddup2(&sp.fa, devNull.fd, 0);
    posix_spawn_file_actions_adddup2(&sp.fa, outTarget, 1);
    posix_spawn_file_actions_adddup2(&sp.fa, errTarget, 2);

    sigset_t noSignals, defaults;
    sigemptyset(&noSignals);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    // Ignored dispositions survive exec, and the parent ignores SIGPIPE after PlatProcessInit and
    // may ignore SIGCHLD; the child gets both back at default, with an empty signal mask.
    posix_spawnattr_setflags(&sp.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                           POSIX_SPAWN_SETSIGDEF);
    // Group 0 makes the child head a new process group whose id is its pid, so ReapChild's
    // kill(-pid) also reaches what it starts.
    posix_spawnattr_setpgroup(&sp.attr, 0);
    posix_spawnattr_setsigmask(&sp.attr, &noSignals);
    posix_spawnattr_setsigdefault(&sp.attr, &defaults);

    // posix_spawn does no PATH search, so argv[0] must be a path; it returns its error number
    // rather than setting errno.
    int rc = posix_spawn(&c->pid, argv[0], &sp.fa, &sp.attr, argv, environ);
    if (rc != 0) {
        *sysErr = rc;
        return PLAT_RUN_SPAWN;
    }
    // The process descriptor turns readable when the child ends, so poll can wait for the exit;
    // when the kernel refuses it, the value is -1 and PumpOutput looks every 20 ms instead.
    c->pidFd.fd = (int)syscall(SYS_pidfd_open, c->pid, 0);
    return PLAT_RUN_OK;
}

// Pump: one poll of the pipes, the child and the deadline; true: nothing to poll.
bool PumpOutput(ChildRun &c, Stream &out, Stream &err, char *buf, size_t chunk)
{
    struct pollfd pfd[3];
    int n = 0, iOut = -1, iErr = -1;
    if (c.outR.fd >= 0) {
        iOut = n;
        pfd[n++] = {c.outR.fd, POLLIN, 0};
    }
    if (c.errR.fd >= 0) {
        iErr = n;
        pfd[n++] = {c.errR.fd, POLLIN, 0};
    }
    // wait is the poll timeout: -1 blocks, otherwise the smaller of 20 ms (no process descriptor)
    // and the time to the deadline. With a descriptor and 500 ms left it is 500; without one and 7
    // ms left, 7; a passed deadline gives 0.
    int wait = -1;
    if (!c.exited) {
        if (c.pidFd.fd >= 0)
            pfd[n++] = {c.pidFd.fd, POLLIN, 0};
        else
            wait = 20; // no process descriptor: look at the child now and then
        if (c.deadline >= 0 && !c.killed) {
            int64_t left = c.deadline - NowMs();
            if (left < 0)
                left = 0;
            if (wait < 0 || left < wait)
                wait = (int)left;
        }
    }
    if (n > 0 || wait >= 0) {
        int pr = poll(pfd, (nfds_t)n, wait);
        if (pr < 0 && errno != EINTR) {
            PlatSleepMs(1);
        } else if (pr > 0) {
            // Hang-up and error are drained too: the read then returns 0 or -1 and closes the
            // pipe, which poll would otherwise report ready on every pass.
            if (iOut >= 0 && (pfd[iOut].revents & (POLLIN | POLLHUP | POLLERR)))
                DrainOnce(out, buf, chunk);
            if (iErr >= 0 && (pfd[iErr].revents & (POLLIN | POLLHUP | POLLERR)))
                DrainOnce(err, buf, chunk);
        }
    }
    return n == 0 && wait < 0;
}

// Reap: collects the child once it has ended, or kills its group past the deadline.
void ReapChild(ChildRun &c, bool block)
{
    if (!c.exited) {
        pid_t w = block ? waitpid(c.pid, &c.status, 0) : waitpid(c.pid, &c.status, WNOHANG);
        if (w == c.pid)
            c.exited = true;
        else if (w < 0 && errno != EINTR)
            c.exited = true; // cannot happen for our own child; do not spin
    }
    if (!c.exited && !c.killed && c.deadline >= 0 && NowMs() >= c.deadline) {
        // SIGKILL goes to the whole group and then to the child itself, reaching it even if it
        // left the group; the loop then runs on until the child is collected and its pipes reach
        // end of file.
        kill(-c.pid, SIGKILL);
        kill(c.pid, SIGKILL);
        c.killed = true;
    }
}

} // namespace

int PlatRunCommand(const char *cmdline, const PlatChildIo *io, int timeoutMs,
                   int *exitCode, int *sysErr)
{
    *sysErr = 0;
    size_t len = strlen(cmdline);
    std::unique_ptr<char[]> store(new char[len + 1]);
    // Arguments are separated by at least one blank, so there are at most about half as many as
    // characters: "a b c" (5 chars) has 3, within the 5/2+2 = 4 slots that also hold the null.
    std::vector<char *> argv(len / 2 + 2);
    if (PlatSplitCommandLine(cmdline, store.get(), argv.data(), (int)argv.size()) == 0) {
        *sysErr = ENOENT;
        return PLAT_RUN_NO_ARGS;
    }

    ChildRun c;
    // Created before the spawn and kept until return, so SIGCHLD stays at default for the whole
    // wait.
    ChildSignalScope childSignal;
    int rc = SpawnChild(argv.data(), io, &c, sysErr);
    if (rc != PLAT_RUN_OK)
        return rc;

    size_t chunk = io->chunkSize ? io->chunkSize : 1023;
    std::unique_ptr<char[]> buf(new char[chunk]);
    Stream out = {&c.outR, io->onOut, io->outCtx};
    Stream err = {&c.errR, io->onErr, io->errCtx};
    c.deadline = timeoutMs > 0 ? NowMs() + timeoutMs : -1;
    // Runs until both pipes reached end of file and the child was collected, so output still
    // buffered in a pipe after the exit is delivered.
    while (c.outR.fd >= 0 || c.errR.fd >= 0 || !c.exited)
        ReapChild(c, PumpOutput(c, out, err, buf.get(), chunk));

    if (c.killed) {
        *exitCode = -1;
        return PLAT_RUN_TIMEOUT;
    }
    // Same mapping as PlatWaitChild: exit(3) gives 3, a death by SIGSEGV (11) gives 139.
    if (WIFEXITED(c.status))
        *exitCode = WEXITSTATUS(c.status);
    else if (WIFSIGNALED(c.status))
        *exitCode = 128 + WTERMSIG(c.status);
    else
        *exitCode = -1;
    return PLAT_RUN_OK;
}

// ---- directory listing and detaching ----------------------------------------

static int ListDir(const char *dir, bool followLinks, PlatDirFn fn, void *ctx)
{
    DIR *d = opendir(dir);
    if (!d)
        return -1;
    int dfd = dirfd(d);
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        int kind = PLAT_ENT_OTHER;
        // The entry is examined without following links. A symbolic link is PLAT_ENT_LINK when
        // links are not followed; otherwise it counts as a file only if it resolves to a regular
        // one, so a link to a directory, a dangling link or an entry that cannot be examined is
        // PLAT_ENT_OTHER.
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode))
                kind = PLAT_ENT_DIR;
            else if (S_ISREG(st.st_mode))
                kind = PLAT_ENT_FILE;
            else if (S_ISLNK(st.st_mode) && !followLinks)
                kind = PLAT_ENT_LINK;
            else if (S_ISLNK(st.st_mode) && fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode))
                kind = PLAT_ENT_FILE;
        }
        // fn sees every entry but . and .. in the order readdir gives; -1 comes only when the
        // directory cannot be opened.
        fn(ctx, e->d_name, kind);
    }
    closedir(d);
    return 0;
}

int PlatListDir(const char *dir, PlatDirFn fn, void *ctx) { return ListDir(dir, true, fn, ctx); }
int PlatListDirNoFollow(const char *dir, PlatDirFn fn, void *ctx) { return ListDir(dir, false, fn, ctx); }

int PlatPathKind(const char *path, int *perm)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return -1;
    if (perm)
        *perm = (int)(st.st_mode & 07777);
    if (S_ISREG(st.st_mode))
        return PLAT_ENT_FILE;
    if (S_ISDIR(st.st_mode))
        return PLAT_ENT_DIR;
    return S_ISLNK(st.st_mode) ? PLAT_ENT_LINK : PLAT_ENT_OTHER;
}

void PlatProcessInit()
{
    // umask 077 strips group and other bits from later creations: PlatCreateFile with 0644 gives
    // 0600. Ignoring SIGPIPE turns a write to a closed pipe into an EPIPE error instead of ending
    // the process.
    umask(077);
    signal(SIGPIPE, SIG_IGN);
}

// Double fork: returns 1 in the detached grandchild, which goes on running the caller's code, 0 in
// the original once the middle process exited with 0, and -1 on failure; the middle process always
// leaves through _exit.
int PlatDetach()
{
    fflush(nullptr); // buffered output must not be written twice
    pid_t mid = fork();
    if (mid < 0)
        return -1;
    if (mid == 0) {
        int null = open("/dev/null", O_RDWR);
        // setsid makes the middle process a session leader without a terminal; if /dev/null or
        // setsid fails it exits 1, which the original reports as -1.
        if (null < 0 || setsid() < 0)
            _exit(1);
        // The grandchild is no session leader, so it can never gain a terminal.
        pid_t pid = fork();
        if (pid != 0)
            _exit(pid > 0 ? 0 : 1);
        for (int fd = 0; fd <= 2; fd++)
            dup2(null, fd);
        if (null > 2)
            close(null);
        return 1;
    }
    int status = 0;
    for (;;) {
        if (waitpid(mid, &status, 0) == mid)
            break;
        if (errno == EINTR)
            continue;
        // With SIGCHLD ignored the kernel reaped it: its outcome is unknown,
        // and it did start.
        return errno == ECHILD ? 0 : -1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}
