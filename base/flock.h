// Cooperative locks between processes on byte 0 of an existing lock file.
// A held lock is the open handle of the lock file; it goes away with
// FLockUn or when the process ends.
#pragma once

enum {
    FLOCK_SHARED = 1,
    FLOCK_EXCLUSIVE = 2, // lock-mode bit
    FLOCK_READ = 1,      // access bits
    FLOCK_WRITE = 2,
};

typedef int FLockHandle; // -1 when no lock is held

int FLockExec(FLockHandle *handle, const char *path, int mode, int access);
int FLockUn(FLockHandle *handle);
// FLockExec that never waits: 0 with the lock held, 1 when another holder has
// a conflicting lock (no message), -1 on failure with a message.
int FLockTry(FLockHandle *handle, const char *path, int mode);
// Closes the handle without releasing the lock: a child process that
// inherited the handle goes on holding the lock until it ends (without such
// a child, closing releases it). 0 or -1.
int FLockDrop(FLockHandle *handle);

// Holds a lock for one scope and releases it on every way out.
class FLockScope {
public:
    FLockScope() = default;
    FLockScope(const FLockScope &) = delete;
    FLockScope &operator=(const FLockScope &) = delete;
    ~FLockScope() { Release(); }
    int Take(const char *path, int mode) { return FLockExec(&handle_, path, mode, FLOCK_READ); }
    int Try(const char *path, int mode) { return FLockTry(&handle_, path, mode); }
    int Release() { return handle_ >= 0 ? FLockUn(&handle_) : 0; }
    // Leaves the lock to a child that inherited the handle (FLockDrop).
    int Drop() { return handle_ >= 0 ? FLockDrop(&handle_) : 0; }
    bool Held() const { return handle_ >= 0; }

private:
    FLockHandle handle_ = -1;
};
