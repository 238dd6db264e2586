// The control program: its session check, its answers, "ListDB" and the
// detached "ImportSys".
#include "tests/tools/tools_fixture.h"

#include <csignal>

#include <sys/stat.h>

#include "base/flock.h"
#include "tools/imex/parts.h"
#include "tools/imex/setfile.h"

namespace {

class MuntctlTest : public ToolsTest {
protected:
    // The base passed on decides where ToolsTest makes the temporary root. The default empty
    // string leaves that choice to ToolsTest, while HiByteRootTest passes a directory whose path
    // has high bytes.
    explicit MuntctlTest(const std::string &tmpBase = "") : ToolsTest(tmpBase) {}

    // An import file of the root's current settings.
    std::string ImportFileOf(int partMask) const
    {
        // partMask is a bit set of parts, such as 1 << SETTINGS_SYSTEM or SETTINGS_ALL_PARTS. A
        // nonzero build result only fails the expectation: the text is still written as import.txt
        // in the working directory, and each call overwrites the same file.
        std::string text;
        EXPECT_EQ(SettingsFileBuild(root.root().c_str(), partMask, &text), 0);
        std::string file = root.ImexDir() + "import.txt";
        ts::WriteFile(file, text);
        return file;
    }

    FileMap AllFiles() const
    {
        FileMap all = AccountFiles();
        all.merge(IndexFiles());
        all.merge(SystemFiles());
        return all;
    }

    // Every setting changed, so that a restore shows.
    FileMap ChangeEverything() const
    {
        // Each value is "changed " followed by the file's own path, so every file differs from its
        // fixture content and from every other changed file.
        FileMap changed;
        for (const auto &kv : AllFiles())
            changed[kv.first] = "changed " + kv.first;
        PutFiles(root, changed);
        return changed;
    }

    // Sessions are kept as one file per key, in a subdirectory named by the key's first character.
    // The expiry tests age this file's modification time.
    std::string SessionFile() const { return root.SessDir() + "sessfile/" + key.substr(0, 1) + "/" + key; }
};

// A refusal still exits with 0. The answer must be "ER", a newline, the code, a space, a non-empty
// message and a final newline. For example, "ER\n-2 x\n" is 8 bytes against the 6-byte head
// "ER\n-2 ", so it passes.
void ExpectEr(const ts::RunResult &r, int code, const std::string &what)
{
    EXPECT_EQ(r.exitCode, 0) << what;
    std::string head = "ER\n" + std::to_string(code) + " ";
    EXPECT_EQ(r.out.substr(0, head.size()), head) << what << ": " << r.out;
    EXPECT_GT(r.out.size(), head.size() + 1) << what << ": the message is missing";
    EXPECT_EQ(r.out.back(), '\n') << what;
}

// A path that cannot be stat'ed yields 0, so two such results compare equal.
time_t Mtime(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

} // namespace

TEST_F(MuntctlTest, RequestsItCannotServeAreAnsweredWithER)
{
    // The codes show the order of the checks. Without a valid session, every request gets -2, even
    // an unknown one. With a valid session, a missing request type gives -1 and an unknown one
    // gives -3. A key shortened by one character counts as no session.
    struct Case {
        const char *name;
        std::string cmd;
        int code;
    } cases[] = {
        {"unknown request", "SessKey " + key + "\nReqType Reboot\n", -3},
        {"no request type", "SessKey " + key + "\n", -1},
        {"no session key", "ReqType ImportSys\n", -2},
        {"unknown session", "SessKey 0123456789abcdef0123456789abcdef\nReqType ImportSys\n", -2},
        {"malformed key", "SessKey " + key.substr(1) + "\nReqType ImportSys\n", -2},
        {"unknown request without a session", "ReqType Reboot\n", -2},
    };
    for (const Case &c : cases)
        ExpectEr(Muntctl(c.cmd), c.code, c.name);
}

TEST_F(MuntctlTest, AnExpiredSessionIsRefusedAndTheCheckTouchesNoSession)
{
    std::string file = ImportFileOf(1 << SETTINGS_SYSTEM);
    // A session idle for 100 seconds is still within the limit. The accepted request must leave
    // its modification time unchanged, which shows that checking a session does not refresh it.
    ts::SetMtime(SessionFile(), -100);
    time_t before = Mtime(SessionFile());
    EXPECT_EQ(Muntctl(ImportCmd(file, "")).out, "OK\n");
    // An empty part list ends the import at once, with the same end record as the no-part test
    // further down.
    EXPECT_EQ(WaitImportEnd(), Words(0, 0, 0, 0, 1, 0));
    EXPECT_EQ(Mtime(SessionFile()), before);

    ts::SetMtime(SessionFile(), -700); // idle past its 600 seconds
    ExpectEr(Muntctl(ImportCmd(file, "")), -2, "expired");
}

TEST_F(MuntctlTest, ListDbChangesNothingAndNeedsNoSession)
{
    // The expected answer is the fixture's single database block, ended by an empty line. Every
    // case must get it byte for byte, whatever the session key.
    const std::string want = "OK\nDBName news\nDBDescp News\nDBType DOC\n\n";
    struct Case {
        const char *name;
        std::string cmd;
    } cases[] = {
        {"live session", "SessKey " + key + "\nReqType ListDB\n"},
        {"no session key", "ReqType ListDB\n"},
        {"unknown session", "SessKey 0123456789abcdef0123456789abcdef\nReqType ListDB\n"},
    };
    for (const Case &c : cases) {
        ts::RunResult r = Muntctl(c.cmd);
        EXPECT_EQ(r.exitCode, 0) << c.name;
        EXPECT_EQ(r.out, want) << c.name;
    }
}

TEST_F(MuntctlTest, AnUnreadableCommandFileEndsWithAnErrorExit)
{
    ts::RunOptions opt;
    // A bare PATH keeps the test's environment out of the run. The program is started directly
    // with an address and a command file that does not exist, so only stderr and the exit code
    // report the failure.
    opt.env = {{"PATH", "/usr/bin:/bin"}};
    ts::RunResult r = ts::Run({muntctlBin, "127.0.0.1:7788", root.ImexDir() + "absent.cmd"}, opt);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("[muntctl] ERROR: cannot read command file"), std::string::npos) << r.err;
}

TEST_F(MuntctlTest, ListDbSendsTheCompleteBlocksOfTheListFile)
{
    // The list mixes CRLF and LF endings, a comment line, an empty line, a line of spaces, a block
    // lacking DBDescp, and a last block with no separator after it.
    ts::WriteFile(root.Path("muntserv/indexdb.list"),
                  "# databases of this server\r\n"
                  "DBName news\r\nDBDescp Daily news\r\nDBType DOC\r\nStatus Running 3\r\n"
                  "\r\n  \r\n"
                  "DBName broken\r\nOwner joe\r\n"
                  "\r\n"
                  "DBName web1\nDBDescp Web pages\nDBType WEB\nOwner joe\n");
    ts::RunResult r = Muntctl("SessKey " + key + "\nReqType ListDB\n");
    EXPECT_EQ(r.exitCode, 0);
    // The output uses LF only. It drops the comment line and the incomplete block, and ends every
    // block it sends, the last one included, with an empty line.
    EXPECT_EQ(r.out, "OK\n"
                     "DBName news\nDBDescp Daily news\nDBType DOC\nStatus Running 3\n\n"
                     "DBName web1\nDBDescp Web pages\nDBType WEB\nOwner joe\n\n");
    // The dropped block is reported on stderr while the answer still succeeds.
    EXPECT_NE(r.err.find("a block without DBDescp is left out"), std::string::npos) << r.err;

    // With no list file, the answer is a bare OK with no blocks.
    ts::RemoveTree(root.Path("muntserv/indexdb.list"));
    EXPECT_EQ(Muntctl("SessKey " + key + "\nReqType ListDB\n").out, "OK\n");
}

TEST_F(MuntctlTest, ImportSysWithBadKeysIsRefusedBeforeAnythingStarts)
{
    std::string file = ImportFileOf(SETTINGS_ALL_PARTS);
    std::string good = ImportCmd(file, "Index");
    // Replaces the whole line that starts with the given prefix, its newline included, by the
    // given text. An empty text deletes the key: removing "Part " leaves a command with no part
    // line.
    auto replaced = [&](const std::string &line, const std::string &by) {
        std::string cmd = good;
        size_t at = cmd.find(line);
        size_t eol = cmd.find('\n', at);
        return cmd.replace(at, eol + 1 - at, by);
    };
    // Problems with the keys give -1, while a well-formed command naming an import file that does
    // not exist gives -4.
    struct Case {
        const char *name;
        std::string cmd;
        int code;
    } cases[] = {
        {"no import file key", replaced("ImportFile ", ""), -1},
        {"no part key", replaced("Part ", ""), -1},
        {"unknown part", replaced("Part ", "Part Index,Config\n"), -1},
        {"root of another installation", replaced("RootDir ", "RootDir " + root.Path("admin/") + "\n"), -1},
        {"missing working directory", replaced("ImexDir ", "ImexDir " + root.Path("nowhere") + "\n"), -1},
        {"missing import file", replaced("ImportFile ", "ImportFile " + root.ImexDir() + "absent.txt\n"), -4},
    };
    // Settings are changed first, so any import that did start would show up as a difference from
    // before.
    ChangeEverything();
    FileMap before = ReadBack(root, AllFiles());
    for (const Case &c : cases) {
        ExpectEr(Muntctl(c.cmd), c.code, c.name);
        // No progress file may appear, because each refusal must come before the detached import
        // is started.
        EXPECT_FALSE(ts::Exists(root.ImexDir() + "import_progress.desc")) << c.name;
    }
    EXPECT_EQ(ReadBack(root, AllFiles()), before);
}

TEST_F(MuntctlTest, ImportRunsDetachedFromTheFileAsItWasWhenAccepted)
{
    // The file holds the account and index settings taken before ChangeEverything, so a finished
    // restore brings those two parts back.
    std::string file = ImportFileOf(1 << SETTINGS_ACCOUNT | 1 << SETTINGS_INDEX);
    FileMap changed = ChangeEverything();

    // The restore held before its first change shows the running state and
    // the import's independence from the caller and the file.
    ts::RunResult r = Muntctl(ImportCmd(file, "Account,Index"), {{"IMEX_TEST_RESTORE_STEP", "stop:any:1"}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "OK\n");
    // The control program has already answered and exited. The stopped process found here is the
    // detached import, whose progress record shows it running.
    ProcInfo held = WaitStopped(muntctlBin);
    ASSERT_NE(held.pid, 0);
    EXPECT_EQ(Progress("import_progress.desc"), Words(1, 1, 1, 0, 0, 0));

    // The import file is overwritten while the import is held. This checks that the restore uses
    // the bytes read when the request was accepted, not the file's current content.
    ts::WriteFile(file, "an upload that came later");
    kill(held.pid, SIGCONT);
    EXPECT_EQ(WaitImportEnd(), Words(0, 1, 1, 0, 1, 0));
    EXPECT_EQ(ReadBack(root, AccountFiles()), AccountFiles());
    EXPECT_EQ(ReadBack(root, IndexFiles()), IndexFiles());
    // System was not selected, so its files must keep the changed content.
    for (const auto &kv : SystemFiles())
        EXPECT_EQ(ts::ReadFile(root.Path(kv.first)), changed[kv.first]);
    EXPECT_EQ(TempLeftovers(root), std::vector<std::string>{});
}

TEST_F(MuntctlTest, AnImportThatCannotBeCarriedOutFailsAndChangesNothing)
{
    const std::string good = ts::ReadFile(ImportFileOf(1 << SETTINGS_INDEX));
    // Each case damages the file in a different way. The last file is intact but lacks the account
    // part it is asked to restore.
    struct Case {
        const char *name;
        std::string bytes;
        const char *parts;
    } cases[] = {
        {"changed byte", std::string(good).replace(good.find("DBName"), 1, "d"), "Index"},
        {"cut file", good.substr(0, good.size() - 12), "Index"},
        {"not a settings file", "hello\n", "Index"},
        {"selected part not in the file", good, "Account,Index"},
    };
    ChangeEverything();
    FileMap before = ReadBack(root, AllFiles());
    for (const Case &c : cases) {
        std::string file = root.ImexDir() + "import.txt";
        ts::WriteFile(file, c.bytes);
        // Damage is found only in the detached run, so the request itself is still answered OK.
        ts::RunResult r = Muntctl(ImportCmd(file, c.parts));
        EXPECT_EQ(r.out, "OK\n") << c.name;
        // acc is 1 only when Account was selected, matching the second value of the expected end
        // record. Compared with a successful end, the fifth value is 0 and the last is 1.
        int acc = std::string(c.parts).find("Account") != std::string::npos;
        EXPECT_EQ(WaitImportEnd(), Words(0, acc, 1, 0, 0, 1)) << c.name;
        // Every case must leave all settings exactly as they were, including those of parts that
        // were not selected.
        EXPECT_EQ(ReadBack(root, AllFiles()), before) << c.name;
    }
}

TEST_F(MuntctlTest, AnImportOfNoPartRestoresNothingAndSucceeds)
{
    std::string file = ImportFileOf(SETTINGS_ALL_PARTS);
    ChangeEverything();
    FileMap before = ReadBack(root, AllFiles());
    // An empty part list is accepted even though the file holds every part, and nothing is
    // written.
    ts::RunResult r = Muntctl(ImportCmd(file, ""));
    EXPECT_EQ(r.out, "OK\n") << r.err;
    EXPECT_EQ(WaitImportEnd(), Words(0, 0, 0, 0, 1, 0));
    EXPECT_EQ(ReadBack(root, AllFiles()), before);
}

namespace {

// A directory for roots whose path has bytes above 0x7F (UTF-8 and Latin-1).
std::string HiByteBase()
{
    // The base is static, so all tests in the process share one temporary directory. mkdir's
    // result is ignored, so a later call that finds the directory already there still returns its
    // path.
    static ts::TempDir base("imexhi");
    std::string dir = base.path() + "caf\xc3\xa9 \xe9t\xe9";
    mkdir(dir.c_str(), 0700);
    return dir;
}

class HiByteRootTest : public MuntctlTest {
protected:
    HiByteRootTest() : MuntctlTest(HiByteBase()) {}

    // One directory is made for each lowercase hexadecimal first character of a key, matching the
    // layout SessionFile reads. They must exist before the base SetUp runs.
    void SetUp() override
    {
        // The session database makes its key directories only below a path
        // without such bytes: here they are made beforehand.
        for (const char *c : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b", "c", "d", "e", "f"})
            ts::MakeDirs(root.SessDir() + "sessfile/" + c + "/");
        MuntctlTest::SetUp();
    }
};

} // namespace

TEST_F(HiByteRootTest, SettingsBelowAndWithBytesAbove0x7FRoundTrip)
{
    // Makes sure the root really lies below the high-byte directory; otherwise the round trip
    // would not exercise such paths.
    ASSERT_NE(root.root().find("\xc3\xa9 \xe9"), std::string::npos) << root.root();
    // High bytes appear in a file name, in a profile directory and in an account directory.
    FileMap hi = {{"muntserv/privmgr/caf\xc3\xa9.priv", "priv\n"},
                  {"muntserv/accmgr/profile/j\xf6rg/prefer", "PageSize 20\n"},
                  {"muntserv/accmgr/\xe4\xb8\xad\xe6\x96\x87/user.db", "cjk\n"}};
    PutFiles(root, hi);
    std::string file = root.ImexDir() + "hi.txt";
    // The export is made with the imex tool directly, with one -p flag per part.
    ts::RunResult r = Imex({"export", "-d", root.root(), "-k", key, "-f", file, "-p", "Account", "-p", "Index"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    ChangeEverything();
    // Removing the two directories means the import must recreate them, not only rewrite existing
    // files.
    ts::RemoveTree(root.Path("muntserv/accmgr/profile/j\xf6rg"));
    ts::RemoveTree(root.Path("muntserv/accmgr/\xe4\xb8\xad\xe6\x96\x87"));
    PutFiles(root, {{"muntserv/privmgr/caf\xc3\xa9.priv", "changed"}});
    r = Muntctl(ImportCmd(file, "Account,Index"));
    EXPECT_EQ(r.out, "OK\n") << r.err;
    EXPECT_EQ(WaitImportEnd(), Words(0, 1, 1, 0, 1, 0));
    EXPECT_EQ(ReadBack(root, hi), hi);
    EXPECT_EQ(ReadBack(root, AccountFiles()), AccountFiles());
    EXPECT_EQ(ReadBack(root, IndexFiles()), IndexFiles());
    // After the import, a .lock file with the same high-byte base name is expected beside the
    // .priv file.
    EXPECT_TRUE(ts::Exists(root.Path("muntserv/privmgr/caf\xc3\xa9.lock")));
}
