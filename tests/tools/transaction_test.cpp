// The restore as a transaction, through the library: a process that dies
// right before any change it makes (the restore's or a recovery's) leaves a
// root that the next recovery makes byte for byte all old or all new, with
// a record that is never left running and tells which.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/tools/tools_fixture.h"
#include "tools/imex/journal.h"
#include "tools/imex/parts.h"
#include "tools/imex/restore.h"
#include "tools/imex/setfile.h"
#include "tools/imex/toolio.h"

namespace {

int gDieAt = 0;

int DieAt(int step, const char *)
{
    if (step == gDieAt)
        _exit(0);
    return 0;
}

int gFailAt = 0;

int FailAt(int step, const char *) { return step == gFailAt ? -1 : 0; }

std::vector<std::string> gKinds; // of each change, from 1

int CountSteps(int step, const char *what)
{
    gKinds.resize((size_t)step + 1);
    gKinds[(size_t)step] = what;
    return 0;
}

enum { RAN_THROUGH = 3 };

// Runs fn in a child process that dies before its change number `at`.
// true when it died there, false when it ran through.
template <class Fn>
bool DieInChild(int at, Fn fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        gDieAt = at;
        SettingsSetStepHook(DieAt);
        fn();
        _exit(RAN_THROUGH);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return !(WIFEXITED(status) && WEXITSTATUS(status) == RAN_THROUGH);
}

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        onMemory.Restore();
        PutFiles(root, AccountFiles());
        PutFiles(root, IndexFiles());
        PutFiles(root, SystemFiles());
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
        for (const char *gone : {"muntserv/acct.ldap", "muntserv/privmgr/sub/deep name", "system.debug.cfg"})
            ts::RemoveTree(root.Path(gone));
        EXPECT_EQ(SettingsFileBuild(root.root().c_str(), SETTINGS_ALL_PARTS, &file.text), 0);
        std::string why;
        EXPECT_EQ(SettingsFileParse(&file, &why), 0) << why;
        newFiles = Snapshot(root);
        Reset();
    }

    // The old settings and a running import record.
    void Reset()
    {
        for (const auto &kv : Snapshot(root))
            if (!oldFiles.count(kv.first))
                ts::RemoveTree(root.Path(kv.first));
        PutFiles(root, oldFiles);
        chmod(root.Path("admin/sso.conf").c_str(), 0644);
        ts::RemoveTree(root.Path("muntserv/privmgr/web.lock"));
        ts::RemoveTree(root.Path("muntserv/accmgr/profile/ann")); // a rollback leaves a new directory
        ImexPgrs p;
        ToolPgrsSet(&p, SETTINGS_ALL_PARTS, 0, 0);
        ASSERT_EQ(ToolPgrsWrite(Record().c_str(), &p), 0);
    }

    // The changes a restore that runs through makes.
    int StepsOfARestore()
    {
        gKinds.clear();
        SettingsSetStepHook(CountSteps);
        Restore();
        SettingsSetStepHook(nullptr);
        EXPECT_EQ(Snapshot(root), newFiles);
        Reset();
        return (int)gKinds.size() - 1;
    }

    std::string Record() const { return root.ImexDir() + "import_progress.desc"; }
    void Restore() const { SettingsRestore(root.root().c_str(), &file, SETTINGS_ALL_PARTS, Record().c_str()); }
    int Recover() const { return SettingsRecover(root.root().c_str(), {Record()}); }

    // All old with a failed record, or all new with a successful one.
    void ExpectWhole(const std::string &when)
    {
        FileMap now = Snapshot(root);
        bool isOld = now == oldFiles, isNew = now == newFiles;
        EXPECT_TRUE(isOld || isNew) << when << ": the settings are mixed";
        ImexPgrs p;
        ASSERT_EQ(ToolPgrsRead(Record().c_str(), &p), 0) << when;
        EXPECT_EQ(p.action, 0) << when << ": the record stays running";
        EXPECT_EQ(p.status[IMEX_PGRS_OK], isNew ? 1 : 0) << when;
        EXPECT_EQ(p.status[IMEX_PGRS_FAILED], isOld ? 1 : 0) << when;
        if (isNew) {
            EXPECT_TRUE(ts::Exists(root.Path("muntserv/privmgr/web.lock"))) << when;
            EXPECT_EQ(ModeOf(root.Path("admin/sso.conf")), 0644) << when;
            EXPECT_EQ(ModeOf(root.Path("admin/iplist.search")), 0600) << when;
        }
        EXPECT_EQ(TempLeftovers(root), std::vector<std::string>{}) << when;
    }

    TmpDirScope onMemory{MemoryTmpDir()}; // made before root
    ts::ServerRoot root;
    SettingsFile file;
    FileMap oldFiles, newFiles;
};

} // namespace

TEST_F(TransactionTest, ARestoreThatRunsThroughLeavesTheNewSettingsAndSuccess)
{
    EXPECT_EQ(SettingsRestore(root.root().c_str(), &file, SETTINGS_ALL_PARTS, Record().c_str()), 0);
    EXPECT_EQ(Snapshot(root), newFiles);
    ExpectWhole("ran through");
}

TEST_F(TransactionTest, ADeathBeforeAnyChangeIsRecoveredToAllOldOrAllNew)
{
    int steps = StepsOfARestore();
    EXPECT_GT(steps, 40) << "the restore made fewer changes than the fixture needs";
    for (int at = 1; at <= steps; at++) {
        std::string when = "died before change " + std::to_string(at);
        ASSERT_TRUE(DieInChild(at, [&] { Restore(); })) << when;
        ASSERT_EQ(Recover(), 0) << when;
        ExpectWhole(when);
        Reset();
    }
}

TEST_F(TransactionTest, ARecoveryThatDiesIsTakenUpByTheNextOne)
{
    // Deaths of the restore at every moment of a kind that comes once (the
    // journal, the record, ...) and at every fourth file change, each
    // followed by recoveries that die before each of their own changes.
    int steps = StepsOfARestore();
    for (int at = 1; at <= steps; at++) {
        const std::string &kind = gKinds[(size_t)at];
        bool often = kind == "stage" || kind == "link" || kind == "rename" || kind == "unlink";
        if (often && at % 4 != 1)
            continue;
        for (int recoverAt = 1;; recoverAt++) {
            ASSERT_TRUE(DieInChild(at, [&] { Restore(); }));
            bool died = DieInChild(recoverAt, [&] { Recover(); });
            std::string when =
                "restore died before change " + std::to_string(at) + ", recovery before " + std::to_string(recoverAt);
            ASSERT_EQ(Recover(), 0) << when;
            ExpectWhole(when);
            Reset();
            if (!died)
                break;
        }
    }
}

TEST_F(TransactionTest, AnyFailedChangeRollsBackAtOnce)
{
    int steps = StepsOfARestore();
    for (gFailAt = 1; gFailAt <= steps; gFailAt++) {
        std::string when = "change " + std::to_string(gFailAt) + " failed";
        SettingsSetStepHook(FailAt);
        int rc = SettingsRestore(root.root().c_str(), &file, SETTINGS_ALL_PARTS, Record().c_str());
        SettingsSetStepHook(nullptr);
        bool committed = ts::Exists(root.Path("muntserv/privmgr/web.priv"));
        if (rc != 0) {
            // As the import's process does: the record ends as failed.
            EXPECT_EQ(Snapshot(root), oldFiles) << when;
            EXPECT_FALSE(ts::Exists(JournalPath(root.root().c_str()))) << when;
            ImexPgrs p;
            ToolPgrsSet(&p, SETTINGS_ALL_PARTS, 1, 0);
            ToolPgrsWrite(Record().c_str(), &p);
        } else {
            EXPECT_TRUE(committed) << when;
        }
        // What a failed clean-up left is the supervisor's to finish.
        ASSERT_EQ(Recover(), 0) << when;
        ExpectWhole(when);
        Reset();
    }
}

TEST_F(TransactionTest, ADamagedJournalIsLeftAloneAndRecoveryFails)
{
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"cut short", "VELTRANE-IMEX-JOURNAL 1\nstate prepared\nparts 7\nprogress \n"},
        {"names a file of no part",
         "VELTRANE-IMEX-JOURNAL 1\nstate prepared\nparts 7\nprogress \nop D\tbin/imex\t-\tbin/imex.imexkeep\nend 1\n"},
        {"kept copy of another name", "VELTRANE-IMEX-JOURNAL 1\nstate prepared\nparts 7\nprogress \n"
                                      "op D\tadmin/iplist\t-\tadmin/sso.conf\nend 1\n"},
        {"record of another kind", "VELTRANE-IMEX-JOURNAL 1\nstate prepared\nparts 7\nprogress /etc/passwd\nend 0\n"},
    };
    for (const Case &c : cases) {
        ts::WriteFile(JournalPath(root.root().c_str()), c.text);
        EXPECT_EQ(Recover(), -1) << c.name;
        EXPECT_EQ(ts::ReadFile(JournalPath(root.root().c_str())), c.text) << c.name;
        EXPECT_EQ(Snapshot(root), oldFiles) << c.name;
        ImexPgrs p;
        ASSERT_EQ(ToolPgrsRead(Record().c_str(), &p), 0);
        EXPECT_EQ(p.action, 1) << c.name << ": no record is ended while a journal is unsettled";
    }
}
