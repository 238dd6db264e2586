// The settings file and its parts, through the library the tools share.
#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/tools/tools_fixture.h"
#include "tools/imex/parts.h"
#include "tools/imex/restore.h"
#include "tools/imex/setfile.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PutFiles(root, AccountFiles());
        PutFiles(root, IndexFiles());
        PutFiles(root, SystemFiles());
        PutFiles(root, OutsideFiles());
    }

    // Runs the export for the given mask into a string. A non-zero return marks the test failed
    // but still hands back whatever text was built, so the calling test goes on.
    std::string Build(int mask) const
    {
        std::string text;
        EXPECT_EQ(SettingsFileBuild(root.root().c_str(), mask, &text), 0);
        return text;
    }

    ts::ServerRoot root;
};

// Copies the text into a fresh SettingsFile and parses it in place. When the caller passes no why,
// the local reason absorbs the message, so the parser always gets a writable string.
SettingsFile Parsed(const std::string &text, int *rc, std::string *why = nullptr)
{
    SettingsFile f;
    f.text = text;
    std::string reason;
    *rc = SettingsFileParse(&f, why ? why : &reason);
    return f;
}

FileMap Contents(const SettingsFile &f, int part)
{
    FileMap m;
    for (const SettingsEntry &e : f.entries)
        if (e.part == part)
            m[e.path] = f.text.substr(e.offset, e.length);
    return m;
}

// What every root holds in System besides the fixture's files.
FileMap SystemWithData(const ts::ServerRoot &root)
{
    FileMap m = SystemFiles();
    // This file's content is read from the root at run time rather than taken from a fixed map, so
    // the comparison holds whatever the root wrote there.
    m["admin/actpriv"] = ts::ReadFile(root.Path("admin/actpriv"));
    return m;
}

// lstat reports a symbolic link's own mode instead of its target's. On failure it gives 0, for
// which S_ISLNK is false, so a vanished link fails the check.
int ModeOfLink(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (int)st.st_mode : 0;
}

// A body ended by a correct END line, for texts no export would write.
std::string Sealed(const std::string &body)
{
    // Eight hex digits plus the terminating NUL fit in 16 bytes. %08x gives lowercase zero-padded
    // digits, the only form the parser accepts, as the capital-letter case below shows.
    char crc[16];
    snprintf(crc, sizeof crc, "%08x", SettingsCrc32(body.data(), body.size()));
    return body + "END " + crc + "\n";
}

} // namespace

TEST(SettingsCrc, MatchesTheZipChecksum)
{
    // "123456789" is the standard CRC-32 check input, and the empty input must give 0.
    EXPECT_EQ(SettingsCrc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(SettingsCrc32("", 0), 0u);
}

// Each path is checked against every part, so a path owned by one part must be refused by all the
// others.
TEST(SettingsParts, EachPathBelongsToItsPartOnly)
{
    struct Case {
        const char *path;
        int owner; // -1: no part
    } cases[] = {
        {"muntserv/accmgr/user.db", SETTINGS_ACCOUNT},
        {"muntserv/accmgr/profile/joe/prefer", SETTINGS_ACCOUNT},
        {"muntserv/accmgr_LDAP/ldap.conf", SETTINGS_ACCOUNT},
        {"muntserv/acct.ldap", SETTINGS_ACCOUNT},
        {"muntserv/sessmgr/passwd", SETTINGS_ACCOUNT},
        {"muntserv/accmgr/group.cache", -1},
        {"muntserv/accmgr/sub/group.cache", -1},
        {"muntserv/privmgr/news", SETTINGS_INDEX},
        {"muntserv/privmgr/sub/deep name", SETTINGS_INDEX},
        {"muntserv/indexdb.list", SETTINGS_INDEX},
        {"muntserv/privmgr/news.lock", -1},
        {"admin/iplist", SETTINGS_SYSTEM},
        {"admin/actpriv", SETTINGS_SYSTEM},
        {"muntserv/sessmgr/param.conf", SETTINGS_SYSTEM},
        {"munthttp/cgi-bin/prefer.conf", SETTINGS_SYSTEM},
        {"system.debug.cfg", SETTINGS_SYSTEM},
        {"admin/tmp/scratch", -1},
        {"admin/imex/export.txt", -1},
        {"admin/tmpl/default/msgtab_en.txt", -1},
        {"munthttp/cgi-bin/muntcgi.conf", -1},
        {"muntserv/sessmgr/sess.db", -1},
        {"admin/iplist.42.imextmp", -1},
        // Paths that must never reach the file system.
        {"muntserv/accmgr/../../etc/passwd", -1},
        {"muntserv/privmgr/../privmgr/news", -1},
        {"/muntserv/privmgr/news", -1},
        {"muntserv/privmgr//news", -1},
        {"muntserv/privmgr/./news", -1},
        {"muntserv/privmgr/sub/", -1},
        {"muntserv/privmgr/", -1},
        {"admin\\iplist", -1},
        {"admin/ip\nlist", -1},
        {"", -1},
    };
    // A path whose owner is -1 (a lock, a cache, a temporary ".imextmp" file, or a malformed path)
    // must get 0 from every part.
    for (const Case &c : cases)
        for (int part = 0; part < SETTINGS_NPARTS; part++)
            EXPECT_EQ(SettingsPartOwns(part, c.path), c.owner == part ? 1 : 0) << c.path << " part " << part;
}

// From the cases, a mask sets bit 1 << part, with Account = 1, Index = 2 and System = 4. Repeated
// names collapse ("System,Account,System" gives 5). Names are case-sensitive, and blanks and empty
// items are refused.
TEST(SettingsParts, PartListsParseIntoMasks)
{
    struct Case {
        const char *list;
        int rc;
        int mask;
    } cases[] = {
        {"", 0, 0},
        {"Account", 0, 1},
        {"Index,System", 0, 6},
        {"Account,Index,System", 0, 7},
        {"System,Account,System", 0, 5},
        {"account", -1, 0},
        {"Account,", -1, 0},
        {",Index", -1, 0},
        {"Account, Index", -1, 0},
        {"Everything", -1, 0},
    };
    for (const Case &c : cases) {
        // The mask is preset to -1 and compared only on success, so its value after a refusal is
        // left open.
        int mask = -1;
        EXPECT_EQ(SettingsPartMask(c.list, &mask), c.rc) << c.list;
        if (c.rc == 0) {
            EXPECT_EQ(mask, c.mask) << c.list;
        }
    }
}

TEST_F(SettingsTest, ExportHoldsExactlyThePartsFilesAndParsesBackByteForByte)
{
    int rc = -1;
    SettingsFile f = Parsed(Build(SETTINGS_ALL_PARTS), &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(f.partMask, SETTINGS_ALL_PARTS);
    // Each part must hold exactly the fixture's files, no more and no fewer, with identical bytes.
    EXPECT_EQ(Contents(f, SETTINGS_ACCOUNT), AccountFiles());
    EXPECT_EQ(Contents(f, SETTINGS_INDEX), IndexFiles());
    EXPECT_EQ(Contents(f, SETTINGS_SYSTEM), SystemWithData(root));
}

TEST_F(SettingsTest, ExportOfChosenPartsHoldsOnlyThose)
{
    int rc = -1;
    // 1 << SETTINGS_INDEX is mask 2, so only the Index section may appear.
    SettingsFile f = Parsed(Build(1 << SETTINGS_INDEX), &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(f.partMask, 1 << SETTINGS_INDEX);
    for (const SettingsEntry &e : f.entries)
        EXPECT_EQ(e.part, SETTINGS_INDEX) << e.path;
    EXPECT_EQ(Contents(f, SETTINGS_INDEX), IndexFiles());
}

TEST_F(SettingsTest, AnEmptyOrMissingPartIsStillASection)
{
    // With both of Index's files gone, the export must still write an Index section that counts
    // zero files.
    ts::RemoveTree(root.Path("muntserv/privmgr"));
    ts::RemoveTree(root.Path("muntserv/indexdb.list"));
    std::string text = Build(1 << SETTINGS_INDEX);
    // The exact text is a header line, "PART Index 0" and a correctly sealed END line, with
    // nothing else.
    EXPECT_EQ(text, Sealed(SETTINGS_FILE_HEADER "\nPART Index 0\n"));
    int rc = -1;
    EXPECT_EQ(Parsed(text, &rc).partMask, 1 << SETTINGS_INDEX);
    EXPECT_EQ(rc, 0);
}

TEST_F(SettingsTest, ADamagedFileHoldsNoPart)
{
    const std::string good = Build(SETTINGS_ALL_PARTS);
    // The content marker, the first FILE line and the last END line serve as anchors for the
    // single-byte damage below. fileLine + 5 is the first digit of a length, and endLine + 4 is
    // the first checksum digit.
    size_t content = good.find("admin:secret");
    size_t fileLine = good.find("FILE ");
    size_t endLine = good.rfind("END ");
    ASSERT_NE(content, std::string::npos);
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"changed content byte", std::string(good).replace(content, 1, "A")},
        {"changed length", std::string(good).replace(fileLine + 5, 1, "9")},
        {"changed header", std::string(good).replace(0, 1, "W")},
        {"changed part name", std::string(good).replace(good.find("PART Index") + 5, 5, "Inbex")},
        {"wrong checksum digit", std::string(good).replace(endLine + 4, 1, good[endLine + 4] == '0' ? "1" : "0")},
        {"checksum in capitals", std::string(good).replace(endLine + 4, 8, "ABCDEF12")},
        {"cut in a file", good.substr(0, content + 3)},
        {"cut before END", good.substr(0, endLine)},
        {"cut in the END line", good.substr(0, good.size() - 3)},
        {"last line feed missing", good.substr(0, good.size() - 1)},
        {"bytes after END", good + "x\n"},
        {"CR LF line ends", [&] {
             // Turns every line feed into CR LF. The checksum then no longer matches, and the line
             // ends would also be refused.
             std::string t;
             for (char c : good)
                 t += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return t;
         }()},
        {"empty", ""},
        {"header only", SETTINGS_FILE_HEADER "\n"},
    };
    // Every kind of damage must give -1, an empty mask, no entries and a non-empty reason.
    // Starting rc at 0 ensures the parser really writes -1.
    for (const Case &c : cases) {
        int rc = 0;
        std::string why;
        SettingsFile f = Parsed(c.text, &rc, &why);
        EXPECT_EQ(rc, -1) << c.name;
        EXPECT_EQ(f.partMask, 0) << c.name;
        EXPECT_TRUE(f.entries.empty()) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
}

// Each body here gets a correct END line, so any refusal must come from checking the entries, not
// the checksum. "No sections" passes, while the header without END failed above.
TEST(SettingsFileParse, WellSealedButUnsoundEntriesAreDamage)
{
    const std::string h = SETTINGS_FILE_HEADER "\n";
    struct Case {
        const char *name;
        std::string body;
        int rc;
    } cases[] = {
        {"sound", h + "PART Index 1\nFILE 3 muntserv/privmgr/a\nabc\nPART System 0\n", 0},
        {"no sections", h, 0},
        {"climbs out of the root", h + "PART Index 1\nFILE 1 muntserv/privmgr/../../x\na\n", -1},
        {"absolute path", h + "PART System 1\nFILE 1 /etc/passwd\na\n", -1},
        {"file of another part", h + "PART Index 1\nFILE 1 admin/iplist\na\n", -1},
        {"left-out file", h + "PART Index 1\nFILE 0 muntserv/privmgr/a.lock\n\n", -1},
        {"part twice", h + "PART Index 0\nPART Index 0\n", -1},
        {"file twice", h + "PART Index 2\nFILE 1 muntserv/privmgr/a\na\nFILE 1 muntserv/privmgr/a\nb\n", -1},
        {"length past the end", h + "PART Index 1\nFILE 99 muntserv/privmgr/a\na\n", -1},
        {"length too short", h + "PART Index 1\nFILE 1 muntserv/privmgr/a\nabc\n", -1},
        {"fewer files than counted", h + "PART Index 2\nFILE 1 muntserv/privmgr/a\na\n", -1},
        {"signed length", h + "PART Index 1\nFILE +1 muntserv/privmgr/a\na\n", -1},
        {"unknown part", h + "PART Config 0\n", -1},
        {"stray line", h + "PART Index 0\nhello\n", -1},
    };
    for (const Case &c : cases) {
        // The sentinel 99 matches neither 0 nor -1, so the parser must set rc in every case.
        int rc = 99;
        SettingsFile f = Parsed(Sealed(c.body), &rc);
        EXPECT_EQ(rc, c.rc) << c.name;
        if (c.rc != 0) {
            EXPECT_EQ(f.partMask, 0) << c.name;
        }
    }
}

TEST_F(SettingsTest, RestoreMakesTheChosenPartsExactlyTheImportsFiles)
{
    int rc = -1;
    SettingsFile f = Parsed(Build(SETTINGS_ALL_PARTS), &rc);
    ASSERT_EQ(rc, 0);

    // Afterwards: Account changed and grown, Index changed, System changed.
    FileMap changed = {{"muntserv/accmgr/user.db", "changed"},
                       {"muntserv/accmgr/new.db", "not in the import"},
                       {"muntserv/accmgr/sub/deeper.db", "not in the import"},
                       {"muntserv/privmgr/news", "changed"},
                       {"admin/sso.conf", "changed"},
                       {"admin/new.conf", "a part that is not restored"}};
    PutFiles(root, changed);
    // With this directory gone, ldap.conf is created anew by the restore, which is checked for
    // mode 0600 below.
    ts::RemoveTree(root.Path("muntserv/accmgr_LDAP"));
    // What no restore removes, although the import lacks it.
    FileMap stays = {{"muntserv/accmgr/group.db.lock", ""},
                     {"muntserv/accmgr/sub/group.cache", "cache"},
                     {"muntserv/privmgr/gone.lock", ""},
                     {"muntserv/accmgr/user.db.4242.imextmp", "another write"}};
    // These paths belong to no part (a lock, a cache and another process's temporary file), so the
    // restore must leave them even though the import lacks them.
    PutFiles(root, stays);
    ts::WriteFile(root.Path("admin/tmp/linked.db"), "outside");
    // The link inside Account points at a file outside every part. The restore must not follow or
    // remove it.
    ASSERT_EQ(symlink(root.Path("admin/tmp/linked.db").c_str(), root.Path("muntserv/accmgr/link.db").c_str()), 0);
    // The replaced file must keep 0640 rather than take a new file's 0600.
    chmod(root.Path("muntserv/accmgr/user.db").c_str(), 0640);

    // << binds tighter than |, so the mask is 1 | 2 = 3. System is left out, so its changed files
    // must stay as they are.
    ASSERT_EQ(SettingsRestore(root.root().c_str(), &f, 1 << SETTINGS_ACCOUNT | 1 << SETTINGS_INDEX, nullptr), 0);
    EXPECT_EQ(ReadBack(root, AccountFiles()), AccountFiles());
    EXPECT_EQ(ReadBack(root, IndexFiles()), IndexFiles());
    // Files of a restored part that are absent from the import are removed, even in a
    // subdirectory.
    EXPECT_FALSE(ts::Exists(root.Path("muntserv/accmgr/new.db")));
    EXPECT_FALSE(ts::Exists(root.Path("muntserv/accmgr/sub/deeper.db")));
    EXPECT_EQ(ReadBack(root, stays), stays);
    EXPECT_EQ(ModeOf(root.Path("muntserv/accmgr/link.db")) >= 0, true) << "a link is never removed";
    EXPECT_EQ(ts::ReadFile(root.Path("admin/tmp/linked.db")), "outside");
    EXPECT_EQ(ts::ReadFile(root.Path("admin/sso.conf")), "changed");
    EXPECT_EQ(ts::ReadFile(root.Path("admin/new.conf")), "a part that is not restored");
    EXPECT_EQ(ReadBack(root, OutsideFiles()), OutsideFiles());
    // A replaced file keeps its bits; a new one is private.
    EXPECT_EQ(ModeOf(root.Path("muntserv/accmgr/user.db")), 0640);
    EXPECT_EQ(ModeOf(root.Path("muntserv/accmgr_LDAP/ldap.conf")), 0600);
    std::vector<std::string> left = TempLeftovers(root);
    // Only the temporary file placed beforehand may remain, so the restore cleaned up its own
    // temporaries.
    EXPECT_EQ(left, std::vector<std::string>{root.Path("muntserv/accmgr/user.db.4242.imextmp")});
}

TEST_F(SettingsTest, ARestoredPrivilegeFileWithoutALockFileGetsAnEmptyOne)
{
    // news.priv has no lock file, while web.priv has one whose content marks it as untouched.
    PutFiles(root, {{"muntserv/privmgr/news.priv", "news\x12News\x12joe\n"},
                    {"muntserv/privmgr/web.priv", "web\x12Web\x12" "ann\n"},
                    {"muntserv/privmgr/web.lock", "held"}});
    int rc = -1;
    SettingsFile f = Parsed(Build(1 << SETTINGS_INDEX), &rc);
    ASSERT_EQ(rc, 0);
    // The directory is rebuilt holding only web.lock, so news.lock is missing when the restore
    // runs.
    ts::RemoveTree(root.Path("muntserv/privmgr"));
    ts::MakeDirs(root.Path("muntserv/privmgr/"));
    ts::WriteFile(root.Path("muntserv/privmgr/web.lock"), "held");

    ASSERT_EQ(SettingsRestore(root.root().c_str(), &f, 1 << SETTINGS_INDEX, nullptr), 0);
    EXPECT_EQ(ts::ReadFile(root.Path("muntserv/privmgr/news.priv")), "news\x12News\x12joe\n");
    EXPECT_TRUE(ts::Exists(root.Path("muntserv/privmgr/news.lock")));
    EXPECT_EQ(ts::ReadFile(root.Path("muntserv/privmgr/news.lock")), "");
    EXPECT_EQ(ts::ReadFile(root.Path("muntserv/privmgr/web.lock")), "held") << "an existing lock file stays as it is";
}

TEST_F(SettingsTest, AnImportedLockFileNeverReplacesTheOneInUse)
{
    // Older exports of the Account part hold the group database's lock file.
    PutFiles(root, {{"muntserv/accmgr/group.db", "staff\x12\x12" "ann\n"}, {"muntserv/accmgr/group.db.lock", ""}});
    int rc = -1;
    SettingsFile f = Parsed(Build(1 << SETTINGS_ACCOUNT), &rc);
    ASSERT_EQ(rc, 0);
    ts::WriteFile(root.Path("muntserv/accmgr/group.db"), "other\x12\x12" "bob\n");
    struct stat before, after;
    ASSERT_EQ(stat(root.Path("muntserv/accmgr/group.db.lock").c_str(), &before), 0);

    ASSERT_EQ(SettingsRestore(root.root().c_str(), &f, 1 << SETTINGS_ACCOUNT, nullptr), 0);
    EXPECT_EQ(ts::ReadFile(root.Path("muntserv/accmgr/group.db")), "staff\x12\x12" "ann\n");
    // A process that holds the lock file open keeps locking the same file.
    ASSERT_EQ(stat(root.Path("muntserv/accmgr/group.db.lock").c_str(), &after), 0);
    // The same inode shows the lock file was not replaced, for example by renaming a new file over
    // it.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(SettingsTest, AFailedRestoreChangesNothingAndLeavesNoTemporaryFile)
{
    int rc = -1;
    SettingsFile f = Parsed(Build(SETTINGS_ALL_PARTS), &rc);
    ASSERT_EQ(rc, 0);
    PutFiles(root, {{"muntserv/accmgr/user.db", "changed"}, {"admin/sso.conf", "changed"}});
    // A directory where the System part's last file goes: found only after
    // the files before it were written.
    ts::RemoveTree(root.Path("system.debug.cfg"));
    ts::MakeDirs(root.Path("system.debug.cfg/"));

    EXPECT_EQ(SettingsRestore(root.root().c_str(), &f, SETTINGS_ALL_PARTS, nullptr), -1);
    // Account's file still reads "changed", so nothing was put in place before the failure showed,
    // not even in an earlier part.
    EXPECT_EQ(ts::ReadFile(root.Path("muntserv/accmgr/user.db")), "changed");
    EXPECT_EQ(ts::ReadFile(root.Path("admin/sso.conf")), "changed");
    EXPECT_EQ(TempLeftovers(root), std::vector<std::string>{});
}

TEST_F(SettingsTest, LinksBelowAPartsTopAreNeitherExportedNorWrittenThrough)
{
    // Files outside the settings, reached through links inside the parts.
    ts::MakeDirs(root.Path("admin/tmp/elsewhere/"));
    ts::WriteFile(root.Path("admin/tmp/elsewhere/secret.db"), "outside");
    std::string secret = root.Path("admin/tmp/elsewhere/secret.db");
    struct Link {
        const char *at;
        std::string to;
    } links[] = {
        {"muntserv/accmgr/linkdir", root.Path("admin/tmp/elsewhere")},
        {"muntserv/privmgr/link.priv", secret},
        {"admin/linked.conf", secret},
        {"muntserv/sessmgr/passwd", secret},
    };
    // The real passwd file is removed so that a link can stand in its place.
    ts::RemoveTree(root.Path("muntserv/sessmgr/passwd"));
    for (const Link &l : links)
        ASSERT_EQ(symlink(l.to.c_str(), root.Path(l.at).c_str()), 0) << l.at;

    int rc = -1;
    SettingsFile f = Parsed(Build(SETTINGS_ALL_PARTS), &rc);
    ASSERT_EQ(rc, 0);
    // rfind(l.at, 0) == 0 tests whether a path starts with the link's location. No exported path
    // may begin at a link.
    for (const SettingsEntry &e : f.entries)
        for (const Link &l : links)
            EXPECT_NE(e.path.rfind(l.at, 0), 0u) << e.path << " was exported through a link";

    const std::string h = SETTINGS_FILE_HEADER "\n";
    struct Case {
        const char *name;
        std::string body;
        int part;
    } cases[] = {
        {"file below a linked directory", h + "PART Account 1\nFILE 3 muntserv/accmgr/linkdir/secret.db\nnew\n",
         SETTINGS_ACCOUNT},
        {"new directory below a linked one", h + "PART Account 1\nFILE 3 muntserv/accmgr/linkdir/sub/x\nnew\n",
         SETTINGS_ACCOUNT},
        {"file where a link stands", h + "PART Index 1\nFILE 3 muntserv/privmgr/link.priv\nnew\n", SETTINGS_INDEX},
        {"flat file where a link stands", h + "PART System 1\nFILE 3 admin/linked.conf\nnew\n", SETTINGS_SYSTEM},
        {"single file where a link stands", h + "PART Account 1\nFILE 3 muntserv/sessmgr/passwd\nnew\n",
         SETTINGS_ACCOUNT},
    };
    // The root's snapshot must be identical after every refused restore below.
    FileMap before = Snapshot(root);
    for (const Case &c : cases) {
        // These bodies parse cleanly because the paths are well-formed and owned by their part.
        // The refusal must therefore come from the restore finding the links.
        SettingsFile bad = Parsed(Sealed(c.body), &rc);
        ASSERT_EQ(rc, 0) << c.name;
        EXPECT_EQ(SettingsRestore(root.root().c_str(), &bad, 1 << c.part, nullptr), -1) << c.name;
        EXPECT_EQ(ts::ListDir(root.Path("admin/tmp/elsewhere/")), std::vector<std::string>{"secret.db"}) << c.name;
        EXPECT_EQ(ts::ReadFile(secret), "outside") << c.name;
        EXPECT_EQ(Snapshot(root), before) << c.name;
        for (const Link &l : links)
            EXPECT_TRUE(S_ISLNK(ModeOfLink(root.Path(l.at)))) << c.name << ": " << l.at;
    }
    EXPECT_EQ(TempLeftovers(root), std::vector<std::string>{});
}

TEST_F(SettingsTest, APartsTopDirectoryMayItselfBeALink)
{
    // The Index part's top directory is moved under admin/tmp and linked back, so the part's files
    // are reached only through the link.
    ASSERT_EQ(rename(root.Path("muntserv/privmgr").c_str(), root.Path("admin/tmp/privmgr").c_str()), 0);
    ASSERT_EQ(symlink(root.Path("admin/tmp/privmgr").c_str(), root.Path("muntserv/privmgr").c_str()), 0);
    int rc = -1;
    SettingsFile f = Parsed(Build(1 << SETTINGS_INDEX), &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Contents(f, SETTINGS_INDEX), IndexFiles());

    PutFiles(root, {{"muntserv/privmgr/news", "changed"}});
    // The subdirectory is removed at its real location, behind the link.
    ts::RemoveTree(root.Path("admin/tmp/privmgr/sub"));
    ASSERT_EQ(SettingsRestore(root.root().c_str(), &f, 1 << SETTINGS_INDEX, nullptr), 0);
    EXPECT_EQ(ReadBack(root, IndexFiles()), IndexFiles());
    // The restore recreated the subdirectory inside the link's target, so a part's top link is
    // followed, unlike links deeper down.
    EXPECT_EQ(ts::ReadFile(root.Path("admin/tmp/privmgr/sub/deep name")), "with a blank\n");
}
