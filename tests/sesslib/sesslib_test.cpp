/*
 * These tests cover the session library's parameter validation, key hashing and path building, and
 * its create, check, delete and clean-up calls on one database directory. The SessDb fixture gives
 * each test a fresh sessmgr/ directory inside a temporary one. Its helpers create sessions through
 * SessNew, plant database lines and session files by hand, and run SessChk. Error paths are
 * verified by capturing stderr and matching the "[sesslib]" lines the library prints. Idle-time
 * tests set file modification times with utimes and retry within a single clock second, so elapsed
 * times come out exact.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>

#include "sesslib/sesslib.h"
#include "tests/support/testsupport.h"

namespace {

// Three well-formed keys of 32 lowercase hex digits, used for sessions planted by hand.
const char kKeyA[] = "0123456789abcdef0123456789abcdef";
const char kKeyB[] = "fedcba9876543210fedcba9876543210";
const char kKeyC[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Sets both access and modification time to t. ParseSessLine reports the session file's mtime as
// the last use.
void SetMtimeAt(const std::string &path, time_t t)
{
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0) << path;
}

time_t Mtime(const std::string &path)
{
    struct stat st;
    // -1 marks a missing file; no mtime in these tests equals it.
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Returns everything fn wrote to stderr, so a test can assert on return codes and on exact log
// lines.
std::string CaptureErr(const std::function<void()> &fn)
{
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

using ts::Contains;

class SessDb : public ::testing::Test {
protected:
    // tmp_ is declared before dir_, so it is built first and dir_ can use its path.
    ts::TempDir tmp_{"sesstest"};
    std::string dir_ = tmp_.path() + "sessmgr/";

    // Only sessmgr/ is made. The lock file, database and sessfile/ are left to the library or to
    // the test.
    void SetUp() override { ts::MakeDirs(dir_); }

    const char *Dir() const { return dir_.c_str(); }
    std::string DbPath() const { return dir_ + "sess.db"; }
    std::string FilePath(const std::string &key) const
    {
        // A session file sits in a subdirectory named by the key's first character. For example,
        // key "0123…" lives in sessfile/0/.
        return dir_ + "sessfile/" + key.substr(0, 1) + "/" + key;
    }
    std::string New(const char *sid = "alice:user", const char *attr = "10.0.0.1", int timeout = 600)
    {
        char key[SESS_KEY_SIZE] = "";
        // EXPECT is used because ASSERT cannot appear in a function that returns a value. On
        // failure the returned key stays empty.
        EXPECT_EQ(SessNew(Dir(), sid, attr, timeout, key, 0), 0);
        return key;
    }
    // A session laid down by hand, as another program of the server would.
    void Plant(const std::string &key, const std::string &timeout, const std::string &fileText = "SID bob:user\nATTR x\n")
    {
        // The timeout is a string so that malformed values such as "-5" or "+600" can be planted.
        ts::AppendFile(DbPath(), key + "\t" + timeout + "\n");
        ts::MakeDirs(dir_ + "sessfile/" + key.substr(0, 1) + "/");
        ts::WriteFile(FilePath(key), fileText);
    }
    void PlantLockAndDb()
    {
        ts::WriteFile(dir_ + "sess.lock", "");
        // Appending nothing creates the database if it is missing and leaves an existing one
        // unchanged.
        ts::AppendFile(DbPath(), "");
    }
    int Check(const std::string &key, int touch, std::string *sid = nullptr, std::string *attr = nullptr)
    {
        // The buffers start empty, so outputs the call never writes read back as empty strings.
        char s[SESS_SID_SIZE] = "", a[SESS_ATTR_SIZE] = "";
        int rc = SessChk(Dir(), key.c_str(), touch, s, a);
        if (sid)
            *sid = s;
        if (attr)
            *attr = a;
        return rc;
    }
    // Runs fn(now) until the clock stays in one second throughout, so that
    // elapsed times computed inside are exact.
    int AtStableSecond(const std::function<int(time_t)> &fn)
    {
        // Repeats fn whenever the second changed during it. For example, with mtime set to now-599
        // and a 600 s timeout, a tick mid-call would make the idle time 600 and flip the result.
        for (;;) {
            time_t now = time(nullptr);
            int rc = fn(now);
            if (time(nullptr) == now)
                return rc;
        }
    }
};

// ---- validation ---------------------------------------------------------------

struct ParamCase {
    const char *name;
    std::string sid;
    // These flags choose between passing the string and passing null, because an empty string and
    // an absent value are judged differently.
    bool hasSid;
    std::string attr;
    bool hasAttr;
    const char *key;
    int timeout;
    int touch;
    int expected;
    const char *message;
};

TEST(SessIsValidParam, AppliesEachRuleInOrder)
{
    // Values on both sides of each length limit: a 127-byte SID passes and a 128-byte one fails; a
    // 1023-byte ATTR passes and a 1024-byte one fails.
    const std::string sid127(127, 's'), sid128(128, 's');
    const std::string attr1023(1023, 'a'), attr1024(1024, 'a');
    // Bytes 0x80 to 0x9f are refused in SID and ATTR, while bytes 0xa0 to 0xff pass. A null key or
    // SID is not checked at all.
    const ParamCase cases[] = {
        {"all good", "bob:user", true, "1.2.3.4", true, kKeyA, 600, 1, 1, ""},
        {"nothing optional given", "", false, "", false, nullptr, 1, 0, 1, ""},
        {"sid of 127 bytes", sid127, true, "", false, nullptr, 1, 0, 1, ""},
        {"sid of 128 bytes", sid128, true, "", false, nullptr, 1, 0, 0, "invalid length of sid: (128)"},
        {"empty sid", "", true, "", false, nullptr, 1, 0, 0, "invalid length of sid: (0)"},
        {"sid with tab", "a\tb", true, "", false, nullptr, 1, 0, 0, "illegal char in sid"},
        {"sid with byte 0x80", "a\x80", true, "", false, nullptr, 1, 0, 0, "illegal char in sid"},
        {"sid with byte 0x9f", "a\x9f", true, "", false, nullptr, 1, 0, 0, "illegal char in sid"},
        {"sid with bytes 0xa0 to 0xff", "a\xa0\xc3\xa9\xff", true, "", false, nullptr, 1, 0, 1, ""},
        {"empty attr", "", false, "", true, nullptr, 1, 0, 1, ""},
        {"attr of 1023 bytes", "", false, attr1023, true, nullptr, 1, 0, 1, ""},
        {"attr of 1024 bytes", "", false, attr1024, true, nullptr, 1, 0, 0, "invalid length of attr: (1024)"},
        {"attr with line feed", "", false, "a\nb", true, nullptr, 1, 0, 0, "illegal char in attr"},
        {"attr with byte 0x85", "", false, "a\x85", true, nullptr, 1, 0, 0, "illegal char in attr"},
        {"upper-case key", "", false, "", false, "0123456789ABCDEF0123456789abcdef", 1, 0, 0, "invalid key: '"},
        {"key of 31", "", false, "", false, "0123456789abcdef0123456789abcde", 1, 0, 0, "invalid key: '"},
        {"key of 33", "", false, "", false, "0123456789abcdef0123456789abcdef0", 1, 0, 0, "invalid key: '"},
        {"key with g", "", false, "", false, "g123456789abcdef0123456789abcdef", 1, 0, 0, "invalid key: '"},
        {"time-out 0", "", false, "", false, nullptr, 0, 0, 0, "invalid timeout second: (0)"},
        {"negative time-out", "", false, "", false, nullptr, -5, 0, 0, "invalid timeout second: (-5)"},
        {"touch flag 2", "", false, "", false, nullptr, 1, 2, 0, "invalid touch flag: (2)"},
        {"touch flag -1", "", false, "", false, nullptr, 1, -1, 0, "invalid touch flag: (-1)"},
        // The first broken rule ends the check: SID before key before ATTR.
        {"sid before key", "", true, "", false, "bad", 1, 0, 0, "invalid length of sid"},
        {"key before attr", "ok", true, "a\x01", true, "bad", 1, 0, 0, "invalid key"},
        {"attr before time-out", "ok", true, "a\x01", true, nullptr, 0, 0, 0, "illegal char in attr"},
    };
    for (const auto &c : cases) {
        int rc = -1;
        std::string err = CaptureErr([&] {
            // rc starts at -1, so a lambda that never assigned it would show up as a mismatch.
            rc = IsValidParam(c.hasSid ? c.sid.c_str() : nullptr, c.hasAttr ? c.attr.c_str() : nullptr, c.key,
                              c.timeout, c.touch);
        });
        EXPECT_EQ(rc, c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_TRUE(Contains(err, std::string("[sesslib] ERROR: ") + c.message)) << c.name << ": " << err;
            // Exactly one line feed shows that only the first broken rule is reported.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        } else {
            // Valid parameters log nothing at all.
            EXPECT_EQ(err, "") << c.name;
        }
    }
}

// ---- keys and paths ---------------------------------------------------------

TEST(SessEncodeKey, GivesMd5AsLowercaseHex)
{
    const struct {
        const char *raw;
        const char *md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        char out[SESS_KEY_SIZE];
        // Pre-filling the buffer with 'x' proves that EncodeKey writes the terminating null
        // itself.
        memset(out, 'x', sizeof out);
        ASSERT_EQ(EncodeKey(out, c.raw), 0);
        EXPECT_STREQ(out, c.md5) << c.raw;
    }
    char out[SESS_KEY_SIZE];
    // A null input or a null output buffer gives -1 with one error line.
    std::string err = CaptureErr([&] {
        EXPECT_EQ(EncodeKey(out, nullptr), -1);
        EXPECT_EQ(EncodeKey(nullptr, "abc"), -1);
    });
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: NULL input when generate key\n"));
}

TEST_F(SessDb, GenFilePathNameJoinsTheFullWorkDirectory)
{
    char out[1024];
    ASSERT_EQ(GenFilePathName("sess.db", out, Dir()), 0);
    EXPECT_EQ(std::string(out), DbPath());
    // A directory given without its trailing slash yields the same path.
    ASSERT_EQ(GenFilePathName("sess.db", out, (tmp_.path() + "sessmgr").c_str()), 0);
    EXPECT_EQ(std::string(out), DbPath());

    // A relative directory is resolved against the working directory.
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(tmp_.path().c_str()), 0);
    // The working directory is restored before rc is asserted, so a failing assertion cannot leave
    // the process inside tmp_.
    int rc = GenFilePathName("sess.lock", out, "sessmgr");
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(rc, 0);
    char real[1024];
    // The result is a resolved absolute path, so it is compared with realpath of the directory
    // rather than with dir_ as written.
    ASSERT_NE(realpath(Dir(), real), nullptr);
    EXPECT_EQ(std::string(out), std::string(real) + "/sess.lock");

    std::string err = CaptureErr([&] {
        EXPECT_EQ(GenFilePathName(nullptr, out, Dir()), -1);
        EXPECT_EQ(GenFilePathName("x", out, (dir_ + "missing/").c_str()), -1);
        // Directory plus this name come to about 1100 bytes, more than the library accepts. The
        // message quotes the start of the name.
        EXPECT_EQ(GenFilePathName(std::string(1100 - dir_.size(), 'n').c_str(), out, Dir()), -1);
    });
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: NULL file path or name\n"));
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: generate full path failed: '" + dir_ + "missing/'\n"));
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: file path or name too long: '" + dir_ + "', 'nnn"));
}

// ---- creating -----------------------------------------------------------------

TEST_F(SessDb, NewSessionWritesLineFileAndLock)
{
    std::string key = New("alice:admin", "10.0.0.1", 600);
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    // One line per session: the key, a tab, the timeout in seconds and a line feed.
    EXPECT_EQ(ts::ReadFile(DbPath()), key + "\t600\n");
    EXPECT_EQ(ts::ReadFile(FilePath(key)), "SID alice:admin\nATTR 10.0.0.1\n");
    EXPECT_TRUE(ts::Exists(dir_ + "sess.lock"));

    std::string sid, attr;
    EXPECT_EQ(Check(key, 0, &sid, &attr), 0);
    EXPECT_EQ(sid, "alice:admin");
    EXPECT_EQ(attr, "10.0.0.1");
}

TEST_F(SessDb, NewSessionWithoutAttrStoresEmptyAttr)
{
    // A null ATTR is stored as an empty value after "ATTR ".
    std::string key = New("bob:user", nullptr);
    EXPECT_EQ(ts::ReadFile(FilePath(key)), "SID bob:user\nATTR \n");
    // attr starts non-empty to prove that SessChk overwrote it with the empty string.
    std::string sid, attr = "unchanged";
    EXPECT_EQ(Check(key, 1, &sid, &attr), 0);
    EXPECT_EQ(sid, "bob:user");
    EXPECT_EQ(attr, "");
}

TEST_F(SessDb, KeysOfOneUserAtOneMomentNeverRepeat)
{
    std::set<std::string> keys;
    // Two hundred creations of one SID within moments must give two hundred distinct keys.
    for (int i = 0; i < 200; i++)
        keys.insert(New("same:user", "", 600));
    EXPECT_EQ(keys.size(), 200u);
    // Every one of them is a live session of its own.
    for (const auto &k : keys)
        EXPECT_EQ(Check(k, 0), 0) << k;
}

TEST_F(SessDb, NewSessionRefusesBadInputBeforeTouchingFiles)
{
    char key[SESS_KEY_SIZE] = "stale";
    std::string err = CaptureErr([&] {
        // Each call breaks a different rule: a SID byte in the refused range, a zero timeout, a
        // null SID and a null directory.
        EXPECT_EQ(SessNew(Dir(), "a\x90", "", 600, key, 0), -1);
        EXPECT_EQ(SessNew(Dir(), "ok", "", 0, key, 0), -1);
        EXPECT_EQ(SessNew(Dir(), nullptr, "", 600, key, 0), -1);
        EXPECT_EQ(SessNew(nullptr, "ok", "", 600, key, 0), -1);
    });
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: illegal char in sid\n"));
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: invalid timeout second: (0)\n"));
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: input data can't be NULL\n"));
    // Validation comes before any file access, so not even the lock file or database appears.
    EXPECT_TRUE(ts::ListDir(dir_).empty());
}

TEST_F(SessDb, NewSessionHonoursTheSessionLimit)
{
    // Lines are only counted here, so they need not be sessions.
    std::string lines;
    // SESS_MAX_COUNT-1 filler lines leave room for exactly one more ordinary session.
    for (int i = 0; i < SESS_MAX_COUNT - 1; i++)
        lines += "x\t1\n";
    ts::WriteFile(DbPath(), lines);

    char key[SESS_KEY_SIZE];
    ASSERT_EQ(SessNew(Dir(), "u:user", "", 600, key, 0), 0); // the 10000th line
    std::string err = CaptureErr([&] { EXPECT_EQ(SessNew(Dir(), "u:user", "", 600, key, 0), -1); });
    EXPECT_EQ(err, "[sesslib] ERROR: too many session in db '" + DbPath() + "'\n");
    // A refused create clears the key output.
    EXPECT_STREQ(key, "");
    // A last argument of 1 raises the limit to SESS_MAX_FORCED. The loop fills up to that count,
    // after which even a forced create fails.
    for (int i = 0; i < SESS_MAX_FORCED - SESS_MAX_COUNT; i++)
        ASSERT_EQ(SessNew(Dir(), "u:user", "", 600, key, 1), 0) << i;
    err = CaptureErr([&] { EXPECT_EQ(SessNew(Dir(), "u:user", "", 600, key, 1), -1); });
    EXPECT_TRUE(Contains(err, "too many session in db"));
    std::string db = ts::ReadFile(DbPath());
    // The count shows that neither refused call appended a line.
    EXPECT_EQ(std::count(db.begin(), db.end(), '\n'), SESS_MAX_FORCED);
}

TEST_F(SessDb, NewSessionAfterALineCutShortKeepsBothSessions)
{
    std::string first = New();
    std::string db = ts::ReadFile(DbPath());
    // Without its final line feed, the next create must still begin a line of its own rather than
    // join the first.
    ts::WriteFile(DbPath(), db.substr(0, db.size() - 1)); // no final line feed
    std::string second = New();
    EXPECT_EQ(ts::ReadFile(DbPath()), first + "\t600\n" + second + "\t600\n");
    EXPECT_EQ(Check(first, 1), 0);
    EXPECT_EQ(Check(second, 1), 0);
}

TEST_F(SessDb, NewSessionFailsWholeWhenItsFileCannotBeWritten)
{
    // A regular file named sessfile keeps the session file directories from being made.
    ts::WriteFile(dir_ + "sessfile", "in the way"); // no directory can be made below it
    char key[SESS_KEY_SIZE];
    std::string err = CaptureErr([&] { EXPECT_EQ(SessNew(Dir(), "u:user", "", 600, key, 0), -1); });
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: create directory failed: " + dir_ + "sessfile/")) << err;
    // A failed create leaves neither a key nor a database line.
    EXPECT_STREQ(key, "");
    EXPECT_EQ(ts::ReadFile(DbPath()), "");
}

// ---- checking -------------------------------------------------------------------

TEST_F(SessDb, IdleTimeOutIsMeasuredFromTheLastTouch)
{
    // With a 600 s timeout, an mtime 599 s back is live and one 600 s back is expired.
    std::string key = New("carol:user", "", 600);
    const std::string file = FilePath(key);
    for (int touch : {0, 1}) {
        SCOPED_TRACE(touch);
        EXPECT_EQ(AtStableSecond([&](time_t now) {
                      SetMtimeAt(file, now - 599);
                      return Check(key, touch);
                  }),
                  0);
    }
    // Not touching leaves the idle time as it was.
    EXPECT_EQ(AtStableSecond([&](time_t now) {
                  SetMtimeAt(file, now - 599);
                  int rc = Check(key, 0);
                  // A read-only check must leave the mtime exactly where it was set.
                  return rc == 0 && Mtime(file) == now - 599 ? 0 : -1;
              }),
              0);
    // Touching starts it anew.
    EXPECT_EQ(AtStableSecond([&](time_t now) {
                  SetMtimeAt(file, now - 599);
                  int rc = Check(key, 1);
                  // A touching check moves the mtime to the present. now-1 leaves room for a
                  // second tick inside the call.
                  return rc == 0 && Mtime(file) >= now - 1 ? 0 : -1;
              }),
              0);

    std::string err = CaptureErr([&] {
        EXPECT_EQ(AtStableSecond([&](time_t now) {
                      // An idle time equal to the timeout already counts as expired.
                      SetMtimeAt(file, now - 600);
                      return Check(key, 0);
                  }),
                  -1);
    });
    EXPECT_EQ(err, "[sesslib] WARN: session expired\n");
    EXPECT_TRUE(ts::Exists(file)); // a reader removes nothing

    // A touching check clears the expired session first.
    err = CaptureErr([&] { EXPECT_EQ(Check(key, 1), -1); });
    // The expired session is removed before the lookup, so the touching check reports it as not
    // found rather than expired.
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: session data not found\n")) << err;
    EXPECT_FALSE(ts::Exists(file));
    // The only session is gone, so the database is empty.
    EXPECT_EQ(ts::ReadFile(DbPath()), "");
}

TEST_F(SessDb, CheckRefusesBadKeyOrFlagBeforeAnyFile)
{
    // No lock file and no database: only the validation can speak.
    const char *keys[] = {"0123456789ABCDEF0123456789ABCDEF", "0123456789abcdef0123456789abcde",
                          "0123456789abcdef0123456789abcdef0", ""};
    for (const char *k : keys) {
        std::string err = CaptureErr([&] { EXPECT_EQ(SessChk(Dir(), k, 0, nullptr, nullptr), -1); });
        // Each bad key logs the specific rule first and then the general refusal line.
        EXPECT_EQ(err, std::string("[sesslib] ERROR: invalid key: '") + k +
                           "'\n[sesslib] ERROR: invalid key or touch flag\n");
    }
    std::string err = CaptureErr([&] { EXPECT_EQ(SessChk(Dir(), kKeyA, 2, nullptr, nullptr), -1); });
    EXPECT_EQ(err, "[sesslib] ERROR: invalid touch flag: (2)\n[sesslib] ERROR: invalid key or touch flag\n");
    err = CaptureErr([&] { EXPECT_EQ(SessChk(Dir(), nullptr, 0, nullptr, nullptr), -1); });
    // A null key is caught before validation, so only one line appears.
    EXPECT_EQ(err, "[sesslib] ERROR: input data can't be NULL\n");
}

TEST_F(SessDb, NewSessionNeedsALockFileItCanTouch)
{
    ts::MakeDirs(dir_ + "sess.lock"); // a directory cannot be opened for writing
    char key[SESS_KEY_SIZE];
    std::string err = CaptureErr([&] { EXPECT_EQ(SessNew(Dir(), "u:user", "", 600, key, 0), -1); });
    // "fialed" as operators' log filters know the line.
    EXPECT_TRUE(Contains(err, "\n[sesslib] ERROR: lock file " + dir_ + "sess.lock touch fialed\n")) << err;
    // Creation stops at the lock, before any database exists.
    EXPECT_FALSE(ts::Exists(DbPath()));
}

TEST_F(SessDb, CheckNeedsTheLockFileAndTheDatabase)
{
    // Without sess.lock the check cannot take its lock.
    std::string err = CaptureErr([&] { EXPECT_EQ(Check(kKeyA, 0), -1); });
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: flock fail when chk sess\n")) << err;
    ts::WriteFile(dir_ + "sess.lock", "");
    for (int touch : {0, 1}) {
        // With the lock file but no database, both read-only and touching checks fail to open it,
        // and neither creates it.
        err = CaptureErr([&] { EXPECT_EQ(Check(kKeyA, touch), -1); });
        EXPECT_TRUE(Contains(err, "[sesslib] ERROR: fopen failed: " + DbPath() + ", ")) << err;
    }
    EXPECT_FALSE(ts::Exists(DbPath()));
}

TEST_F(SessDb, CheckCutsLongValuesAndIgnoresExtraLines)
{
    PlantLockAndDb();
    const std::string sid(200, 's'), attr(1500, 'a');
    // Lines ending in "\r\n" and an extra unknown line are accepted. Values are read without the
    // carriage return.
    Plant(kKeyA, "600", "SID " + sid + "\r\nATTR " + attr + "\r\nDUKUserGroupInfo g1\tg2\n");
    std::string gotSid, gotAttr;
    ASSERT_EQ(Check(kKeyA, 1, &gotSid, &gotAttr), 0);
    // An over-long SID is cut to 127 bytes and an over-long ATTR to 1023, each leaving room for
    // the terminating null.
    EXPECT_EQ(gotSid, sid.substr(0, 127));
    EXPECT_EQ(gotAttr, attr.substr(0, 1023));
    // Outputs are optional.
    EXPECT_EQ(SessChk(Dir(), kKeyA, 0, nullptr, nullptr), 0);
}

TEST_F(SessDb, CheckFindsTheKeyAmongOtherLines)
{
    PlantLockAndDb();
    Plant(kKeyB, "600", "SID b:user\nATTR \n");
    // A malformed line between two sessions does not stop the search.
    ts::AppendFile(DbPath(), "garbage line\r\n");
    Plant(kKeyA, "600", "SID a:admin\nATTR 1.1.1.1\n");
    std::string sid;
    EXPECT_EQ(Check(kKeyA, 0, &sid), 0);
    EXPECT_EQ(sid, "a:admin");
    EXPECT_EQ(Check(kKeyB, 0, &sid), 0);
    EXPECT_EQ(sid, "b:user");
    std::string err = CaptureErr([&] { EXPECT_EQ(Check(kKeyC, 0), -1); });
    // An unknown key logs only "not found".
    EXPECT_EQ(err, "[sesslib] ERROR: session data not found\n");
}

// ---- deleting and cleaning ---------------------------------------------------------

TEST_F(SessDb, DeleteRemovesTheNamedAndTheExpiredSessions)
{
    std::string keep = New("keep:user");
    std::string gone = New("gone:user");
    // old has a 60 s timeout, and its file is set one hour idle, so it has expired.
    std::string old = New("old:user", "", 60);
    SetMtimeAt(FilePath(old), time(nullptr) - 3600);

    // Deleting one key also sweeps out expired sessions, so old goes along with gone.
    ASSERT_EQ(SessDel(Dir(), gone.c_str()), 0);
    EXPECT_EQ(ts::ReadFile(DbPath()), keep + "\t600\n");
    EXPECT_FALSE(ts::Exists(FilePath(gone)));
    EXPECT_FALSE(ts::Exists(FilePath(old)));
    EXPECT_TRUE(ts::Exists(FilePath(keep)));
    EXPECT_EQ(Check(keep, 0), 0);

    // Without a key only the expired ones go.
    std::string old2 = New("old2:user", "", 60);
    // Sixty-one seconds idle is past the 60 s timeout by one second.
    SetMtimeAt(FilePath(old2), time(nullptr) - 61);
    ASSERT_EQ(SessDel(Dir(), nullptr), 0);
    EXPECT_EQ(ts::ReadFile(DbPath()), keep + "\t600\n");
    EXPECT_FALSE(ts::Exists(FilePath(old2)));
}

TEST_F(SessDb, DeleteRefusesBadKeyAndMissingFiles)
{
    std::string err = CaptureErr([&] { EXPECT_EQ(SessDel(Dir(), "ABC"), -1); });
    // A bad key logs the validation rule and then SessDel's own line.
    EXPECT_EQ(err, "[sesslib] ERROR: invalid key: 'ABC'\n[sesslib] ERROR: invalid key 'ABC'\n");
    err = CaptureErr([&] { EXPECT_EQ(SessDel(nullptr, kKeyA), -1); });
    EXPECT_EQ(err, "[sesslib] ERROR: input data can't be NULL\n");
    err = CaptureErr([&] { EXPECT_EQ(SessDel(Dir(), kKeyA), -1); });
    // The lock file is missing here. Once it exists, the missing database fails inside the
    // clean-up instead.
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: session lock fail when delsess\n")) << err;
    ts::WriteFile(dir_ + "sess.lock", "");
    err = CaptureErr([&] { EXPECT_EQ(SessDel(Dir(), kKeyA), -1); });
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: fopen failed: " + DbPath()));
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: clean sess failed\n"));
}

TEST_F(SessDb, CleanDropsBrokenLinesAndTheirFiles)
{
    PlantLockAndDb();
    // Each key plants one kind of broken entry. good is valid; noSid's file lacks a SID line;
    // noFile has no file; overflow's timeout does not fit; negative's timeout is below one.
    const std::string good = "11111111111111111111111111111111";
    const std::string noSid = "22222222222222222222222222222222";
    const std::string noFile = "33333333333333333333333333333333";
    const std::string overflow = "44444444444444444444444444444444";
    const std::string longKey = "55555555555555555555555555555555";
    const std::string negative = "66666666666666666666666666666666";
    Plant(good, "600");
    Plant(noSid, "600", "ATTR x\n");
    ts::AppendFile(DbPath(), noFile + "\t600\n");
    Plant(overflow, "99999999999");
    // A longer key counts by its first 32 characters; the rewrite shortens it.
    ts::AppendFile(DbPath(), longKey + "99\t600\n");
    // The file for the long key is made under its first 32 characters.
    ts::MakeDirs(dir_ + "sessfile/5/");
    ts::WriteFile(FilePath(longKey), "SID l:user\nATTR \n");
    Plant(negative, "-5");
    // Three more broken lines: one with no tab, one that is empty and one with no key.
    ts::AppendFile(DbPath(), "no tab at all\n\n\t600\n");
    // A line must never name a file outside the session directories.
    ts::WriteFile(tmp_.path() + "victim", "keep me");
    // A relative path in the key position. The victim file beside sessmgr/ must survive the
    // clean-up.
    ts::AppendFile(DbPath(), "../../../victim\t600\n");

    std::string err = CaptureErr([&] { EXPECT_EQ(CleanSess(nullptr, Dir()), 0); });
    // Only the valid line and the shortened long key remain, in their original order.
    EXPECT_EQ(ts::ReadFile(DbPath()), good + "\t600\n" + longKey + "\t600\n");
    EXPECT_TRUE(ts::Exists(FilePath(good)));
    EXPECT_TRUE(ts::Exists(FilePath(longKey)));
    EXPECT_FALSE(ts::Exists(FilePath(noSid)));
    EXPECT_FALSE(ts::Exists(FilePath(overflow)));
    EXPECT_FALSE(ts::Exists(FilePath(negative)));
    EXPECT_EQ(ts::ReadFile(tmp_.path() + "victim"), "keep me");
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: ConfParseGet SID fail: " + FilePath(noSid) + "\n")) << err;
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: invalid file: " + FilePath(noFile) + " ")) << err;
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: failure line: " + overflow + "\t99999999999\n")) << err;
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: failure line: no tab at all\n")) << err;
    // No temporary file is left beside the three expected entries.
    EXPECT_EQ(ts::ListDir(dir_).size(), 3u) << "sess.db, sess.lock, sessfile only";
}

TEST_F(SessDb, CleanWithNothingToDropLeavesTheDatabaseAlone)
{
    PlantLockAndDb();
    Plant(kKeyA, "+600"); // would be rewritten as "600" by a rewrite
    Plant(kKeyB, "600");
    const std::string before = ts::ReadFile(DbPath());
    struct stat st1, st2;
    ASSERT_EQ(stat(DbPath().c_str(), &st1), 0);
    // Nothing is dropped, so the database is not rewritten: its bytes and its inode stay the same.
    ASSERT_EQ(CleanSess(nullptr, Dir()), 0);
    ASSERT_EQ(stat(DbPath().c_str(), &st2), 0);
    EXPECT_EQ(ts::ReadFile(DbPath()), before);
    EXPECT_EQ(st1.st_ino, st2.st_ino);
    EXPECT_EQ(ts::ListDir(dir_).size(), 3u);
}

TEST_F(SessDb, CleanReplacesTheDatabaseInOneStep)
{
    PlantLockAndDb();
    Plant(kKeyA, "600");
    Plant(kKeyB, "600");
    // A second name of the old database still shows it whole after the
    // clean-up: the new one was renamed over it, never written in place.
    ASSERT_EQ(link(DbPath().c_str(), (tmp_.path() + "old.db").c_str()), 0);
    const std::string before = ts::ReadFile(DbPath());
    ASSERT_EQ(CleanSess(kKeyA, Dir()), 0);
    EXPECT_EQ(ts::ReadFile(DbPath()), std::string(kKeyB) + "\t600\n");
    // The second name still holds the old content, which shows the new database arrived by rename.
    EXPECT_EQ(ts::ReadFile(tmp_.path() + "old.db"), before);
    EXPECT_FALSE(ts::Exists(FilePath(kKeyA)));
    EXPECT_EQ(ts::ListDir(dir_).size(), 3u) << "no temporary file left";
}

TEST_F(SessDb, CleanFailsWithoutTouchingAnythingWhenTheTempFileCannotBeMade)
{
    PlantLockAndDb();
    Plant(kKeyA, "600");
    SetMtimeAt(FilePath(kKeyA), time(nullptr) - 3600);
    // The temporary file is named after the process id with ".tmp", inside the session directory.
    // A directory at that name makes creating it fail.
    ts::MakeDirs(dir_ + std::to_string(getpid()) + ".tmp/"); // a directory in the way
    std::string err = CaptureErr([&] { EXPECT_EQ(CleanSess(nullptr, Dir()), -1); });
    EXPECT_EQ(err, "[sesslib] ERROR: temp file create failed\n");
    // Nothing changes, not even the removal of the expired session.
    EXPECT_EQ(ts::ReadFile(DbPath()), std::string(kKeyA) + "\t600\n");
    EXPECT_TRUE(ts::Exists(FilePath(kKeyA)));
}

TEST_F(SessDb, CleanNeverPutsAShortRewriteInPlace)
{
    PlantLockAndDb();
    Plant(kKeyA, "600");
    Plant(kKeyB, "600");
    SetMtimeAt(FilePath(kKeyB), time(nullptr) - 3600);
    const std::string before = ts::ReadFile(DbPath());
    // Every write to the temporary file fails as on a full disk.
    const std::string tmpPath = dir_ + std::to_string(getpid()) + ".tmp";
    // The temporary file's path now leads to /dev/full, where every write fails for lack of space.
    ASSERT_EQ(symlink("/dev/full", tmpPath.c_str()), 0);
    std::string err = CaptureErr([&] { EXPECT_EQ(CleanSess(nullptr, Dir()), -1); });
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: temp file write failed: " + tmpPath + ": ")) << err;
    EXPECT_EQ(ts::ReadFile(DbPath()), before);
    // The failed temporary file is removed and the old database stays in place.
    EXPECT_FALSE(ts::Exists(tmpPath));
    EXPECT_EQ(Check(kKeyA, 0), 0);
}

// ---- line helpers ------------------------------------------------------------------

TEST_F(SessDb, ParseSessLineReadsLineAndFile)
{
    Plant(kKeyA, "600", "SID p:user\nATTR 9.9.9.9\n");
    // One hundred seconds back, so last can be compared with an exact, known mtime.
    const time_t when = time(nullptr) - 100;
    SetMtimeAt(FilePath(kKeyA), when);
    char sid[SESS_SID_SIZE], attr[SESS_ATTR_SIZE], key[SESS_KEY_SIZE];
    int64_t last = 0;
    int timeout = 0;
    std::string line = std::string(kKeyA) + "\t600";
    // Returns the key from the line, the SID and ATTR from the file, the file's mtime as last use
    // and the timeout from the line.
    ASSERT_EQ(ParseSessLine(sid, attr, line.c_str(), key, Dir(), &last, &timeout), 0);
    EXPECT_STREQ(key, kKeyA);
    EXPECT_STREQ(sid, "p:user");
    EXPECT_STREQ(attr, "9.9.9.9");
    EXPECT_EQ(last, (int64_t)when);
    EXPECT_EQ(timeout, 600);

    // The key is known even when the rest of the line is broken.
    line = std::string(kKeyB) + "\t99999999999999999999";
    std::string err = CaptureErr([&] {
        EXPECT_EQ(ParseSessLine(sid, attr, line.c_str(), key, Dir(), &last, &timeout), -1);
        EXPECT_EQ(ParseSessLine(sid, attr, line.c_str(), key, Dir(), nullptr, &timeout), -1);
    });
    // The key is filled in even though parsing failed.
    EXPECT_STREQ(key, kKeyB);
    EXPECT_TRUE(Contains(err, "[sesslib] ERROR: args is null\n"));
}

TEST_F(SessDb, PrintSessLineWritesFileOnlyWithSidAndAttr)
{
    FILE *db = fopen(DbPath().c_str(), "wb");
    ASSERT_NE(db, nullptr);
    // Every call appends the database line. The session file is written only when directory, SID
    // and ATTR are all given.
    EXPECT_EQ(PrintSessLine(kKeyA, "at", db, Dir(), "s:user", 30), 0);
    EXPECT_EQ(PrintSessLine(kKeyB, nullptr, db, Dir(), "s:user", 40), 0);
    EXPECT_EQ(PrintSessLine(kKeyC, "at", db, nullptr, nullptr, 50), 0);
    fclose(db);
    EXPECT_EQ(ts::ReadFile(DbPath()), std::string(kKeyA) + "\t30\n" + kKeyB + "\t40\n" + kKeyC + "\t50\n");
    EXPECT_EQ(ts::ReadFile(FilePath(kKeyA)), "SID s:user\nATTR at\n");
    EXPECT_FALSE(ts::Exists(FilePath(kKeyB)));
    EXPECT_FALSE(ts::Exists(FilePath(kKeyC)));
}

} // namespace
