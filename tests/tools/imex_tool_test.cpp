// The import/export tool as the page runs it.
#include "tests/tools/tools_fixture.h"

#include <sys/stat.h>

namespace {

// Runs the tool as a separate process through ToolsTest's Imex.
class ImexToolTest : public ToolsTest {
protected:
    // Each part becomes its own "-p" pair; with no parts, no "-p" is passed.
    ts::RunResult Export(const std::string &file, const std::vector<std::string> &parts = {}) const
    {
        std::vector<std::string> args = {"export", "-d", root.root(), "-k", key, "-f", file};
        for (const std::string &p : parts) {
            args.push_back("-p");
            args.push_back(p);
        }
        return Imex(args);
    }
    ts::RunResult Validate(const std::string &file) const { return Imex({"validate", "-f", file}); }
};

} // namespace

TEST_F(ImexToolTest, AdministratorsExportIsInstalledAsExportTxtWithItsProgress)
{
    // A numbered name under import_backup.txt inside the working directory still counts as an
    // administrator's export, so it is copied to export.txt.
    std::string scratch = root.ImexDir() + "import_backup.txt.4242";
    ts::RunResult r = Export(scratch, {"Account", "System"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string text = ts::ReadFile(scratch);
    EXPECT_EQ(ts::ReadFile(root.ImexDir() + "export.txt"), text);
    // The part words are Account, Index and System in that order; here Account and System are set,
    // Index is not, and the success word is on.
    EXPECT_EQ(Progress("export_progress.desc"), Words(0, 1, 0, 1, 1, 0));
    // A server that never imported gets an empty import record, so that the
    // status page goes on to read the export's.
    EXPECT_EQ(ts::ReadFile(root.ImexDir() + "import_progress.desc"), std::string(56, '\0'));
    ts::RunResult v = Validate(scratch);
    EXPECT_EQ(v.exitCode, 0) << v.err;
    EXPECT_EQ(v.out, "Account\nSystem\n");
    EXPECT_EQ(TempLeftovers(root), std::vector<std::string>{});
}

TEST_F(ImexToolTest, WithoutPartOptionsEveryPartIsExported)
{
    std::string file = root.ImexDir() + "all.txt";
    ASSERT_EQ(Export(file).exitCode, 0);
    EXPECT_EQ(Validate(file).out, "Account\nIndex\nSystem\n");
    EXPECT_EQ(Progress("export_progress.desc"), Words(0, 1, 1, 1, 1, 0));
}

TEST_F(ImexToolTest, ExportKeepsAnExistingImportRecord)
{
    // An ended import of Account and System that failed.
    std::string record(56, '\0');
    // Bytes 4, 12 and 52 are the low bytes of words 1, 3 and 13.
    record[4] = record[12] = record[52] = '\x01';
    ts::WriteFile(root.ImexDir() + "import_progress.desc", record);
    ASSERT_EQ(Export(root.ImexDir() + "import_backup.txt.77").exitCode, 0);
    EXPECT_EQ(ts::ReadFile(root.ImexDir() + "import_progress.desc"), record);
}

TEST_F(ImexToolTest, BackupLeavesExportTxtAndTheExportProgressAlone)
{
    ts::WriteFile(root.ImexDir() + "export.txt", "the last export");
    std::string progress(56, '\0');
    // Words 2 and 12 become 7, a record no export writes, so any rewrite would show.
    progress[8] = progress[48] = 7;
    ts::WriteFile(root.ImexDir() + "export_progress.desc", progress);
    // The page names the working directory without its trailing separator.
    ts::RunResult r = Export(WorkDir() + "/import_backup.txt");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ts::ReadFile(root.ImexDir() + "export.txt"), "the last export");
    EXPECT_EQ(ts::ReadFile(root.ImexDir() + "export_progress.desc"), progress);
    // The working directory without its separator and ImexDir() are the same place, so the backup
    // lands as import_backup.txt there.
    EXPECT_EQ(Validate(root.ImexDir() + "import_backup.txt").out, "Account\nIndex\nSystem\n");
}

TEST_F(ImexToolTest, ABackupNameElsewhereIsAnAdministratorsExport)
{
    ts::MakeDirs(root.Path("elsewhere/"));
    // A backup name outside the working directory is treated as an export: it is installed as
    // export.txt and its progress recorded.
    ASSERT_EQ(Export(root.Path("elsewhere/import_backup.txt"), {"Index"}).exitCode, 0);
    EXPECT_EQ(ts::ReadFile(root.ImexDir() + "export.txt"), ts::ReadFile(root.Path("elsewhere/import_backup.txt")));
    EXPECT_EQ(Progress("export_progress.desc"), Words(0, 0, 1, 0, 1, 0));
}

TEST_F(ImexToolTest, AFailedExportRecordsTheFailureAndKeepsTheLastExport)
{
    ts::WriteFile(root.ImexDir() + "export.txt", "the last export");
    // The target's directory does not exist, so the write fails; export.txt keeps its old contents
    // and the record gets the Index word and the failure word.
    ts::RunResult r = Export(root.Path("no/such/dir/out.txt"), {"Index"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("[imex] ERROR: cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(ts::ReadFile(root.ImexDir() + "export.txt"), "the last export");
    EXPECT_EQ(Progress("export_progress.desc"), Words(0, 0, 1, 0, 0, 1));
    EXPECT_EQ(TempLeftovers(root), std::vector<std::string>{});
}

TEST_F(ImexToolTest, AnEmptySessionKeyStillExports)
{
    // An empty key leaves "-k" right before "-f" on the command line.
    std::string file = root.ImexDir() + "nokey.txt";
    ts::RunResult r = Imex({"export", "-d", root.root(), "-k", "-f", file, "-p", "System"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Validate(file).out, "System\n");
}

TEST_F(ImexToolTest, DamagedFilesValidateWithoutAnyPartName)
{
    std::string good = root.ImexDir() + "good.txt";
    ASSERT_EQ(Export(good).exitCode, 0);
    std::string text = ts::ReadFile(good);
    // The checksum is the eight characters right after the last "END ".
    size_t end = text.rfind("END ");
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"changed byte", std::string(text).replace(text.find("admin:secret"), 1, "x")},
        {"cut file", text.substr(0, text.size() / 2)},
        {"wrong checksum", std::string(text).replace(end + 4, 8, "00000000")},
    };
    for (const Case &c : cases) {
        std::string file = root.ImexDir() + "damaged.txt";
        ts::WriteFile(file, c.bytes);
        ts::RunResult r = Validate(file);
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.exitCode, 0) << c.name;
        EXPECT_NE(r.err.find("[imex] ERROR: damaged settings file"), std::string::npos) << c.name << r.err;
    }
    // A missing file fails too, also printing nothing.
    ts::RunResult missing = Validate(root.ImexDir() + "absent.txt");
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.exitCode, 0);
}

TEST_F(ImexToolTest, BadCommandLinesAreRefusedWithoutWritingAnything)
{
    std::string file = root.ImexDir() + "out.txt";
    // An unknown part, no -f, no -d, a stray argument, an unknown verb and no arguments at all;
    // each must exit 2 before any file or record is made.
    const std::vector<std::vector<std::string>> cases = {
        {"export", "-d", root.root(), "-k", key, "-f", file, "-p", "Config"},
        {"export", "-d", root.root(), "-k", key},
        {"export", "-k", key, "-f", file},
        {"export", "-d", root.root(), "-f", file, "stray"},
        {"import", "-f", file},
        {},
    };
    for (const auto &args : cases) {
        ts::RunResult r = Imex(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_FALSE(ts::Exists(file));
        EXPECT_FALSE(ts::Exists(root.ImexDir() + "export_progress.desc"));
    }
}

TEST_F(ImexToolTest, WhatTheToolsWriteIsPrivateToTheServersAccount)
{
    // The directory starts open to others so the tool must tighten it to 0700 itself.
    chmod(root.ImexDir().c_str(), 0755);
    std::string file = root.ImexDir() + "mine.txt";
    ASSERT_EQ(Export(file).exitCode, 0);
    ASSERT_EQ(Export(WorkDir() + "/import_backup.txt").exitCode, 0);
    EXPECT_EQ(ModeOf(root.ImexDir()), 0700);
    for (const char *name : {"mine.txt", "export.txt", "import_backup.txt", "export_progress.desc",
                             "import_progress.desc", "imex.lock"})
        EXPECT_EQ(ModeOf(root.ImexDir() + name), 0600) << name;

    // A working directory that is missing is made private.
    ts::RemoveTree(root.ImexDir());
    // The output sits outside the removed working directory, yet the tool recreates that
    // directory.
    ASSERT_EQ(Export(root.Path("admin/tmp/elsewhere.txt"), {"System"}).exitCode, 0);
    EXPECT_EQ(ModeOf(root.ImexDir()), 0700);
    EXPECT_EQ(ModeOf(root.Path("admin/tmp/elsewhere.txt")), 0600);
}
