// Search preferences: the validators, the profile over the default file, the
// request's cookie, the built-in defaults and the cookie header line.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/confparse.h"
#include "base/platform.h"
#include "cgilib/cgilib.h"
#include "cgipref/cgipref.h"
#include "muntcgi/core.h"
#include "tests/cgilib/cgirequest.h"
#include "tests/support/testsupport.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Sets every key a preference record is read from; kFromDefaultFile below is the record it yields
// when there is no profile.
const std::string kDefaultFile = "Language en\n"
                                 "DefIdxList db1\n"
                                 "ResultSortBy date\n"
                                 "SortDirect up\n"
                                 "NumOfResult 20\n"
                                 "OpenNewWindow Yes\n"
                                 "ShowRelTerm No\n"
                                 "ShowIdxList yes\n"
                                 "ShowOption No\n"
                                 "ShowHotSmilar No\n"
                                 "ShowLastQueryNum 3\n";

// The record as one line: fEmpty|lang|dbList|sortBy|direction|nRec|histCnt|
// win relterm idxlist moreopt qsug|defDbList.
std::string Show(const CGIPref &p)
{
    return std::to_string(p.fEmpty) + "|" + p.lang + "|" + p.dbList + "|" + p.sortBy + "|" + p.direction + "|" +
           std::to_string(p.nRec) + "|" + std::to_string(p.histCnt) + "|" + std::to_string(p.fWin) + " " +
           std::to_string(p.fRelTerm) + " " + std::to_string(p.fIdxList) + " " + std::to_string(p.fMoreOpt) +
           " " + std::to_string(p.fQSug) + "|" + p.defDbList;
}

// db1 appears twice: once as the chosen list and once as defDbList, the default file's own list.
const std::string kFromDefaultFile = "0|en|db1|date|up|20|3|1 0 1 0 0|db1";
// The record when no default file can be read: fEmpty 1, empty language and lists, score and down,
// 10 results, history 5, and of the options only fQSug on.
const std::string kBuiltIn = "1|||score|down|10|5|0 1 0 0 1|";

// A record full of leftovers, so that every field a reader forgets shows.
std::unique_ptr<CGIPref> Dirty()
{
    auto p = std::make_unique<CGIPref>();
    memset(p.get(), 0, sizeof *p);
    strcpy(p->lang, "zz");
    strcpy(p->dbList, "stale");
    strcpy(p->sortBy, "stale");
    strcpy(p->direction, "xx");
    strcpy(p->defDbList, "stale");
    p->fEmpty = p->nRec = p->histCnt = p->fWin = p->fRelTerm = p->fIdxList = p->fMoreOpt = p->fQSug = 7;
    return p;
}

class PrefTest : public testing::Test {
protected:
    // Points the global _sys.muntDir at a fresh server root so the library finds its files there.
    // The earlier _sys is saved and restored in TearDown because other tests share it. Only the
    // profile's directory is created here; each test writes the files it needs.
    void SetUp() override
    {
        saved_ = _sys;
        std::string dir = root_.root();
        ASSERT_LT(dir.size(), sizeof _sys.muntDir);
        strcpy(_sys.muntDir, dir.c_str());
        defPath_ = root_.Path("munthttp/cgi-bin/prefer.conf");
        profile_ = root_.Path("muntserv/accmgr/profile/joe/prefer.conf");
        ts::MakeDirs(root_.Path("muntserv/accmgr/profile/joe/"));
    }
    void TearDown() override { _sys = saved_; }

    // Reads into pref_ with standard error captured into err_, so messages can be checked and are
    // kept out of the test log.
    int FromFile(const std::string &profile)
    {
        CaptureStderr();
        int rc = CGIPrefGetFromFile(pref_.get(), profile.c_str());
        err_ = GetCapturedStderr();
        return rc;
    }

    ts::ServerRoot root_;
    MUNTCGISys saved_;
    std::string defPath_, profile_, err_;
    // Every test starts from leftovers rather than zeros, so any field the reader leaves alone
    // stands out.
    std::unique_ptr<CGIPref> pref_ = Dirty();
};

TEST(PrefValidation, Rules)
{
    struct Case {
        int (*check)(const char *);
        const char *text;
        int valid;
    } cases[] = {
        {CGIPrefIsValidLang, "en", 1},
        {CGIPrefIsValidLang, "cht", 1},
        {CGIPrefIsValidLang, "chs", 1},
        {CGIPrefIsValidLang, "jp", 1},
        {CGIPrefIsValidLang, "(default)", 1},
        {CGIPrefIsValidLang, "EN", 0},          // languages are case-sensitive
        {CGIPrefIsValidLang, "en ", 0},         // the whole text
        {CGIPrefIsValidLang, "", 0},
        {CGIPrefIsValidLang, nullptr, 0},
        {CGIPrefIsValidSortBy, "score", 1},
        {CGIPrefIsValidSortBy, "file", 1},
        {CGIPrefIsValidSortBy, "author", 1},
        {CGIPrefIsValidSortBy, "Score", 0},     // sort keys too
        {CGIPrefIsValidSortBy, "name", 0},
        {CGIPrefIsValidSortBy, nullptr, 0},
        {CGIPrefIsValidDirection, "up", 1},
        {CGIPrefIsValidDirection, "UP", 1},     // directions are not
        {CGIPrefIsValidDirection, "Down", 1},
        {CGIPrefIsValidDirection, "upward", 0},
        {CGIPrefIsValidDirection, nullptr, 0},
        {CGIPrefIsValidDbList, "", 1},          // searching no database is a choice
        {CGIPrefIsValidDbList, "db1 db2", 1},
        {CGIPrefIsValidDbList, "(default) db1", 1},
        {CGIPrefIsValidDbList, "(DEFAULT)", 1},
        {CGIPrefIsValidDbList, "db1  db2 ", 1}, // runs of spaces are one separator
        {CGIPrefIsValidDbList, "db1 abc.", 0},  // every token is a valid name
        {CGIPrefIsValidDbList, "db1 ABCDEFGHIJ0123456789K", 0},
        {CGIPrefIsValidDbList, "(default)x", 0},
        {CGIPrefIsValidDbList, "db1\tdb2", 0},  // only spaces separate
        {CGIPrefIsValidDbList, nullptr, 0},
    };
    // The validators may write to standard error; the capture keeps that out of the log.
    for (const Case &c : cases) {
        CaptureStderr();
        EXPECT_EQ(c.check(c.text), c.valid) << (c.text ? c.text : "(null)");
        GetCapturedStderr();
    }
}

TEST_F(PrefTest, WithoutAProfileTheDefaultFileAloneIsRead)
{
    ts::WriteFile(defPath_, kDefaultFile);
    ASSERT_EQ(FromFile(profile_), 0) << err_;
    EXPECT_EQ(Show(*pref_), kFromDefaultFile);
    // The profile file does not exist here, and the read still succeeds without any preference
    // message.
    EXPECT_FALSE(ts::Contains(err_, "[cgi.pref]")) << err_;
}

TEST_F(PrefTest, TheProfileWinsKeyByKey)
{
    ts::WriteFile(defPath_, kDefaultFile);
    // Keys the profile sets replace the default file's values and the rest stay. defDbList keeps
    // db1 from the default file even though dbList becomes "db2 db3", and "ShowHotSmilar yes"
    // turns fQSug on.
    ts::WriteFile(profile_, "Language jp\nNumOfResult 30\nShowHotSmilar yes\nDefIdxList db2 db3\n");
    ASSERT_EQ(FromFile(profile_), 0) << err_;
    EXPECT_EQ(Show(*pref_), "0|jp|db2 db3|date|up|30|3|1 0 1 0 1|db1");
}

TEST_F(PrefTest, BadValuesBecomeDefaults)
{
    ts::WriteFile(defPath_, kDefaultFile);
    // Each profile holds one line, so every other field shows the default file's value. A bad
    // value falls back to the built-in value, not to the default file's. NumOfResult 5, 60 or lots
    // gives 10 while 50 stays, and ShowLastQueryNum 11 or -1 gives 5 while 0 stays. A list with a
    // bad token becomes empty, and a list naming (default) in any case is stored as "(default) "
    // followed by the default file's list.
    struct Case {
        std::string line; // the profile's one line
        std::string want; // the record
    } cases[] = {
        {"Language EN", "0|(default)|db1|date|up|20|3|1 0 1 0 0|db1"},
        {"Language en ", "0|(default)|db1|date|up|20|3|1 0 1 0 0|db1"}, // the trailing blank is part of it
        {"Language (default)", "0|(default)|db1|date|up|20|3|1 0 1 0 0|db1"},
        {"DefIdxList db2 bad!", "0|en||date|up|20|3|1 0 1 0 0|db1"},
        {"DefIdxList ", "0|en||date|up|20|3|1 0 1 0 0|db1"},
        {"DefIdxList (default) db3", "0|en|(default) db1|date|up|20|3|1 0 1 0 0|db1"},
        {"DefIdxList (DEFAULT)", "0|en|(default) db1|date|up|20|3|1 0 1 0 0|db1"},
        {"ResultSortBy Score", "0|en|db1|score|up|20|3|1 0 1 0 0|db1"},
        {"ResultSortBy scoreboards", "0|en|db1|score|up|20|3|1 0 1 0 0|db1"}, // never cut into a valid one
        {"SortDirect UP", "0|en|db1|date|UP|20|3|1 0 1 0 0|db1"},
        {"SortDirect sideways", "0|en|db1|date|down|20|3|1 0 1 0 0|db1"},
        {"NumOfResult 5", "0|en|db1|date|up|10|3|1 0 1 0 0|db1"},
        {"NumOfResult 60", "0|en|db1|date|up|10|3|1 0 1 0 0|db1"},
        {"NumOfResult 50", "0|en|db1|date|up|50|3|1 0 1 0 0|db1"},
        {"NumOfResult lots", "0|en|db1|date|up|10|3|1 0 1 0 0|db1"},
        {"ShowLastQueryNum 11", "0|en|db1|date|up|20|5|1 0 1 0 0|db1"},
        {"ShowLastQueryNum -1", "0|en|db1|date|up|20|5|1 0 1 0 0|db1"},
        {"ShowLastQueryNum 0", "0|en|db1|date|up|20|0|1 0 1 0 0|db1"},
        {"OpenNewWindow 1", "0|en|db1|date|up|20|3|0 0 1 0 0|db1"}, // only "Yes" in any case is on
        {"ShowRelTerm YES", "0|en|db1|date|up|20|3|1 1 1 0 0|db1"},
        {"ShowOption yEs", "0|en|db1|date|up|20|3|1 0 1 1 0|db1"},
    };
    for (const Case &c : cases) {
        ts::WriteFile(profile_, c.line + "\n");
        // A fresh dirty record for each case, so one case's result cannot pass for the next.
        pref_ = Dirty();
        ASSERT_EQ(FromFile(profile_), 0) << c.line << "\n" << err_;
        EXPECT_EQ(Show(*pref_), c.want) << c.line;
    }
}

TEST_F(PrefTest, TheDefaultFilesOwnListIsCheckedToo)
{
    std::string def = kDefaultFile;
    // 14 is the length of "DefIdxList db1", so the line becomes "DefIdxList db1 no/db", and the
    // '/' makes that list invalid.
    def.replace(def.find("DefIdxList db1"), 14, "DefIdxList db1 no/db");
    ts::WriteFile(defPath_, def);
    ts::WriteFile(profile_, "DefIdxList (default)\n");
    ASSERT_EQ(FromFile(profile_), 0) << err_;
    // The invalid default list is dropped: defDbList is empty and "(default)" expands to
    // "(default) " with nothing after it.
    EXPECT_EQ(Show(*pref_), "0|en|(default) |date|up|20|3|1 0 1 0 0|");
}

TEST_F(PrefTest, MissingFilesAndKeysFail)
{
    // With no default file at all the read fails, and the message names the path.
    EXPECT_EQ(FromFile(profile_), -1);
    EXPECT_TRUE(ts::Contains(err_, "[cgi.pref] ERROR: ConfParseInitFile fail: " + defPath_ + "\n")) << err_;

    std::string def = kDefaultFile;
    // 14 is the length of "ShowOption No\n", the whole line.
    def.erase(def.find("ShowOption No\n"), 14);
    ts::WriteFile(defPath_, def);
    // No profile has been written yet, so the default file alone must supply every key.
    EXPECT_EQ(FromFile(profile_), -1);
    EXPECT_TRUE(ts::Contains(err_, "[cgi.pref] ERROR: ConfParseGet fail: ShowOption\n"
                                   "[cgi.pref] ERROR: GetConfValueFromUserDef fail: ShowOption\n"))
        << err_;
    // The profile may fill a key the default file lacks ...
    ts::WriteFile(profile_, "ShowOption Yes\n");
    EXPECT_EQ(FromFile(profile_), 0) << err_;
    EXPECT_EQ(pref_->fMoreOpt, 1);

    // ... but not the default file's own list.
    def = kDefaultFile;
    // 15 is the length of "DefIdxList db1\n".
    def.erase(def.find("DefIdxList db1\n"), 15);
    ts::WriteFile(defPath_, def);
    ts::WriteFile(profile_, "DefIdxList db2\n");
    EXPECT_EQ(FromFile(profile_), -1);
    EXPECT_TRUE(ts::Contains(err_, "[cgi.pref] ERROR: ConfParseGet fail: DefIdxList\n")) << err_;

    CaptureStderr();
    // Each null argument fails with -1 and writes one message, in call order.
    EXPECT_EQ(CGIPrefGetFromFile(nullptr, profile_.c_str()), -1);
    EXPECT_EQ(CGIPrefGetFromFile(pref_.get(), nullptr), -1);
    EXPECT_EQ(GetCapturedStderr(), "[cgi.pref] ERROR: CGIPrefGetFromFile args pref is NULL\n"
                                   "[cgi.pref] ERROR: CGIPrefGetFromFile args profile is NULL\n");
}

TEST_F(PrefTest, UserValueWinsOverTheDefaultFile)
{
    // Two scopes parsed from memory act as a profile and a default file. The user scope is
    // searched first, and the default scope when the key is not there or when the user scope is
    // null.
    ConfParseScope user, def;
    std::string u = "Language jp\n", d = "Language en\nSortDirect up\n";
    ASSERT_EQ(ConfParseInitMem(&user, u.data(), (int)u.size()), 0);
    ASSERT_EQ(ConfParseInitMem(&def, d.data(), (int)d.size()), 0);
    const char *v = nullptr;
    EXPECT_EQ(GetConfValueFromUserDef(&v, "Language", &user, &def), 0);
    EXPECT_STREQ(v, "jp");
    EXPECT_EQ(GetConfValueFromUserDef(&v, "SortDirect", &user, &def), 0);
    EXPECT_STREQ(v, "up");
    EXPECT_EQ(GetConfValueFromUserDef(&v, "Language", nullptr, &def), 0);
    EXPECT_STREQ(v, "en");
    CaptureStderr();
    // A key found in neither scope gives -1 and sets v back to null, and both the parser and the
    // preference code write a message.
    EXPECT_EQ(GetConfValueFromUserDef(&v, "NumOfResult", &user, &def), -1);
    EXPECT_EQ(GetCapturedStderr(), "[confparse] ERROR: no 'NumOfResult' directive\n"
                                   "[cgi.pref] ERROR: ConfParseGet fail: NumOfResult\n");
    EXPECT_EQ(v, nullptr);
}

TEST_F(PrefTest, DefaultsComeFromTheDefaultFileElseAreBuiltIn)
{
    CaptureStderr();
    // No default file exists yet, so the built-in record comes back and the call still returns 0;
    // its messages are discarded.
    EXPECT_EQ(CGIPrefGetDefault(pref_.get()), 0);
    GetCapturedStderr();
    EXPECT_EQ(Show(*pref_), kBuiltIn);

    ts::WriteFile(defPath_, kDefaultFile);
    pref_ = Dirty();
    CaptureStderr();
    EXPECT_EQ(CGIPrefGetDefault(pref_.get()), 0);
    err_ = GetCapturedStderr();
    EXPECT_EQ(Show(*pref_), kFromDefaultFile);
    // Once the file exists, the record matches the one read with no profile, and nothing is
    // written.
    EXPECT_EQ(err_, "");
}

class PrefCookie : public cgitest::RequestTest {
protected:
    // Starts a GET request carrying only the cookie header, reads the record from it and frees the
    // request again, so one test can read many cookies in turn. A failed start is recorded, but
    // the read still runs.
    int Read(const std::string &cookieHeader)
    {
        EXPECT_EQ(cgitest::InitRequest({{"REQUEST_METHOD", "GET"}, {"HTTP_COOKIE", cookieHeader}}), 0);
        CaptureStderr();
        int rc = CGIPrefGetFromCookie(pref_.get());
        GetCapturedStderr();
        CGILibFree();
        return rc;
    }
    std::unique_ptr<CGIPref> pref_ = Dirty();
};

TEST_F(PrefCookie, FieldsAreValidatedAndOptionsFoundAnywhere)
{
    struct Case {
        std::string cookie;
        std::string want; // "" for -1
    } cases[] = {
        {"DEVUZUZI=en:db1 db2:date:up:20:3:win moreopt ", "0|en|db1 db2|date|up|20|3|1 0 0 1 1|"},
        {"DEVUZUZI=jp::Score:UP:5:11:", "0|jp||score|UP|10|11|0 0 0 0 1|"}, // no range check on the history
        {"DEVUZUZI=EN:bad!:title:left:60:-2:relterm idxlist qsugoff",
         "0|(default)||title|down|10|-2|0 1 1 0 0|"},
        {"DEVUZUZI=cht:(default) db1:size:down:50:0:qsugoffwin:x", "0|cht|(default) db1|size|down|50|0|1 0 0 0 0|"},
        {"DOREZEZ=k!joe!A!p; DEVUZUZI=chs:db1:file:down:10:1:idxlist", "0|chs|db1|file|down|10|1|0 0 1 0 1|"},
        {"DEVUZUZI=en:db1:date:up:20:3", ""}, // six fields
        {"DEVUZUZI=", ""},
        {"XDEVUZUZI=en:db1:date:up:20:3:win", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        pref_ = Dirty();
        int rc = Read(c.cookie);
        if (c.want.empty()) {
            EXPECT_EQ(rc, -1) << c.cookie;
        } else {
            ASSERT_EQ(rc, 0) << c.cookie;
            EXPECT_EQ(Show(*pref_), c.want) << c.cookie;
        }
    }
}

TEST(PrefGenCookie, HeaderLineWithOptionsAndExpiry)
{
    // Only the fields the cookie carries are set; the option flags change per case.
    CGIPref p{};
    strcpy(p.lang, "en");
    strcpy(p.dbList, "db1 db2");
    strcpy(p.sortBy, "date");
    strcpy(p.direction, "up");
    p.nRec = 20;
    p.histCnt = 3;
    struct Case {
        int fWin, fRelTerm, fIdxList, fMoreOpt, fQSug;
        const char *options;
    } cases[] = {
        {0, 0, 0, 0, 1, ""},
        {0, 0, 0, 0, 0, "qsugoff "},
        {1, 0, 0, 1, 1, "win moreopt "},
        {1, 1, 1, 1, 0, "win relterm idxlist moreopt qsugoff "},
    };
    for (const Case &c : cases) {
        p.fWin = c.fWin;
        p.fRelTerm = c.fRelTerm;
        p.fIdxList = c.fIdxList;
        p.fMoreOpt = c.fMoreOpt;
        p.fQSug = c.fQSug;
        char before[64], after[64], buf[4096];
        // The expiry is one year after the time of the call. Dates are taken just before and just
        // after it and either is accepted, in case a second passes in between.
        CGICookieDate(PlatTimeNow(), 1, before, sizeof before);
        EXPECT_EQ(CGIPrefGenCookie(&p, buf, sizeof buf), buf);
        CGICookieDate(PlatTimeNow(), 1, after, sizeof after);
        std::string head = std::string("Set-Cookie: DEVUZUZI=en:db1 db2:date:up:20:3:") + c.options + "; Expires=";
        std::string line = buf;
        EXPECT_TRUE(line == head + before + "; Path=/\r\n" || line == head + after + "; Path=/\r\n") << line;
    }
}

TEST(PrefGenCookie, TheLineIsCutToTheBuffer)
{
    CGIPref p{};
    // A list of CGIPREF_DBLIST_SIZE - 1 characters makes the line longer than the buffer, so the
    // output is cut to 4095 characters plus the terminator; the language is empty, hence ":ddd"
    // right after the name.
    memset(p.dbList, 'd', CGIPREF_DBLIST_SIZE - 1);
    char buf[4096];
    CGIPrefGenCookie(&p, buf, sizeof buf);
    EXPECT_EQ(strlen(buf), 4095u);
    EXPECT_EQ(std::string(buf, 25), "Set-Cookie: DEVUZUZI=:ddd");
    char small[8] = "xxxxxxx";
    // With a size of 5, only "Set-" and the terminator are written, even though the array is
    // larger.
    CGIPrefGenCookie(&p, small, 5);
    EXPECT_STREQ(small, "Set-");
}

TEST_F(PrefCookie, AWrittenCookieReadsBackTheSame)
{
    CGIPref p{};
    strcpy(p.lang, "chs");
    strcpy(p.dbList, "(default) db1 my_db-1.x");
    strcpy(p.sortBy, "author");
    strcpy(p.direction, "down");
    p.nRec = 45;
    p.histCnt = 7;
    p.fRelTerm = 1;
    p.fIdxList = 1;
    char line[4096];
    CGIPrefGenCookie(&p, line, sizeof line);
    // The cookie's name=value is the text after "Set-Cookie: " up to the first ';', which is the
    // form a client sends back in HTTP_COOKIE.
    std::string value = line + strlen("Set-Cookie: ");
    value = value.substr(0, value.find(';'));
    ASSERT_EQ(Read(value), 0) << value;
    // p has fQSug 0, so "qsugoff" is written and read back as 0; fEmpty is 0 and defDbList is
    // empty on both sides.
    EXPECT_EQ(Show(*pref_), Show(p));
}

} // namespace
