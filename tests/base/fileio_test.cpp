/*
 * Checks the file helpers on real files in scratch directories. FIOGenFullPath turns a path into
 * an absolute directory path ending in a slash; the pure string helpers split a path or append a
 * separator. The file-level calls test existence, size and text-mode reading, then byte-exact
 * writing, copying, touching, directory creation and replacement through a temporary file.
 * Failures are judged by the exact line each writes to standard error and by what is left on disk.
 * CwdScope changes the process working directory for a block and restores it, so later tests are
 * not affected.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fileio.h"
#include "tests/support/testsupport.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Runs the test body from another working directory and comes back.
class CwdScope {
public:
    // Saves the current directory, then enters the given one; the destructor changes back. EXPECT
    // is used because a constructor cannot return early on failure.
    explicit CwdScope(const std::string &dir)
    {
        EXPECT_NE(getcwd(saved_, sizeof saved_), nullptr);
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~CwdScope() { EXPECT_EQ(chdir(saved_), 0); }

private:
    char saved_[4096];
};

// The scratch directories of the test support carry a dot in their names,
// which would send every path below them through the working directory.
struct DotFreeDir {
    // Ends in a separator. mkdtemp replaces the XXXXXX with unique characters and creates the
    // directory; the destructor removes the whole tree.
    std::string path;
    DotFreeDir()
    {
        char name[] = "/tmp/fiotestXXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        path = std::string(name) + "/";
    }
    ~DotFreeDir() { ts::RemoveTree(path); }
};

std::string Cwd()
{
    char buf[4096];
    // Gives an empty string when getcwd fails.
    return getcwd(buf, sizeof buf) ? buf : "";
}

int Mode(const std::string &path)
{
    struct stat st;
    // Permission bits only, or -1 when stat fails.
    return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
}

struct ReadResult {
    int rc;
    std::string text;
    int len;
};

ReadResult Read(const std::string &path)
{
    char *buf = nullptr;
    // Preset to -7 so a length left untouched would show. The unique_ptr frees the buffer on every
    // path, and a null buffer becomes the text "<null>".
    int len = -7;
    int rc = FIOReadFile(path.c_str(), &buf, &len);
    std::unique_ptr<char, decltype(&free)> owned(buf, free);
    ReadResult r{rc, buf ? std::string(buf) : "<null>", len};
    if (buf) {
        // strlen equal to the length holds only for text without zero bytes; binary content is
        // checked separately.
        EXPECT_EQ(strlen(buf), (size_t)len) << "the length counts the bytes before the NUL";
    }
    return r;
}

} // namespace

TEST(FIOGenFullPath, AbsolutePathWithoutDotIsTakenAsItStands)
{
    DotFreeDir tmp;
    std::string dir = tmp.path + "srv";
    ts::MakeDirs(dir);
    ASSERT_EQ(symlink("srv", (tmp.path + "link").c_str()), 0);
    // The output keeps the path as given plus a trailing slash; only dotted or relative paths go
    // through the working directory.
    char out[FIO_PATH_MAX];
    ASSERT_EQ(FIOGenFullPath(dir.c_str(), out), 0);
    EXPECT_EQ(std::string(out), dir + "/");
    ASSERT_EQ(FIOGenFullPath((dir + "/").c_str(), out), 0);
    EXPECT_EQ(std::string(out), dir + "/");
    // Not resolved: the link stays a link.
    ASSERT_EQ(FIOGenFullPath((tmp.path + "link").c_str(), out), 0);
    EXPECT_EQ(std::string(out), tmp.path + "link/");
    // A "." or ".." piece sends the path through the working directory, which resolves it.
    ASSERT_EQ(FIOGenFullPath((tmp.path + "./link").c_str(), out), 0);
    EXPECT_EQ(std::string(out), tmp.path + "srv/");
}

TEST(FIOGenFullPath, MissingAbsolutePathIsReported)
{
    DotFreeDir tmp;
    std::string dir = tmp.path + "none";
    char out[FIO_PATH_MAX];
    CaptureStderr();
    EXPECT_EQ(FIOGenFullPath(dir.c_str(), out), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "[fileio] ERROR: cannot access path: " + dir + "/: " + strerror(ENOENT) + "\n");
}

TEST(FIOGenFullPath, DottedAndRelativePathsResolveThroughTheWorkingDirectory)
{
    ts::TempDir tmp;
    ts::MakeDirs(tmp.path() + "a/b");
    ts::MakeDirs(tmp.path() + "x");
    // The temporary directory itself may sit behind a symbolic link.
    std::string real;
    {
        CwdScope in(tmp.path());
        // getcwd inside the directory yields its resolved path, which is what the dotted case
        // returns.
        real = Cwd() + "/";
    }
    char out[FIO_PATH_MAX];
    // The "../.." pieces are resolved by entering the directory, so the result is built on the
    // real path, not the text.
    ASSERT_EQ(FIOGenFullPath((tmp.path() + "a/b/../../x").c_str(), out), 0);
    EXPECT_EQ(std::string(out), real + "x/");

    CwdScope in(tmp.path() + "a");
    std::string before = Cwd();
    ASSERT_EQ(FIOGenFullPath("b", out), 0);
    EXPECT_EQ(std::string(out), real + "a/b/");
    ASSERT_EQ(FIOGenFullPath("..", out), 0);
    EXPECT_EQ(std::string(out), real);
    EXPECT_EQ(Cwd(), before) << "the working directory is restored";
}

TEST(FIOGenFullPath, MissingRelativePathGivesTheChdirMessage)
{
    ts::TempDir tmp;
    CwdScope in(tmp.path());
    char out[FIO_PATH_MAX];
    CaptureStderr();
    EXPECT_EQ(FIOGenFullPath("nope", out), -1);
    // A relative path is reported with the chdir failure and the argument as given, not an
    // absolute form.
    EXPECT_EQ(GetCapturedStderr(),
              std::string("[fileio] ERROR: cannot chdir to: nope: ") + strerror(ENOENT) + "\n");
}

TEST(FIOGenFullPath, EmptyOrNullArgumentsFailQuietly)
{
    char out[FIO_PATH_MAX];
    CaptureStderr();
    // Empty or null input returns -1 with no message at all.
    EXPECT_EQ(FIOGenFullPath("", out), -1);
    EXPECT_EQ(FIOGenFullPath(nullptr, out), -1);
    EXPECT_EQ(FIOGenFullPath("/tmp", nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(FIOGenFullPath, OverlongAbsolutePathIsBounded)
{
    std::string dir = "/" + std::string(3000, 'a');
    char out[FIO_PATH_MAX + 16];
    // The extra 16 'z' bytes mean strlen would run past FIO_PATH_MAX unless a terminator was
    // written within bounds, even on failure.
    memset(out, 'z', sizeof out);
    CaptureStderr();
    EXPECT_EQ(FIOGenFullPath(dir.c_str(), out), -1);
    GetCapturedStderr();
    EXPECT_LT(strlen(out), (size_t)FIO_PATH_MAX);
}

TEST(FIOPathPieces, AddBackslashBaseNameAndDirName)
{
    struct Case {
        const char *in, *added;
    } adds[] = {{"", "/"}, {"a", "a/"}, {"a/", "a/"}, {"/x/y", "/x/y/"}};
    for (const Case &c : adds) {
        char buf[16];
        strcpy(buf, c.in);
        EXPECT_EQ(FIOAddBackslash(buf), (int)strlen(c.in));
        EXPECT_STREQ(buf, c.added);
    }

    struct Piece {
        const char *path, *base, *dir;
    } pieces[] = {
        {"/a/b", "b", "/a/"}, {"b", "b", ""},           {"/a/b/", "", "/a/b/"},
        {"/", "", "/"},       {"a\\b\\c", "c", "a\\b\\"}, {"a/b\\c", "c", "a/b\\"},
        {"", "", ""},
    };
    // Both '/' and '\' count as separators. The base name is a pointer into the argument just
    // after the last one, and the directory part keeps that separator. A path without separators
    // gives an empty directory.
    for (const Piece &p : pieces) {
        EXPECT_STREQ(FIOBaseName(p.path), p.base) << p.path;
        EXPECT_EQ(FIOBaseName(p.path), p.path + strlen(p.path) - strlen(p.base)) << "points into the text";
        char out[FIO_PATH_MAX];
        EXPECT_EQ(FIODirName(p.path, out), 0);
        EXPECT_STREQ(out, p.dir) << p.path;
    }
    char out[FIO_PATH_MAX];
    EXPECT_EQ(FIODirName(nullptr, out), -1);
    EXPECT_EQ(FIODirName("a/b", nullptr), -1);
}

TEST(FIOExist, FilesDirectoriesAndMissingPaths)
{
    ts::TempDir tmp;
    ts::WriteFile(tmp.path() + "f", "x");
    // Directories count as existing, as do files; a null path gives 0.
    EXPECT_EQ(FIOExist((tmp.path() + "f").c_str()), 1);
    EXPECT_EQ(FIOExist(tmp.path().c_str()), 1);
    EXPECT_EQ(FIOExist((tmp.path() + "g").c_str()), 0);
    EXPECT_EQ(FIOExist(nullptr), 0);
}

TEST(FIOExist, PathThatCannotBeExaminedCountsAsExisting)
{
    ts::TempDir tmp;
    std::string closed = tmp.path() + "closed";
    ts::MakeDirs(closed);
    ts::WriteFile(closed + "/f", "x");
    chmod(closed.c_str(), 0);
    // The fork confines setuid to a child, so the test process keeps its identity. Exit 2 means
    // setuid failed, and 1 means FIOExist gave a wrong answer. Mode 0 on the directory makes stat
    // of the file inside fail with EACCES.
    pid_t pid = fork();
    if (pid == 0) {
        // Access is never denied to root: look as an ordinary user.
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(2);
        _exit(FIOExist((closed + "/f").c_str()) == 1 ? 0 : 1);
    }
    int st = -1;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    // Restored before the check so the temporary directory can be removed whatever the result.
    chmod(closed.c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

TEST(FIOFileSize, SizeWithAndWithoutKeepingThePosition)
{
    ts::TempDir tmp;
    ts::WriteFile(tmp.path() + "f", "0123456789");
    FILE *f = fopen((tmp.path() + "f").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 3, SEEK_SET);
    // Mode 1 puts the position back at 3; mode 0 leaves it at the end, 10.
    EXPECT_EQ(FIOFileSize(f, 1), 10);
    EXPECT_EQ(ftell(f), 3);
    EXPECT_EQ(FIOFileSize(f, 0), 10);
    EXPECT_EQ(ftell(f), 10);
    fclose(f);

    CaptureStderr();
    EXPECT_EQ(FIOFileSize(nullptr, 1), -1);
    EXPECT_EQ(GetCapturedStderr(), "[fileio] ERROR: null file handle\n");
}

TEST(FIOFileSize, UnseekableStreamIsReported)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE *f = fdopen(fds[0], "rb");
    CaptureStderr();
    // A pipe cannot seek. The two messages show that mode 1 calls ftell first, while mode 0 calls
    // fseek first.
    EXPECT_EQ(FIOFileSize(f, 1), -1);
    EXPECT_EQ(GetCapturedStderr(), std::string("[fileio] ERROR: ftell failed: ") + strerror(ESPIPE) + "\n");
    CaptureStderr();
    EXPECT_EQ(FIOFileSize(f, 0), -1);
    EXPECT_EQ(GetCapturedStderr(), std::string("[fileio] ERROR: fseek failed: ") + strerror(ESPIPE) + "\n");
    fclose(f);
    close(fds[1]);
}

// A CR is removed only right before an LF, so "a\r\r\nb" keeps its first CR. A final line feed is
// added when missing, an empty file stays empty, and the length counts the converted text.
TEST(FIOReadFile, ReadsTextModeAndEndsWithALineFeed)
{
    ts::TempDir tmp;
    struct Case {
        std::string disk, text;
    } cases[] = {
        {"", ""},
        {"a\r\nb", "a\nb\n"},
        {"a\nb\n", "a\nb\n"},
        {"a\rb\r", "a\rb\r\n"},   // a CR not before an LF stays
        {"a\r\r\nb\r\n", "a\r\nb\n"},
        {"\r\n", "\n"},
        {"x", "x\n"},
    };
    for (const Case &c : cases) {
        std::string path = tmp.path() + "f";
        ts::WriteFile(path, c.disk);
        ReadResult r = Read(path);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text, c.text) << "disk: " << testing::PrintToString(c.disk);
        EXPECT_EQ(r.len, (int)c.text.size());
    }
}

TEST(FIOReadFile, BinaryZeroKeepsTheFullLength)
{
    ts::TempDir tmp;
    ts::WriteFile(tmp.path() + "f", std::string("a\0b", 3));
    char *buf = nullptr;
    int len = 0;
    ASSERT_EQ(FIOReadFile((tmp.path() + "f").c_str(), &buf, &len), 0);
    // Compares len+1 bytes so the terminator after the added line feed is checked too: "a\0b"
    // becomes "a\0b\n" with length 4.
    EXPECT_EQ(std::string(buf, (size_t)len + 1), std::string("a\0b\n\0", 5));
    free(buf);
}

TEST(FIOReadFile, MissingFileOrDirectoryIsReported)
{
    ts::TempDir tmp;
    std::string missing = tmp.path() + "none";
    // Preset to junk values so the test shows the buffer is reset to null and the length to 0 on
    // failure.
    char *buf = reinterpret_cast<char *>(1);
    int len = 5;
    CaptureStderr();
    EXPECT_EQ(FIOReadFile(missing.c_str(), &buf, &len), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "[fileio] ERROR: open file failed: " + missing + " (" + strerror(ENOENT) + ")\n");
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0);

    CaptureStderr();
    EXPECT_EQ(FIOReadFile(tmp.path().c_str(), &buf, &len), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "[fileio] ERROR: open file failed: " + tmp.path() + " (" + strerror(EISDIR) + ")\n");
    EXPECT_EQ(buf, nullptr);

    CaptureStderr();
    EXPECT_EQ(FIOReadFile(nullptr, &buf, &len), -1);
    EXPECT_EQ(FIOReadFile(missing.c_str(), nullptr, &len), -1);
    GetCapturedStderr();
}

TEST(FIOWriteFile, WritesBytesExactlyWithMode0644)
{
    ts::TempDir tmp;
    std::string path = tmp.path() + "out";
    // Fixes umask at 022 so the resulting mode is predictable; the old mask is restored at the
    // end.
    mode_t old = umask(022);
    const char data[] = "a\r\nb\0c";
    // Length 6 leaves out the array's own terminator. CR LF and the zero byte are written
    // unchanged, with no text conversion.
    EXPECT_EQ(FIOWriteFile(data, 6, path.c_str()), 0);
    EXPECT_EQ(ts::ReadFile(path), std::string("a\r\nb\0c", 6));
    EXPECT_EQ(Mode(path), 0644);
    // Rewriting truncates.
    EXPECT_EQ(FIOWriteFile("z", 1, path.c_str()), 0);
    EXPECT_EQ(ts::ReadFile(path), "z");
    // A zero-length write still creates or truncates the file.
    EXPECT_EQ(FIOWriteFile("", 0, path.c_str()), 0);
    EXPECT_TRUE(ts::Exists(path));
    EXPECT_EQ(ts::ReadFile(path), "");
    umask(old);
}

TEST(FIOWriteFile, BadArgumentsAndFailuresAreReported)
{
    ts::TempDir tmp;
    std::string path = tmp.path() + "out";
    struct Case {
        const void *data;
        int len;
        const char *path;
        std::string msg;
    } cases[] = {
        {"x", 1, nullptr, "[fileio] ERROR: fileName is NULL\n"},
        {nullptr, 1, path.c_str(), "[fileio] ERROR: data is NULL\n"},
        {"x", -3, path.c_str(), "[fileio] ERROR: len is less than 0: -3\n"},
    };
    for (const Case &c : cases) {
        CaptureStderr();
        EXPECT_EQ(FIOWriteFile(c.data, c.len, c.path), -1);
        EXPECT_EQ(GetCapturedStderr(), c.msg);
    }
    // The argument checks come before any file is created.
    EXPECT_FALSE(ts::Exists(path));

    std::string inMissingDir = tmp.path() + "no/out";
    CaptureStderr();
    EXPECT_EQ(FIOWriteFile("x", 1, inMissingDir.c_str()), -1);
    EXPECT_EQ(GetCapturedStderr(), std::string("[fileio] ERROR: open file failed: ") + strerror(ENOENT) + "\n");
    // Like the open, a short write names the system's text alone, as
    // operators know the line.
    CaptureStderr();
    // Every write to /dev/full fails with ENOSPC.
    EXPECT_EQ(FIOWriteFile("x", 1, "/dev/full"), -1);
    EXPECT_EQ(GetCapturedStderr(), std::string("[fileio] ERROR: write file failed: ") + strerror(ENOSPC) + "\n");
}

TEST(FIOCopyFile, CopiesBytesIntoAPrivateFile)
{
    ts::TempDir tmp;
    std::string src = tmp.path() + "src", dst = tmp.path() + "dst";
    std::string data;
    // i*7 with an odd multiplier runs through all 256 byte values. The destination starts longer
    // than the source, so the result also proves it was truncated.
    for (int i = 0; i < 20000; i++)
        data += (char)(i * 7 % 256);
    ts::WriteFile(src, data);
    ts::WriteFile(dst, std::string(50000, 'q'));
    mode_t old = umask(0);
    EXPECT_EQ(FIOCopyFile(src.c_str(), dst.c_str()), 0);
    umask(old);
    EXPECT_EQ(ts::ReadFile(dst), data);
    // A new destination is private to its owner.
    std::string fresh = tmp.path() + "fresh";
    EXPECT_EQ(FIOCopyFile(src.c_str(), fresh.c_str()), 0);
    EXPECT_EQ(Mode(fresh), 0600);
    // An empty source truncates an existing destination to nothing.
    ts::WriteFile(src, "");
    EXPECT_EQ(FIOCopyFile(src.c_str(), dst.c_str()), 0);
    EXPECT_EQ(ts::ReadFile(dst), "");
}

TEST(FIOCopyFile, FailuresAreReported)
{
    ts::TempDir tmp;
    std::string src = tmp.path() + "src", missing = tmp.path() + "none";
    ts::WriteFile(src, "x");
    CaptureStderr();
    EXPECT_EQ(FIOCopyFile(missing.c_str(), (tmp.path() + "d").c_str()), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "[fileio] ERROR: cannot open file: " + missing + ": " + strerror(ENOENT) + "\n");
    // The source is opened first, so a missing source leaves no destination behind.
    EXPECT_FALSE(ts::Exists(tmp.path() + "d"));

    std::string badDst = tmp.path() + "no/d";
    CaptureStderr();
    EXPECT_EQ(FIOCopyFile(src.c_str(), badDst.c_str()), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "[fileio] ERROR: cannot create file: " + badDst + ": " + strerror(ENOENT) + "\n");

    // Reading a directory fails after both files were opened.
    CaptureStderr();
    // Opening a directory for reading succeeds, and the first read then fails with EISDIR.
    EXPECT_EQ(FIOCopyFile(tmp.path().c_str(), (tmp.path() + "d2").c_str()), -1);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(err.rfind("[fileio] ERROR: read file failed: fd: ", 0), 0u) << err;
    EXPECT_NE(err.find(strerror(EISDIR)), std::string::npos) << err;
}

TEST(FIOTouch, CreatesMissingFilesAndKeepsExistingContent)
{
    ts::TempDir tmp;
    std::string path = tmp.path() + "lock";
    EXPECT_EQ(FIOTouch(path.c_str()), 0);
    EXPECT_TRUE(ts::Exists(path));
    EXPECT_EQ(ts::ReadFile(path), "");

    ts::WriteFile(path, "content");
    // The modification time is moved into the past, so the check below shows touching sets it near
    // the current time.
    ts::SetMtime(path, -3600);
    EXPECT_EQ(FIOTouch(path.c_str()), 0);
    EXPECT_EQ(ts::ReadFile(path), "content");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_GE((long)st.st_mtime, (long)time(nullptr) - 5) << "the modification time is now";

    std::string bad = tmp.path() + "no/lock";
    CaptureStderr();
    EXPECT_EQ(FIOTouch(bad.c_str()), -1);
    EXPECT_EQ(GetCapturedStderr(),
              "[fileio] ERROR: open file for touch failed: " + bad + ": " + strerror(ENOENT) + "\n");
}

TEST(FIOMkdir, CreatesOneLevelOnly)
{
    ts::TempDir tmp;
    EXPECT_EQ(FIOMkdir((tmp.path() + "one").c_str()), 0);
    EXPECT_TRUE(ts::Exists(tmp.path() + "one"));
    std::string deep = tmp.path() + "a/b";
    CaptureStderr();
    EXPECT_EQ(FIOMkdir(deep.c_str()), -1);
    // Only one level is made; a missing parent gives ENOENT.
    EXPECT_EQ(GetCapturedStderr(), "[fileio] mkdir failed: " + deep + ": " + strerror(ENOENT) + "\n");
}

TEST(FIOMkdirs, CreatesTheWholeChain)
{
    ts::TempDir tmp;
    ts::MakeDirs(tmp.path() + "a");
    std::string chain = tmp.path() + "a/b/c///";
    CaptureStderr();
    EXPECT_EQ(FIOMkdirs(chain.c_str()), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(ts::Exists(tmp.path() + "a/b/c"));
    // Repeated trailing slashes are accepted. The root path, in any number of slashes, has nothing
    // to create and returns 0.
    EXPECT_EQ(FIOMkdirs(chain.c_str()), 0) << "an existing chain is fine";
    EXPECT_EQ(FIOMkdirs("/"), 0);
    EXPECT_EQ(FIOMkdirs("///"), 0);

    CwdScope in(tmp.path());
    CaptureStderr();
    // Relative chains are made under the working directory.
    EXPECT_EQ(FIOMkdirs("rel/x"), 0);
    EXPECT_EQ(FIOMkdirs("single"), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(ts::Exists(tmp.path() + "rel/x"));
    EXPECT_TRUE(ts::Exists(tmp.path() + "single"));
}

TEST(FIOMkdirs, RefusedPathsCreateNothing)
{
    ts::TempDir tmp;
    std::string hi = tmp.path() + "d\xE9j\xE0/x";
    CaptureStderr();
    // A byte above 0x7F anywhere in the path refuses the whole chain before any directory is made.
    EXPECT_EQ(FIOMkdirs(hi.c_str()), -1);
    EXPECT_EQ(GetCapturedStderr(), "[fileio] ERROR: the directory can not have hi-byte: '" + hi + "'\n");
    EXPECT_TRUE(ts::ListDir(tmp.path()).empty());

    CaptureStderr();
    EXPECT_EQ(FIOMkdirs(nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "[fileio] ERROR: the dir is NULL\n");
    CaptureStderr();
    // An empty path returns 0 while still printing a message.
    EXPECT_EQ(FIOMkdirs(""), 0);
    EXPECT_EQ(GetCapturedStderr(), "[fileio] ERROR: the dir path is empty\n");

    // A path that would have to be cut names another directory.
    std::string longPath = tmp.path() + std::string(200, 'a') + "/" + std::string(200, 'b') + "/" +
                           std::string(200, 'c') + "/" + std::string(200, 'd') + "/" +
                           std::string(200, 'e') + "/" + std::string(200, 'f');
    CaptureStderr();
    EXPECT_EQ(FIOMkdirs(longPath.c_str()), -1);
    EXPECT_NE(GetCapturedStderr().find("[fileio] ERROR: "), std::string::npos);
    EXPECT_TRUE(ts::ListDir(tmp.path()).empty());
}

TEST(FIOMkdirs, FailureNamesTheParentAndTheLevel)
{
    ts::TempDir tmp;
    ts::WriteFile(tmp.path() + "file", "x");
    std::string under = tmp.path() + "file/sub/leaf";
    CaptureStderr();
    EXPECT_EQ(FIOMkdirs(under.c_str()), -1);
    std::string err = GetCapturedStderr();
    std::string sub = tmp.path() + "file/sub";
    // The file blocks sub with ENOTDIR. Three lines follow in turn: the one-level mkdir, the chain
    // step, and the overall failure naming the parent with a trailing slash.
    EXPECT_EQ(err, "[fileio] mkdir failed: " + sub + ": " + strerror(ENOTDIR) + "\n" +
                       "[fileio] ERROR: cannot mkdir: " + sub + ": " + strerror(ENOTDIR) + "\n" +
                       "[fileio] ERROR: make dir failed: " + sub + "/\n");
}

TEST(FIOReplaceFileTest, ReadersSeeTheOldFileOrTheNewOneNeverATornOne)
{
    ts::TempDir dir;
    std::string path = dir.path() + "settings", tmp = dir.path() + "settings.tmp";
    ts::WriteFile(path, "old");
    // The content passes through the temporary path, which is gone afterwards; the final file has
    // the requested mode 0600.
    ASSERT_EQ(FIOReplaceFile(path.c_str(), tmp.c_str(), "new\n", 4, 0600), 0);
    EXPECT_EQ(ts::ReadFile(path), "new\n");
    EXPECT_FALSE(ts::Exists(tmp));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A temporary file that cannot be written leaves the old file whole.
    std::string badTmp = dir.path() + "no/such/dir/settings.tmp";
    // errno keeps ENOENT from the failed temporary file, and the old content stays whole.
    EXPECT_EQ(FIOReplaceFile(path.c_str(), badTmp.c_str(), "x", 1, 0600), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ts::ReadFile(path), "new\n");
}
