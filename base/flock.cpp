/*
 * Takes and releases the byte-0 locks declared in flock.h through the platform layer, printing a
 * message on each failure except a plain conflict in FLockTry. Locking opens the existing lock
 * file read-write, stores the descriptor in the handle only once the lock is held, and closes it
 * otherwise. FLockUn and FLockDrop set the handle to -1 before anything else, so it reads as
 * unheld even when they fail.
 */
#include "base/flock.h"

#include <cstdio>

#include "base/errmsg.h"
#include "base/platform.h"
#include "base/textproc.h"

int FLockExec(FLockHandle *handle, const char *path, int mode, int access)
{
    (void)access; // an exclusive lock needs write access, so both are always asked
    if (!handle || !path) {
        ErrMsg("[flock] ERROR: null args in %s\n", "FLockExec");
        return -1;
    }
    int fd = PlatLockFileOpen(path);
    if (fd < 0) {
        ErrMsg("[flock] ERROR: open failed: %s: %d\n", path, PlatErrno());
        return -1;
    }
    // Only the FLOCK_EXCLUSIVE bit decides: any other mode asks for a shared lock, and the call
    // waits until it is granted.
    if (PlatLockByte0(fd, (mode & FLOCK_EXCLUSIVE) != 0) != 0) {
        ErrMsg("[flock] ERROR: lock failed: %s: %d\n", path, PlatErrno());
        PlatClose(fd);
        return -1;
    }
    *handle = fd;
    return 0;
}

int FLockUn(FLockHandle *handle)
{
    if (!handle) {
        ErrMsg("[flock] ERROR: null args in %s\n", "FLockUn");
        return -1;
    }
    int fd = *handle;
    *handle = -1;
    // The descriptor is closed even when unlocking fails.
    if (PlatUnlockByte0(fd) != 0) {
        ErrMsg("[flock] ERROR: un-flock failed: %s\n", TProcSysErrMsg(PlatErrno(), nullptr, 0));
        if (fd >= 0)
            PlatClose(fd);
        return -1;
    }
    PlatClose(fd);
    return 0;
}

int FLockTry(FLockHandle *handle, const char *path, int mode)
{
    if (!handle || !path) {
        ErrMsg("[flock] ERROR: null args in %s\n", "FLockTry");
        return -1;
    }
    int fd = PlatLockFileOpen(path);
    if (fd < 0) {
        ErrMsg("[flock] ERROR: open failed: %s: %d\n", path, PlatErrno());
        return -1;
    }
    int rc = PlatTryLockByte0(fd, (mode & FLOCK_EXCLUSIVE) != 0);
    if (rc != 0) {
        if (rc < 0)
            ErrMsg("[flock] ERROR: lock failed: %s: %d\n", path, PlatErrno());
        PlatClose(fd);
        return rc;
    }
    *handle = fd;
    return 0;
}

int FLockDrop(FLockHandle *handle)
{
    if (!handle) {
        ErrMsg("[flock] ERROR: null args in %s\n", "FLockDrop");
        return -1;
    }
    int fd = *handle;
    *handle = -1;
    return fd >= 0 ? PlatClose(fd) : 0;
}
