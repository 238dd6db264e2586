/*
 * Exercises the ConfParse key/value reader through its public calls. A text is loaded from memory
 * with ConfParseInitMem or from a file with ConfParseInitFile, read with ConfParseFind and
 * ConfParseGet, changed with ConfParseSet, written with ConfParseDump and released with
 * ConfParseFree. The Find and Dump helpers turn results into strings so each test compares whole
 * values. kText and its kLookups table are checked both from memory and from a file, and also
 * after a dump is reloaded.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/confparse.h"
#include "tests/support/testsupport.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Returned by Find for a failed lookup; no value in the test texts looks like it.
const char *const kNotFound = "<not found>";

std::string Find(ConfParse *cp, const char *key)
{
    // Seeded with a non-null pointer, so a failed lookup must be seen to clear the output to
    // nullptr rather than leave it untouched.
    const char *value = "stale";
    int rc = ConfParseFind(cp, key, &value);
    if (rc != 0) {
        EXPECT_EQ(value, nullptr) << key;
        // A string sentinel instead of nullptr lets callers compare with EXPECT_EQ against
        // std::string, which cannot be built from a null pointer.
        return kNotFound;
    }
    EXPECT_NE(value, nullptr);
    return value;
}

std::string Dump(ConfParse *cp)
{
    // The dump goes to an anonymous temporary file and is read back in 4096-byte chunks, so output
    // of any length is captured; rewind is needed because writing left the position at the end.
    FILE *f = tmpfile();
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(ConfParseDump(cp, f), 0);
    std::string out;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

// One text with every kind of line, with CR LF, LF and lone CR line ends.
const std::string kText = "# comment line\r\n"
                          "Key1 value1\n"
                          "KEY2\tvalue2\r"
                          "key3 \t  spaced value with trailing  \t\r\n"
                          " Lead not a key\n"
                          "#Hidden yes\n"
                          "Hash a#b # c\n"
                          "Empty \n"
                          "OnlyKey\n"
                          "KeyLonger x\n"
                          "Key xx\n"
                          "\n"
                          "Dup first\n"
                          "dup second\n"
                          "Last no-newline";

// Keys compare without case, so "KEY1" finds Key1. "Key" gives "xx", not KeyLonger's value,
// because a key must end at a separator. "Dup" gives "first" because the earliest line wins. Lines
// starting with a blank or '#' are never keys, even when the search key itself starts with '#'.
// key3 keeps its trailing blanks and tab; only the line end is dropped.
struct Lookup {
    const char *key;
    const char *value;
} const kLookups[] = {
    {"key1", "value1"},
    {"KEY1", "value1"},
    {"Key2", "value2"},
    {"key3", "spaced value with trailing  \t"},
    {"Lead", kNotFound},
    {"Hidden", kNotFound},
    {"#Hidden", kNotFound},
    {"Hash", "a#b # c"},
    {"Empty", ""},
    {"OnlyKey", kNotFound},
    {"Key", "xx"},
    {"Dup", "first"},
    {"Last", "no-newline"},
    {"Missing", kNotFound},
    {"# comment", kNotFound},
};

// One shared table, so the memory, file and reloaded-dump tests all expect the same values.
void CheckLookups(ConfParse *cp)
{
    for (const Lookup &l : kLookups)
        EXPECT_EQ(Find(cp, l.key), l.value) << "key " << l.key;
}

} // namespace

TEST(ConfParse, LooksUpEveryKindOfLineFromMemory)
{
    ConfParseScope cp;
    ASSERT_EQ(ConfParseInitMem(&cp, kText.data(), (int)kText.size()), 0);
    // From memory the stored length is one more than the bytes given, and no mark is ever removed.
    EXPECT_EQ(cp.length, (int)kText.size() + 1);
    EXPECT_EQ(cp.bomSkipped, 0);
    CheckLookups(&cp);
}

TEST(ConfParse, LooksUpEveryKindOfLineFromAFile)
{
    ts::TempDir tmp;
    std::string path = tmp.path() + "x.conf";
    ts::WriteFile(path, kText);
    ConfParseScope cp;
    // The CR LF and lone CR line ends read from a file must give the same lookups as from memory.
    ASSERT_EQ(ConfParseInitFile(&cp, path.c_str()), 0);
    CheckLookups(&cp);
}

TEST(ConfParse, SeparatorsGiveTheSameValue)
{
    // Tabs, spaces and mixed runs between key and value are all skipped. The value keeps its inner
    // and trailing blanks, so every text gives "7788 x ". The last text also has a lowercase key
    // and no line end.
    for (const char *text : {"Port\t7788 x \n", "Port 7788 x \n", "Port \t \t 7788 x \n", "port\t \t7788 x "}) {
        ConfParseScope cp;
        ASSERT_EQ(ConfParseInitMem(&cp, text, (int)strlen(text)), 0);
        EXPECT_EQ(Find(&cp, "PORT"), "7788 x ") << testing::PrintToString(text);
    }
}

TEST(ConfParse, KeyWithSeparatorsOnlyAtTheVeryEndHasAnEmptyValue)
{
    // A key followed only by blanks at the very end of the text still counts as present, with an
    // empty value, whether or not an earlier line precedes it.
    for (const char *text : {"a 1\nKey \t ", "Key ", "Key\t"}) {
        ConfParseScope cp;
        ASSERT_EQ(ConfParseInitMem(&cp, text, (int)strlen(text)), 0);
        EXPECT_EQ(Find(&cp, "key"), "") << testing::PrintToString(text);
    }
}

TEST(ConfParse, ByteOrderMarkIsSkippedInFilesOnly)
{
    ts::TempDir tmp;
    std::string path = tmp.path() + "bom.conf";
    ts::WriteFile(path, "\xEF\xBB\xBFLang en\r\nOther x\r\n");
    ConfParseScope cp;
    ASSERT_EQ(ConfParseInitFile(&cp, path.c_str()), 0);
    EXPECT_EQ(cp.bomSkipped, 1);
    // The loader drops the mark by pointing text three bytes into the allocation. The length
    // matches the dumped text, in which each CR LF became one line end.
    EXPECT_EQ(cp.alloc + 3, cp.text);
    EXPECT_EQ(cp.length, (int)strlen("Lang en\nOther x\n"));
    EXPECT_EQ(Find(&cp, "Lang"), "en");
    EXPECT_EQ(Dump(&cp), "Lang en\nOther x\n");

    // From memory the mark is an ordinary part of the first key.
    const char text[] = "\xEF\xBB\xBFLang en";
    ConfParseScope mem;
    ASSERT_EQ(ConfParseInitMem(&mem, text, (int)strlen(text)), 0);
    EXPECT_EQ(Find(&mem, "Lang"), kNotFound);
}

TEST(ConfParse, ByteOrderMarkAloneOrEmptyFileLoadsWithoutSettings)
{
    ts::TempDir tmp;
    for (const char *content : {"", "\xEF\xBB\xBF"}) {
        std::string path = tmp.path() + "empty.conf";
        ts::WriteFile(path, content);
        ConfParseScope cp;
        // An empty file and a file holding only the mark both load with no settings; even the
        // empty key finds nothing.
        ASSERT_EQ(ConfParseInitFile(&cp, path.c_str()), 0);
        EXPECT_EQ(Find(&cp, "Lang"), kNotFound);
        EXPECT_EQ(Find(&cp, ""), kNotFound);
        CaptureStderr();
        const char *v = "x";
        // Unlike ConfParseFind, ConfParseGet prints an error naming the missing key.
        EXPECT_EQ(ConfParseGet(&cp, "Lang", &v), -1);
        EXPECT_EQ(GetCapturedStderr(), "[confparse] ERROR: no 'Lang' directive\n");
    }
}

TEST(ConfParse, GetReportsMissingKeysAndFindIsSilent)
{
    const char text[] = "Here 1\n";
    ConfParseScope cp;
    ASSERT_EQ(ConfParseInitMem(&cp, text, (int)strlen(text)), 0);
    const char *v = "x";
    CaptureStderr();
    EXPECT_EQ(ConfParseGet(&cp, "Here", &v), 0);
    EXPECT_STREQ(v, "1");
    // Get fails with -1, clears the output and prints. Find gives the same result silently, so the
    // capture holds exactly one message.
    EXPECT_EQ(ConfParseGet(&cp, "There", &v), -1);
    EXPECT_EQ(v, nullptr);
    v = "x";
    EXPECT_EQ(ConfParseFind(&cp, "There", &v), -1);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(GetCapturedStderr(), "[confparse] ERROR: no 'There' directive\n");
}

TEST(ConfParse, UnreadableFileIsReportedByBothLayers)
{
    ts::TempDir tmp;
    std::string path = tmp.path() + "none.conf";
    ConfParseScope cp;
    CaptureStderr();
    // A missing file is reported twice: first by the file reader, with the system text for ENOENT,
    // then by the parser. The object stays unloaded with text null, so later lookups just fail.
    EXPECT_EQ(ConfParseInitFile(&cp, path.c_str()), -1);
    EXPECT_EQ(GetCapturedStderr(), "[fileio] ERROR: open file failed: " + path + " (" + strerror(ENOENT) +
                                       ")\n[confparse] ERROR: read conf-file failed: " + path + "\n");
    EXPECT_EQ(cp.text, nullptr);
    EXPECT_EQ(Find(&cp, "x"), kNotFound);
}

TEST(ConfParse, NullArgumentsNeverCrash)
{
    ConfParseScope cp;
    CaptureStderr();
    // These calls run inside the stderr capture, which must hold exactly four NULL-parameter
    // messages.
    EXPECT_EQ(ConfParseInitMem(&cp, nullptr, 5), -1);
    EXPECT_EQ(ConfParseInitMem(nullptr, "a b", 3), -1);
    EXPECT_EQ(ConfParseSet(nullptr, "k", "v", CONFPARSE_REPLACE), -1);
    EXPECT_EQ(ConfParseSet(&cp, nullptr, "v", CONFPARSE_REPLACE), -1);
    EXPECT_EQ(ConfParseSet(&cp, "k", nullptr, CONFPARSE_REPLACE), -1);
    EXPECT_EQ(GetCapturedStderr(), "[confparse] ERROR: there is NULL parameter\n"
                                   "[confparse] ERROR: there is NULL parameter\n"
                                   "[confparse] ERROR: there is NULL parameter\n"
                                   "[confparse] ERROR: there is NULL parameter\n");
    EXPECT_EQ(cp.text, nullptr);
    const char *v;
    // These calls run after the capture ended, so only their return codes are checked.
    EXPECT_EQ(ConfParseFind(&cp, nullptr, &v), -1);
    EXPECT_EQ(ConfParseFind(nullptr, "k", &v), -1);
    EXPECT_EQ(ConfParseDump(&cp, nullptr), -1);
    EXPECT_EQ(ConfParseFree(nullptr), -1);
    // With a length of zero, a null buffer is accepted as an empty text.
    EXPECT_EQ(ConfParseInitMem(&cp, nullptr, 0), 0) << "no bytes is an empty text";
    EXPECT_EQ(Find(&cp, "k"), kNotFound);
}

TEST(ConfParseSet, ReplacesTheFirstMatchingLineInPlace)
{
    const char text[] = "# head\nDup first\nOther 1\ndup second\n";
    ConfParseScope cp;
    ASSERT_EQ(ConfParseInitMem(&cp, text, (int)strlen(text)), 0);
    // Replace rewrites only the first line whose key matches without case, spelling the key as the
    // caller gave it. "dup second" and the comment stay as they were.
    ASSERT_EQ(ConfParseSet(&cp, "DUP", "new value", CONFPARSE_REPLACE), 0);
    EXPECT_EQ(Find(&cp, "dup"), "new value");
    EXPECT_EQ(Dump(&cp), "# head\nDUP new value\nOther 1\ndup second\n");
}

TEST(ConfParseSet, SeparatorsOfAReplacedLineBecomeOneSpace)
{
    const char text[] = "Key\t\t old\nNext 2";
    ConfParseScope cp;
    ASSERT_EQ(ConfParseInitMem(&cp, text, (int)strlen(text)), 0);
    ASSERT_EQ(ConfParseSet(&cp, "Key", "", 7), 0) << "any mode but 1 replaces";
    // The tab and spaces after Key collapse to one space, leaving "Key " for the empty value. Dump
    // adds a line end to "Next 2", which had none.
    EXPECT_EQ(Dump(&cp), "Key \nNext 2\n");
    EXPECT_EQ(Find(&cp, "Key"), "");
}

TEST(ConfParseSet, MissingKeyIsAppendedAfterAllOldLines)
{
    ts::TempDir tmp;
    std::string path = tmp.path() + "param.conf";
    ts::WriteFile(path, "\xEF\xBB\xBF# settings\r\nA 1\r\n\r\nB 2");
    ConfParseScope cp;
    ASSERT_EQ(ConfParseInitFile(&cp, path.c_str()), 0);
    // The key is missing, so a new line goes after the last old line, and "B 2" first gets a line
    // end. After the change bomSkipped reads 0, the dump holds no mark, and CR LF ends come out as
    // plain line ends.
    ASSERT_EQ(ConfParseSet(&cp, "CacheTimeOut", "86400", CONFPARSE_REPLACE), 0);
    EXPECT_EQ(cp.bomSkipped, 0);
    EXPECT_EQ(Find(&cp, "cachetimeout"), "86400");
    EXPECT_EQ(Find(&cp, "B"), "2");
    EXPECT_EQ(Dump(&cp), "# settings\nA 1\n\nB 2\nCacheTimeOut 86400\n");
}

TEST(ConfParseSet, AppendModeAddsALineEvenWhenTheKeyExists)
{
    const char text[] = "A 1\n";
    ConfParseScope cp;
    ASSERT_EQ(ConfParseInitMem(&cp, text, (int)strlen(text)), 0);
    // CONFPARSE_APPEND skips the search and always adds a line, so A now has two lines.
    ASSERT_EQ(ConfParseSet(&cp, "A", "2", CONFPARSE_APPEND), 0);
    EXPECT_EQ(Dump(&cp), "A 1\nA 2\n");
    EXPECT_EQ(Find(&cp, "A"), "1") << "the first line still wins";
}

TEST(ConfParseSet, CommentedLineOfTheKeyIsNotReplaced)
{
    const char text[] = "#A old\n";
    ConfParseScope cp;
    ASSERT_EQ(ConfParseInitMem(&cp, text, (int)strlen(text)), 0);
    // "#A" is a comment, so replace finds no A key and appends a new line instead.
    ASSERT_EQ(ConfParseSet(&cp, "A", "new", CONFPARSE_REPLACE), 0);
    EXPECT_EQ(Dump(&cp), "#A old\nA new\n");
}

TEST(ConfParseSet, WorksOnEmptyAndUnloadedObjects)
{
    ConfParseScope empty;
    ASSERT_EQ(ConfParseInitMem(&empty, "", 0), 0);
    ASSERT_EQ(ConfParseSet(&empty, "K", "v", CONFPARSE_REPLACE), 0);
    EXPECT_EQ(Dump(&empty), "K v\n");

    ts::TempDir tmp;
    std::string path = tmp.path() + "empty.conf";
    ts::WriteFile(path, "");
    ConfParseScope fromFile;
    ASSERT_EQ(ConfParseInitFile(&fromFile, path.c_str()), 0);
    ASSERT_EQ(ConfParseSet(&fromFile, "K", "v", CONFPARSE_REPLACE), 0);
    ASSERT_EQ(ConfParseSet(&fromFile, "L", "w", CONFPARSE_REPLACE), 0);
    EXPECT_EQ(Dump(&fromFile), "K v\nL w\n");

    ConfParseScope unloaded;
    // Even an object that was never initialised accepts Set and then holds just the new line.
    ASSERT_EQ(ConfParseSet(&unloaded, "K", "v", CONFPARSE_APPEND), 0);
    EXPECT_EQ(Find(&unloaded, "K"), "v");
}

TEST(ConfParseDump, WritesEveryLineInOrderAndReloadsTheSame)
{
    ConfParseScope cp;
    ASSERT_EQ(ConfParseInitMem(&cp, kText.data(), (int)kText.size()), 0);
    std::string dumped = Dump(&cp);
    // CR LF from memory counts as a line end followed by an empty line.
    EXPECT_EQ(dumped.substr(0, 28), "# comment line\n\nKey1 value1\n");
    ts::TempDir tmp;
    std::string path = tmp.path() + "round.conf";
    // Writing the dump to a file and loading it again must satisfy the same lookup table, so a
    // dump loses no setting.
    ts::WriteFile(path, dumped);
    ConfParseScope again;
    ASSERT_EQ(ConfParseInitFile(&again, path.c_str()), 0);
    CheckLookups(&again);

    ConfParseScope unloaded;
    // An unloaded object dumps nothing, and the helper also requires ConfParseDump to return 0.
    EXPECT_EQ(Dump(&unloaded), "");
}

TEST(ConfParse, FreeEmptiesTheObjectAndMayBeRepeated)
{
    // A plain ConfParse with every field zeroed, so the test itself makes every ConfParseFree
    // call.
    ConfParse cp{nullptr, 0, 0, nullptr};
    ASSERT_EQ(ConfParseInitMem(&cp, "A 1", 3), 0);
    EXPECT_EQ(ConfParseFree(&cp), 0);
    EXPECT_EQ(cp.text, nullptr);
    EXPECT_EQ(cp.length, 0);
    // A second Free on the emptied object still succeeds, and lookups then fail as on an unloaded
    // object.
    EXPECT_EQ(ConfParseFree(&cp), 0);
    EXPECT_EQ(Find(&cp, "A"), kNotFound);
}
