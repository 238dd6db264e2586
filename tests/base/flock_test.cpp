/*
 * Checks the file-lock calls across processes and threads: FLockExec locks an existing file in
 * shared or exclusive mode and fills a handle, FLockUn releases it and sets the handle back to -1,
 * and FLockScope does the same within one scope. LockChild forks a process that takes the lock,
 * reports on one pipe once it holds it and waits on a second pipe before letting go. The parent
 * polls the first pipe with a timeout to tell a blocked lock from a granted one. Each test gets a
 * fresh empty lock file from the fixture, and the failing calls shown must return -1 and print one
 * exact stderr line.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/flock.h"
#include "tests/support/testsupport.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A child process that takes a lock, reports on a pipe when it holds it, and
// keeps it until told to go (or for ever, so that its exit must release it).
class LockChild {
public:
    // The held pipe carries one byte from child to parent once the lock is taken; the parent never
    // writes to go and only closes it. The child exits with 3 to 6 to mark the step that failed
    // and with 0 on success, and Finish returns that code.
    LockChild(const std::string &path, int mode, bool releaseBeforeExit = true)
    {
        int held[2], go[2];
        EXPECT_EQ(pipe(held), 0);
        EXPECT_EQ(pipe(go), 0);
        pid_ = fork();
        if (pid_ == 0) {
            // Keep only our own pipe ends: an inherited copy of another
            // child's pipe would keep that child from ever seeing its end.
            for (int fd = 3; fd < 1024; fd++)
                if (fd != held[1] && fd != go[0])
                    close(fd);
            FLockHandle h = -1;
            if (FLockExec(&h, path.c_str(), mode, FLOCK_READ) != 0)
                _exit(3);
            // Written only after FLockExec has returned, so a byte on the pipe proves the lock is
            // held.
            if (write(held[1], "L", 1) != 1)
                _exit(4);
            char c;
            // Gives 0 at end of file once the parent closes its end, which is how Finish lets the
            // child go on.
            if (read(go[0], &c, 1) < 0)
                _exit(5);
            if (releaseBeforeExit && FLockUn(&h) != 0)
                _exit(6);
            _exit(0);
        }
        // The parent drops the child's ends, so a child that dies before its write shows as end of
        // file on held instead of a silent wait.
        close(held[1]);
        close(go[0]);
        heldFd_ = held[0];
        goFd_ = go[1];
    }
    ~LockChild()
    {
        Finish();
        close(heldFd_);
    }
    // True once the child holds its lock (waits at most ms).
    bool Holds(int ms)
    {
        if (holds_)
            return true;
        struct pollfd p = {heldFd_, POLLIN, 0};
        // Poll also returns 1 on hangup; read then gives 0 and holds_ stays false.
        if (poll(&p, 1, ms) == 1) {
            char c;
            holds_ = read(heldFd_, &c, 1) == 1;
        }
        return holds_;
    }
    int Finish()
    {
        // Closing go has to come before waitpid, because the child blocks reading it; a second
        // Finish just returns the stored status.
        if (goFd_ >= 0) {
            close(goFd_);
            goFd_ = -1;
        }
        if (pid_ > 0) {
            int st = 0;
            waitpid(pid_, &st, 0);
            pid_ = -1;
            // A death by signal is mapped above 128, e.g. signal 9 gives 137, so it can't be
            // mistaken for the child's own codes.
            exit_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return exit_;
    }

private:
    pid_t pid_ = -1;
    int heldFd_ = -1, goFd_ = -1, exit_ = -1;
    bool holds_ = false;
};

class FLockTest : public testing::Test {
protected:
    void SetUp() override
    {
        lock_ = tmp_.path() + "sess.lock";
        // The file has to exist beforehand, because FLockExec does not create a missing one.
        ts::WriteFile(lock_, "");
    }
    ts::TempDir tmp_;
    std::string lock_;
};

} // namespace

TEST_F(FLockTest, ExclusiveLockWaitsForTheOtherProcessToRelease)
{
    FLockHandle h = -1;
    ASSERT_EQ(FLockExec(&h, lock_.c_str(), FLOCK_EXCLUSIVE, FLOCK_READ), 0);
    EXPECT_GE(h, 0);
    LockChild child(lock_, FLOCK_EXCLUSIVE);
    EXPECT_FALSE(child.Holds(300)) << "the child must wait while we hold the lock";
    ASSERT_EQ(FLockUn(&h), 0);
    EXPECT_EQ(h, -1);
    EXPECT_TRUE(child.Holds(5000));
    EXPECT_EQ(child.Finish(), 0);
}

TEST_F(FLockTest, SharedLocksProceedTogetherAndExcludeAWriter)
{
    FLockHandle h = -1;
    ASSERT_EQ(FLockExec(&h, lock_.c_str(), FLOCK_SHARED, FLOCK_READ), 0);
    LockChild reader(lock_, FLOCK_SHARED);
    EXPECT_TRUE(reader.Holds(5000)) << "a second reader does not wait";
    LockChild writer(lock_, FLOCK_EXCLUSIVE);
    EXPECT_FALSE(writer.Holds(300)) << "a writer waits for every reader";
    ASSERT_EQ(FLockUn(&h), 0);
    // Our shared lock is gone but the reader child still holds its own, so the writer keeps
    // waiting until reader.Finish lets that child unlock and exit.
    EXPECT_FALSE(writer.Holds(200)) << "the other reader still holds its lock";
    EXPECT_EQ(reader.Finish(), 0);
    EXPECT_TRUE(writer.Holds(5000));
    EXPECT_EQ(writer.Finish(), 0);
}

TEST_F(FLockTest, ExitOfTheHolderReleasesTheLock)
{
    LockChild child(lock_, FLOCK_EXCLUSIVE, /*releaseBeforeExit=*/false);
    ASSERT_TRUE(child.Holds(5000));
    std::atomic<bool> got{false};
    // The thread blocks in FLockExec until the child dies; got is atomic because it is written
    // there and read here.
    std::thread waiter([&] {
        FLockHandle h = -1;
        if (FLockExec(&h, lock_.c_str(), FLOCK_EXCLUSIVE, FLOCK_READ) == 0) {
            got = true;
            FLockUn(&h);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(got);
    // The child never calls FLockUn, so only its exit frees the lock that the joined thread then
    // shows was taken.
    EXPECT_EQ(child.Finish(), 0);
    waiter.join();
    EXPECT_TRUE(got);
}

TEST_F(FLockTest, TwoHandlesOfOneProcessConflict)
{
    FLockHandle first = -1;
    ASSERT_EQ(FLockExec(&first, lock_.c_str(), FLOCK_EXCLUSIVE, FLOCK_READ), 0);
    // Opening and closing the lock file elsewhere must not drop the lock.
    int other = open(lock_.c_str(), O_RDONLY);
    close(other);
    std::atomic<bool> got{false};
    // With per-process record locks a second lock from the same process would be granted at once
    // and the close above would have dropped the first; the test requires that neither happens.
    std::thread second([&] {
        FLockHandle h = -1;
        if (FLockExec(&h, lock_.c_str(), FLOCK_EXCLUSIVE, FLOCK_READ) == 0) {
            got = true;
            FLockUn(&h);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(got) << "a second handle in the same process waits like any other";
    LockChild child(lock_, FLOCK_SHARED);
    EXPECT_FALSE(child.Holds(200)) << "still held after another descriptor was closed";
    ASSERT_EQ(FLockUn(&first), 0);
    second.join();
    EXPECT_TRUE(got);
    EXPECT_TRUE(child.Holds(5000));
}

TEST_F(FLockTest, MissingLockFileFailsAndCreatesNothing)
{
    std::string missing = tmp_.path() + "none.lock";
    FLockHandle h = 1234;
    CaptureStderr();
    EXPECT_EQ(FLockExec(&h, missing.c_str(), FLOCK_EXCLUSIVE, FLOCK_READ), -1);
    // The message carries the path and the numeric errno, not its text.
    EXPECT_EQ(GetCapturedStderr(), "[flock] ERROR: open failed: " + missing + ": " + std::to_string(ENOENT) + "\n");
    EXPECT_FALSE(ts::Exists(missing));
}

TEST_F(FLockTest, ReadOnlyAccessStillAllowsAnExclusiveLock)
{
    FLockHandle h = -1;
    ASSERT_EQ(FLockExec(&h, lock_.c_str(), FLOCK_EXCLUSIVE, FLOCK_READ), 0);
    EXPECT_EQ(FLockUn(&h), 0);
    ASSERT_EQ(FLockExec(&h, lock_.c_str(), FLOCK_SHARED, FLOCK_READ | FLOCK_WRITE), 0);
    EXPECT_EQ(FLockUn(&h), 0);
    EXPECT_EQ(ts::ReadFile(lock_), "") << "the lock file is never written";
}

TEST_F(FLockTest, NullArgumentsAndDoubleReleaseAreReported)
{
    FLockHandle h = -1;
    CaptureStderr();
    EXPECT_EQ(FLockExec(nullptr, lock_.c_str(), FLOCK_EXCLUSIVE, FLOCK_READ), -1);
    EXPECT_EQ(FLockExec(&h, nullptr, FLOCK_EXCLUSIVE, FLOCK_READ), -1);
    EXPECT_EQ(FLockUn(nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "[flock] ERROR: null args in FLockExec\n"
                                   "[flock] ERROR: null args in FLockExec\n"
                                   "[flock] ERROR: null args in FLockUn\n");

    ASSERT_EQ(FLockExec(&h, lock_.c_str(), FLOCK_EXCLUSIVE, FLOCK_READ), 0);
    ASSERT_EQ(FLockUn(&h), 0);
    CaptureStderr();
    // The handle is -1 after release, so the second FLockUn fails with EBADF, reported as text,
    // unlike the number on the open failure.
    EXPECT_EQ(FLockUn(&h), -1);
    EXPECT_EQ(GetCapturedStderr(), std::string("[flock] ERROR: un-flock failed: ") + strerror(EBADF) + "\n");
}

TEST_F(FLockTest, ScopeReleasesOnLeaving)
{
    {
        FLockScope scope;
        EXPECT_FALSE(scope.Held());
        ASSERT_EQ(scope.Take(lock_.c_str(), FLOCK_EXCLUSIVE), 0);
        EXPECT_TRUE(scope.Held());
        LockChild child(lock_, FLOCK_SHARED);
        EXPECT_FALSE(child.Holds(200));
        EXPECT_EQ(scope.Release(), 0);
        EXPECT_FALSE(scope.Held());
        EXPECT_TRUE(child.Holds(5000));
    }
    {
        FLockScope scope;
        ASSERT_EQ(scope.Take(lock_.c_str(), FLOCK_EXCLUSIVE), 0);
    }
    // The second scope ended without Release, so a child getting the exclusive lock here shows the
    // scope's destructor freed it.
    LockChild after(lock_, FLOCK_EXCLUSIVE);
    EXPECT_TRUE(after.Holds(5000)) << "the scope released its lock";
}
