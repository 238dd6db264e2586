// The import through the real programs, killed or broken at chosen moments:
// once the supervisor or the next run of a tool has found the lock free, the
// settings are byte for byte all old or all new, and the record tells which
// and never stays running.
#include "tests/tools/tools_fixture.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <sys/stat.h>

#include "base/flock.h"

namespace {

// Every test restores the settings hundreds of times, each restore syncing its files, so the root
// lives on a memory file system.
class CrashTest : public ToolsTest {
protected:
    // Hundreds of restores, each syncing its files: on a memory file system.
    CrashTest() : ToolsTest(MemoryTmpDir()) {}

    void SetUp() override
    {
        ToolsTest::SetUp();
        // A fixed mode before the old snapshot; Reset sets it again, so each run starts from the
        // same mode.
        chmod(root.Path("admin/sso.conf").c_str(), 0644);
        oldFiles = Snapshot(root);

        // The import: files changed, added (also in a new directory, and a
        // privilege file without its lock file) and removed, in every part.
        PutFiles(root, {{"muntserv/accmgr/user.db", "new users"},
                        {"muntserv/accmgr/profile/ann/prefer", "new profile"},
                        {"muntserv/privmgr/news", "new privileges"},
                        {"muntserv/privmgr/web.priv", "web\x12Web\x12joe\n"},
                        {"admin/sso.conf", "SSO Yes\n"},
                        {"admin/iplist.search", "new list"}});
        // The removals cover a file, an entry inside a subdirectory with a blank in its name, and
        // a file at the root.
        for (const char *gone : {"muntserv/acct.ldap", "muntserv/privmgr/sub/deep name", "system.debug.cfg"})
            ts::RemoveTree(root.Path(gone));
        importFile = root.ImexDir() + "import.txt";
        // The export taken after the changes is the import file; newFiles is the state it must
        // produce, and Reset then brings back the old state for every test.
        ts::RunResult r = Imex({"export", "-d", root.root(), "-k", key, "-f", importFile});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        newFiles = Snapshot(root);
        Reset();
    }

    void Reset()
    {
        // Files the changes added are deleted before the old contents are written back, so after
        // Reset the tree matches oldFiles.
        for (const auto &kv : Snapshot(root))
            if (!oldFiles.count(kv.first))
                ts::RemoveTree(root.Path(kv.first));
        PutFiles(root, oldFiles);
        chmod(root.Path("admin/sso.conf").c_str(), 0644);
        // The import creates this lock file beside web.priv (ExpectWhole checks it when the
        // settings are new); it is no part of the old state.
        ts::RemoveTree(root.Path("muntserv/privmgr/web.lock"));
        ts::RemoveTree(root.Path("muntserv/accmgr/profile/ann")); // a rollback leaves a new directory
    }

    ts::RunResult Import(const std::string &testStep) const
    {
        // The environment variable tells the restore where to stop or fail, as in "stop:any:3" or
        // "fail:rename:1"; an empty value runs it without interference.
        return Muntctl(ImportCmd(importFile, "Account,Index,System"), {{"IMEX_TEST_RESTORE_STEP", testStep}});
    }

    // The restore's process once it has stopped, or pid 0 when the import
    // ran through without stopping.
    ProcInfo WaitStoppedOrDone() const
    {
        // Polls every millisecond for up to 20 seconds: a process of the binary in state T or t is
        // the stopped restore; no process left and a 14-word record whose first word is 0 means
        // the import ended without stopping.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            std::vector<ProcInfo> procs = ProcessesOf(muntctlBin);
            for (const ProcInfo &p : procs)
                if (p.state == 'T' || p.state == 't')
                    return p;
            std::vector<int> w = Progress("import_progress.desc");
            if (procs.empty() && w.size() == 14 && w[0] == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < deadline);
        // pid 0 tells the caller the import ran through, or that nothing was found before the
        // deadline.
        return ProcInfo{0, 0, 0};
    }

    void PutRecord(const std::string &name, const std::vector<int> &words) const
    {
        // Each word goes out as four bytes, lowest first, so 1 becomes 01 00 00 00 and a 6-word
        // vector makes 24 bytes.
        std::string bytes;
        for (int w : words)
            for (int b = 0; b < 4; b++)
                bytes += (char)((unsigned)w >> (8 * b));
        ts::WriteFile(root.ImexDir() + name, bytes);
    }

    // All old with a failed record, or all new with a successful one.
    void ExpectWhole(const std::string &when) const
    {
        // The record must agree with the files: new settings go with the success word set, old
        // ones with the failure word.
        FileMap now = Snapshot(root);
        bool isNew = now == newFiles;
        EXPECT_TRUE(isNew || now == oldFiles) << when << ": the settings are mixed";
        EXPECT_EQ(Progress("import_progress.desc"), isNew ? Words(0, 1, 1, 1, 1, 0) : Words(0, 1, 1, 1, 0, 1))
            << when;
        if (isNew) {
            EXPECT_TRUE(ts::Exists(root.Path("muntserv/privmgr/web.lock"))) << when;
        }
        EXPECT_EQ(TempLeftovers(root), std::vector<std::string>{}) << when;
    }

    std::string importFile;
    FileMap oldFiles, newFiles;
};

} // namespace

TEST_F(CrashTest, AnImportKilledAtAnyMomentIsSettledByTheSupervisorOrTheNextRun)
{
    // at counts the change before which the restore stops, and rises until the restore makes no
    // stop at all.
    int at = 1;
    for (;; at++) {
        // Odd moments: the restore and its supervisor die together, and the
        // next run of a tool settles it. Even ones: the restore dies alone.
        bool bothDie = at % 2 == 1;
        std::string when = std::string(bothDie ? "both killed" : "restore killed") + " before change " +
                           std::to_string(at);
        Reset();
        ts::RunResult r = Import("stop:any:" + std::to_string(at));
        ASSERT_EQ(r.out, "OK\n") << when << r.err;
        ProcInfo held = WaitStoppedOrDone();
        if (held.pid == 0) { // past the last change
            EXPECT_EQ(Snapshot(root), newFiles) << when;
            ExpectWhole(when);
            break;
        }
        // ppid is the supervisor; killing it first leaves nobody but the next tool run to settle
        // the import.
        if (bothDie)
            kill(held.ppid, SIGKILL);
        kill(held.pid, SIGKILL);
        // The next check must not run until no process of the binary is left.
        ASSERT_TRUE(WaitGone(muntctlBin)) << when;
        if (bothDie) {
            // The settling run alternates: at 1, 5, 9 ... the validate of the import tool, at 3,
            // 7, 11 ... a ListDB request; at even moments the surviving supervisor settles it.
            if (at % 4 == 1)
                EXPECT_EQ(Imex({"validate", "-f", importFile}).exitCode, 0) << when;
            else
                EXPECT_EQ(Muntctl("ReqType ListDB\n").out.substr(0, 3), "OK\n") << when;
        }
        ExpectWhole(when);
    }
    // More than 40 moments tried means the restore stopped before at least 40 changes.
    EXPECT_GT(at, 40) << "the restore made fewer changes than the fixture needs";
}

TEST_F(CrashTest, AFailedChangeRollsBackEverythingAndRecordsFailure)
{
    // Only the failures of the record write and of the third journal step come after the commit;
    // every earlier failure must leave the old settings.
    struct Case {
        const char *step;
        bool stands; // the import had committed: it stands
    } cases[] = {
        {"fail:rename:1", false},  {"fail:rename:2", false}, {"fail:link:3", false},
        {"fail:stage:4", false},   {"fail:mkdir:1", false},  {"fail:lock:1", false},
        {"fail:unlink:1", false},  {"fail:journal:1", false}, {"fail:journal:2", false},
        {"fail:record:1", true},   {"fail:journal:3", true},
    };
    for (const Case &c : cases) {
        Reset();
        ts::RunResult r = Import(c.step);
        ASSERT_EQ(r.out, "OK\n") << c.step << r.err;
        // The record ends with the success word set only where the import stands.
        EXPECT_EQ(WaitImportEnd(), c.stands ? Words(0, 1, 1, 1, 1, 0) : Words(0, 1, 1, 1, 0, 1)) << c.step;
        EXPECT_EQ(Snapshot(root), c.stands ? newFiles : oldFiles) << c.step;
        ExpectWhole(c.step);
    }
}

TEST_F(CrashTest, ASupervisorWhoseChildDiesEndsTheRecordAsFailedWithTheOldSettings)
{
    // The restore stops before its second rename, when some files have already changed.
    ASSERT_EQ(Import("stop:rename:2").out, "OK\n");
    ProcInfo held = WaitStoppedOrDone();
    ASSERT_NE(held.pid, 0);
    {
        FLockScope lock;
        // Try returns 1 here while the stopped restore still holds the lock, and 0 once it can be
        // taken, as the two checks' messages say.
        EXPECT_EQ(lock.Try(root.Path("admin/imex/imex.lock").c_str(), FLOCK_EXCLUSIVE), 1)
            << "the lock must be held from the running record to its end, after the answer too";
    }
    // Only the child dies; the supervisor must roll back to the old files and end the record as
    // failed.
    kill(held.pid, SIGKILL);
    EXPECT_EQ(WaitImportEnd(), Words(0, 1, 1, 1, 0, 1));
    EXPECT_EQ(Snapshot(root), oldFiles);
    EXPECT_EQ(TempLeftovers(root), std::vector<std::string>{});
    FLockScope lock;
    EXPECT_EQ(lock.Try(root.Path("admin/imex/imex.lock").c_str(), FLOCK_EXCLUSIVE), 0) << "the lock went with it";
}

TEST_F(CrashTest, ARunThatFindsTheLockHeldNeitherWaitsNorTouchesARunningRecord)
{
    // Both records claim to be running while this test holds the lock; the tools must neither
    // block on it (the 10-second bound) nor rewrite them.
    PutRecord("import_progress.desc", Words(1, 0, 1, 0, 0, 0));
    PutRecord("export_progress.desc", Words(1, 1, 0, 0, 0, 0));
    auto lock = std::make_unique<FLockScope>();
    ASSERT_EQ(lock->Take(root.Path("admin/imex/imex.lock").c_str(), FLOCK_EXCLUSIVE), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Imex({"validate", "-f", importFile}).out, "Account\nIndex\nSystem\n");
    EXPECT_EQ(Muntctl("ReqType ListDB\n").out.substr(0, 3), "OK\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(Progress("import_progress.desc"), Words(1, 0, 1, 0, 0, 0)) << "a live import is left alone";
    EXPECT_EQ(Progress("export_progress.desc"), Words(1, 1, 0, 0, 0, 0)) << "a live export is left alone";

    // Without a holder, they are records of dead processes.
    lock.reset();
    EXPECT_EQ(Imex({"validate", "-f", importFile}).exitCode, 0);
    // Once the lock is free, a running record means its process died: the first word is cleared
    // and the failure word set, the part words staying as they were.
    EXPECT_EQ(Progress("import_progress.desc"), Words(0, 0, 1, 0, 0, 1));
    EXPECT_EQ(Progress("export_progress.desc"), Words(0, 1, 0, 0, 0, 1));
}

TEST_F(CrashTest, AnExportMarksItsRecordRunningOnlyOnceItHoldsTheLock)
{
    std::vector<int> before = Progress("export_progress.desc");
    auto lock = std::make_unique<FLockScope>();
    ASSERT_EQ(lock->Take(root.Path("admin/imex/imex.lock").c_str(), FLOCK_EXCLUSIVE), 0);
    ts::RunResult r;
    std::thread exporter([&] { r = Imex({"export", "-d", root.root(), "-k", key, "-f", importFile, "-p", "Index"}); });
    // 300 ms is the window in which the export, blocked on the lock, must not yet touch its
    // record.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Progress("export_progress.desc"), before) << "marked running without the lock";
    lock.reset();
    exporter.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Exporting only Index sets just the Index word and, on success, the success word.
    EXPECT_EQ(Progress("export_progress.desc"), Words(0, 0, 1, 0, 1, 0));
}

TEST_F(CrashTest, AJournalThatCannotBeSettledStopsEveryImportAndExport)
{
    // A journal with a header and a state but nothing to settle it by; every import and export
    // refuses to run and leaves it byte for byte.
    const std::string journal = "VELTRANE-IMEX-JOURNAL 1\nstate prepared\n";
    ts::WriteFile(root.ImexDir() + "imex.journal", journal);
    ts::RunResult r = Import("");
    // The import answers ER with code -5.
    EXPECT_EQ(r.out.substr(0, 6), "ER\n-5 ") << r.out;
    r = Imex({"export", "-d", root.root(), "-k", key, "-f", root.ImexDir() + "out.txt"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("damaged journal"), std::string::npos) << r.err;
    EXPECT_EQ(Progress("export_progress.desc"), Words(0, 1, 1, 1, 0, 1));
    EXPECT_EQ(Snapshot(root), oldFiles);
    EXPECT_EQ(ts::ReadFile(root.ImexDir() + "imex.journal"), journal);
}
