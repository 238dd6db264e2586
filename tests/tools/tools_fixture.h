// A scratch server root with the built import/export tool and control
// program installed in its bin/, settings files in every part, and helpers
// to run the programs and read the progress files.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

// Settings files by path relative to the root; the bytes include CR LF,
// NUL and high bytes so that any text-mode handling shows.
using FileMap = std::map<std::string, std::string>;

// The files of each part that the fixture writes (Account, Index, System;
// System also holds the data files every root starts with).
FileMap AccountFiles();
FileMap IndexFiles();
FileMap SystemFiles();
// Files of the same directories that no part holds.
FileMap OutsideFiles();

// Unfinished writes and kept copies of the tools anywhere in the root, and
// the journal of a restore when it is there.
std::vector<std::string> TempLeftovers(const ts::ServerRoot &root);
// Every regular file of the root that a part may hold or that an import may
// leave behind (programs, templates, logs, sessions, the working directory
// and lock files left out), by relative path; links are not followed.
FileMap Snapshot(const ts::ServerRoot &root);
// Permission bits of path itself, or -1.
int ModeOf(const std::string &path);

// A process of this test's programs, from /proc.
struct ProcInfo {
    int pid;
    int ppid;
    char state; // 'T' when stopped
};
// The processes whose executable is exe.
std::vector<ProcInfo> ProcessesOf(const std::string &exe);
// Waits (bounded) until a process of exe is stopped; it, or pid 0.
ProcInfo WaitStopped(const std::string &exe, int timeoutMs = 20000);
// Waits (bounded) until no process of exe is left. true when none is.
bool WaitGone(const std::string &exe, int timeoutMs = 20000);

void PutFiles(const ts::ServerRoot &root, const FileMap &files);
// Every file in the root whose path the map names, as it is now.
FileMap ReadBack(const ts::ServerRoot &root, const FileMap &files);

// While it lives (or until Restore), scratch roots are made under dir, so a
// fixture can put its root on a memory file system or below a path with
// bytes above 0x7F; "" changes nothing.
class TmpDirScope {
public:
    explicit TmpDirScope(const std::string &dir);
    ~TmpDirScope() { Restore(); }
    TmpDirScope(const TmpDirScope &) = delete;
    TmpDirScope &operator=(const TmpDirScope &) = delete;
    void Restore();

private:
    bool set_ = false;
    bool had_ = false;
    std::string old_;
};

// A memory file system, where syncing costs nothing, for tests that repeat
// a restore hundreds of times; "" when there is none.
std::string MemoryTmpDir();

class ToolsTest : public ::testing::Test {
protected:
    // tmpBase: where the root is made ("" the usual place).
    explicit ToolsTest(const std::string &tmpBase = "") : tmp_(tmpBase) {}
    void SetUp() override;

    // The working directory argument as the page passes it: no trailing '/'.
    std::string WorkDir() const { return root.root() + "admin/imex"; }
    ts::RunResult Imex(const std::vector<std::string> &args) const;
    // Writes the command file and runs "muntctl <server> <cmdfile>", with
    // env added to the environment.
    ts::RunResult Muntctl(const std::string &cmdText, const std::map<std::string, std::string> &env = {}) const;
    std::string ImportCmd(const std::string &importFile, const std::string &parts) const;
    // The 14 words of a progress file in the working directory (empty when absent).
    std::vector<int> Progress(const std::string &name) const;
    // Waits (bounded) until the import progress has left the running state
    // and the import's processes are gone.
    std::vector<int> WaitImportEnd(int timeoutMs = 20000) const;

private:
    TmpDirScope tmp_; // made before root

protected:
    ts::ServerRoot root;
    std::string imexBin, muntctlBin, cookie, key;
};

// A progress record written by the tools: action, three part words, status 8 and 9.
std::vector<int> Words(int action, int acc, int idx, int sys, int ok, int failed);
