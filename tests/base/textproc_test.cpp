/*
 * Checks the bounded string and byte helpers: formatting and copying that cut silently to the
 * buffer size, trimming, ASCII-only case folding, byte tests over explicit lengths, 256-entry
 * character tables, searches, a tokenizer and system error texts. Most calls take a byte count
 * instead of a terminator, so cases put bytes just past the count or embed NULs to prove the range
 * is kept. Bad input gives -1 or a null pointer, and for some calls one exact stderr line with the
 * module tag.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/textproc.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Keeps exactly n bytes, NULs included, so buffers without a terminator or with inner NULs compare
// in full.
std::string Bytes(const char *p, int n) { return std::string(p, (size_t)n); }

} // namespace

// Unlike snprintf, the result is the count kept rather than the length wanted: 20 characters into
// 8 bytes keep 7 and return 7.
TEST(TProcSnprintf, CutsSilentlyAndReportsTheKeptLength)
{
    char buf[8];
    EXPECT_EQ(TProc_snprintf(buf, sizeof buf, "%s", "01234567890123456789"), 7);
    EXPECT_STREQ(buf, "0123456");
    // Exactly size - 1 characters still fit with their terminator.
    EXPECT_EQ(TProc_snprintf(buf, sizeof buf, "%d", 1234567), 7);
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(TProc_snprintf(buf, sizeof buf, "%s", ""), 0);
    EXPECT_STREQ(buf, "");
}

// Size 1 is refused like 0 and negatives, and buf still reading keep shows nothing is written on
// refusal; stderr is captured per case, so each case must print exactly one line.
TEST(TProcSnprintf, BadArgumentsAreRefusedWithAMessage)
{
    char buf[8] = "keep";
    struct Case {
        char *buf;
        int size;
        const char *fmt;
    } cases[] = {{buf, 1, "%s"}, {buf, 0, "%s"}, {buf, -5, "%s"}, {nullptr, 8, "%s"}, {buf, 8, nullptr}};
    for (const Case &c : cases) {
        CaptureStderr();
        EXPECT_EQ(TProc_snprintf(c.buf, c.size, c.fmt, "x"), -1);
        EXPECT_EQ(GetCapturedStderr(), "[textproc] ERROR: invalid args in TProc_snprintf\n");
    }
    EXPECT_STREQ(buf, "keep");
}

// Cutting is not an error: abcdefgh into 6 bytes keeps 5 and returns 0, and size 1 leaves only the
// terminator.
TEST(TProcStrCopy, CopiesAtMostSizeMinusOne)
{
    char buf[6];
    EXPECT_EQ(TProcStrCopy(buf, "abc", sizeof buf), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(TProcStrCopy(buf, "abcdefgh", sizeof buf), 0);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(TProcStrCopy(buf, "zz", 1), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(TProcStrCopy(nullptr, "x", 4), -1);
    EXPECT_EQ(TProcStrCopy(buf, nullptr, 4), -1);
}

// Size is the whole buffer, not the room left: abcde plus fghij in 8 bytes gains only fg.
TEST(TProcStrCat, AppendsWithinSizeAndCutsSilently)
{
    char buf[8] = "abc";
    EXPECT_EQ(TProcStrCat(buf, "de", sizeof buf), 0);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(TProcStrCat(buf, "fghij", sizeof buf), 0);
    EXPECT_STREQ(buf, "abcdefg");
    // Already holding size - 1 characters: unchanged, not an error.
    EXPECT_EQ(TProcStrCat(buf, "x", sizeof buf), 0);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(TProcStrCat(buf, "x", 0), 0);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(TProcStrCat(buf, nullptr, sizeof buf), -1);
    EXPECT_EQ(TProcStrCat(nullptr, "x", 8), -1);
}

// With no NUL inside size there is no end to append at, so all bytes stay as they are and the call
// still returns 0.
TEST(TProcStrCat, DestinationWithoutTerminatorInSizeIsLeftAlone)
{
    char buf[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(TProcStrCat(buf, "x", sizeof buf), 0);
    EXPECT_EQ(Bytes(buf, 4), "abcd");
}

// The z fill shows the terminator lands right after the n copied bytes; NULs among them are copied
// as data, and 10 bytes into 8 keep 7.
TEST(TProcCopyN, CopiesBytesIncludingNulAndTerminates)
{
    char buf[8];
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(TProcCopyN(buf, "a\0b", 3, sizeof buf), 0);
    EXPECT_EQ(Bytes(buf, 4), std::string("a\0b\0", 4));
    EXPECT_EQ(TProcCopyN(buf, "0123456789", 10, sizeof buf), 0);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(TProcCopyN(buf, "abc", 0, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(TProcCopyN(nullptr, "a", 1, 8), -1);
    EXPECT_EQ(TProcCopyN(buf, nullptr, 1, 8), -1);
}

// Only space, tab, CR and LF go, and only at the ends; inner blanks and a vertical tab stay.
TEST(TProcTrim, RemovesOuterBlanksOnly)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"  a b \r\n", "a b"}, {" \t ", ""}, {"", ""}, {"x", "x"}, {"\n\tx\ty\r", "x\ty"}, {"a\v", "a\v"},
    };
    for (const Case &c : cases) {
        char buf[32];
        strcpy(buf, c.in);
        EXPECT_EQ(TProcTrim(buf), 0);
        EXPECT_STREQ(buf, c.out) << "input: [" << c.in << "]";
    }
    EXPECT_EQ(TProcTrim(nullptr), -1);
}

// One LF is dropped first, then one CR: abc LF CR loses just the CR, since it doesn't end in LF. A
// null string returns 0, unlike TProcTrim.
TEST(TProcChomp, RemovesOneLfThenOneCr)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"abc\r\n", "abc"}, {"abc\n", "abc"}, {"abc\r", "abc"}, {"abc\n\n", "abc\n"},
        {"abc\n\r", "abc\n"}, {"abc", "abc"}, {"", ""}, {"\r\n", ""},
    };
    for (const Case &c : cases) {
        char buf[32];
        strcpy(buf, c.in);
        EXPECT_EQ(TProcChomp(buf), 0);
        EXPECT_STREQ(buf, c.out);
    }
    EXPECT_EQ(TProcChomp(nullptr), 0);
}

// Returns its argument; characters next to the letter ranges and bytes above 0x7F are left as they
// are.
TEST(TProcToLower, ChangesAsciiLettersOnly)
{
    char buf[] = "AbZ-\xC4\xD6[@]";
    EXPECT_EQ(TProcToLower(buf), buf);
    EXPECT_STREQ(buf, "abz-\xC4\xD6[@]");
    EXPECT_EQ(TProcToLower(nullptr), nullptr);
}

// NUL counts as blank and vertical tab does not, with an empty or null range blank; only bytes
// inside the length are tested, so the 0x80 at index 3 is found with length 4 but not 3, and all
// three prefix bytes must fit in the length.
TEST(TProcByteTests, BlankHiByteAndBom)
{
    EXPECT_EQ(TProcIsBlank(" \t\r\n\0", 5), 1);
    EXPECT_EQ(TProcIsBlank("", 0), 1);
    EXPECT_EQ(TProcIsBlank(" x ", 3), 0);
    EXPECT_EQ(TProcIsBlank("\v", 1), 0);
    EXPECT_EQ(TProcIsBlank(nullptr, 4), 1);

    EXPECT_EQ(TProcHasHiByte("abc\x80", 4), 1);
    EXPECT_EQ(TProcHasHiByte("abc\x80", 3), 0);
    EXPECT_EQ(TProcHasHiByte("\x7f", 1), 0);
    EXPECT_EQ(TProcHasHiByte(nullptr, 4), 0);

    EXPECT_EQ(TProcHasUtf8Bom("\xEF\xBB\xBFx", 4), 1);
    EXPECT_EQ(TProcHasUtf8Bom("\xEF\xBB\xBF", 3), 1);
    EXPECT_EQ(TProcHasUtf8Bom("\xEF\xBB\xBF", 2), 0);
    EXPECT_EQ(TProcHasUtf8Bom("\xEF\xBB\xBE", 3), 0);
    EXPECT_EQ(TProcHasUtf8Bom(nullptr, 3), 0);
}

TEST(CompileCharList, MarksEveryListedByte)
{
    unsigned char table[256];
    memset(table, 7, sizeof table);
    // The literal is split so the hex escape can't swallow the next a; every entry is rewritten,
    // so the memset 7s must all turn to 0 except the listed bytes, with 0xFF indexed as unsigned.
    ASSERT_EQ(CompileCharList("a\xFF" "a", table), 0);
    for (int c = 0; c < 256; c++)
        EXPECT_EQ(table[c], c == 'a' || c == 0xFF ? 1 : 0) << c;
    // This failure is what TProcInCaseInList reports further down when its delimiters are empty.
    EXPECT_EQ(CompileCharList("", table), -1);
    EXPECT_EQ(CompileCharList(nullptr, table), -1);
    EXPECT_EQ(CompileCharList("a", nullptr), -1);
}

TEST(TProcRepCharList, ReplacesWithinLengthAndCounts)
{
    char bytes[] = {'a', '\r', '\n', 'b', '\n'};
    int count = -1;
    // Length 4 covers the CR and LF at 1 and 2 but not the LF at index 4; count gets the 2
    // replacements and may be null.
    EXPECT_EQ(TProcRepCharList(bytes, 4, "\r\n", '\0', &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Bytes(bytes, 5), std::string("a\0\0b\n", 5)); // byte 5 lies beyond the length

    char hi[] = "x\xE9y\xE9";
    EXPECT_EQ(TProcRepCharList(hi, 4, "\xE9", '_', nullptr), 0);
    EXPECT_STREQ(hi, "x_y_");

    // NUL bytes inside the range are ordinary bytes.
    char withNul[] = {'a', '\0', 'b'};
    EXPECT_EQ(TProcRepCharList(withNul, 3, "b", 'c', &count), 0);
    EXPECT_EQ(Bytes(withNul, 3), std::string("a\0c", 3));
    EXPECT_EQ(count, 1);
}

TEST(TProcRepCharList, BadArgumentsAreRefusedWithAMessage)
{
    char bytes[] = "abc";
    int count = 5;
    CaptureStderr();
    EXPECT_EQ(TProcRepCharList(nullptr, 3, "a", 'x', &count), -1);
    // A negative length is refused with the same message as a null buffer.
    EXPECT_EQ(TProcRepCharList(bytes, -1, "a", 'x', &count), -1);
    EXPECT_EQ(GetCapturedStderr(), "[textproc] ERROR: null args in TProcRepCharList\n"
                                   "[textproc] ERROR: null args in TProcRepCharList\n");
    EXPECT_STREQ(bytes, "abc");
}

TEST(TProcFindNotInCharList, FindsTheFirstForeignByte)
{
    const char *name = "user_01-x";
    const char *allowed = "abcdefghijklmnopqrstuvwxyz0123456789_";
    // The dash at index 7 is the first byte outside the set; with length 7 the range ends before
    // it, giving null.
    EXPECT_EQ(TProcFindNotInCharList(name, 9, allowed), name + 7);
    EXPECT_EQ(TProcFindNotInCharList(name, 7, allowed), nullptr);
    const char *hi = "a\xC3";
    EXPECT_EQ(TProcFindNotInCharList(hi, 2, allowed), hi + 1);
    EXPECT_EQ(TProcFindNotInCharList(name, 0, allowed), nullptr);
    EXPECT_EQ(TProcFindNotInCharList(nullptr, 3, allowed), nullptr);
    // An empty or null set also gives null, the same answer as a range with no foreign byte.
    EXPECT_EQ(TProcFindNotInCharList(name, 9, ""), nullptr);
    EXPECT_EQ(TProcFindNotInCharList(name, 9, nullptr), nullptr);
}

TEST(TProcMemSearch, FindsTheFirstExactOccurrence)
{
    const char *text = "abcabcABC";
    EXPECT_EQ(TProcMemSearch(text, 9, "bc", 2), text + 1);
    EXPECT_EQ(TProcMemSearch(text, 9, "ABC", 3), text + 6);
    EXPECT_EQ(TProcMemSearch(text, 9, "abC", 3), nullptr);
    EXPECT_EQ(TProcMemSearch(text, 2, "abc", 3), nullptr); // longer than the range
    // A match must lie wholly in the range: length 5 covers abcab, where ca at index 2 is found.
    EXPECT_EQ(TProcMemSearch(text, 5, "ca", 2), text + 2);
    EXPECT_EQ(TProcMemSearch(text, 4, "ab", 2), text);
    EXPECT_EQ(TProcMemSearch(text, 0, "a", 1), nullptr);
    EXPECT_EQ(TProcMemSearch(text, 9, "a", 0), nullptr);
    EXPECT_EQ(TProcMemSearch(static_cast<const char *>(nullptr), 9, "a", 1), nullptr);
    EXPECT_EQ(TProcMemSearch(text, 9, nullptr, 1), nullptr);
    const char bin[] = {'x', '\0', 'y', '\0', 'z'};
    EXPECT_EQ(TProcMemSearch(bin, 5, "\0z", 2), bin + 3);

    // The needle's length comes from its terminator; an empty needle or a negative length gives
    // null.
    EXPECT_EQ(TProcFindStr(text, 9, "cA"), text + 5);
    EXPECT_EQ(TProcFindStr(text, 9, ""), nullptr);
    EXPECT_EQ(TProcFindStr(text, -1, "a"), nullptr);
    EXPECT_EQ(TProcFindStr(text, 9, nullptr), nullptr);
}

TEST(TProcFindInCaseInList, MatchesWholeWordsIgnoringCase)
{
    struct Case {
        const char *word, *list, *delims;
        int at; // offset of the match in list, -1 for none
    } cases[] = {
        {"Admin", "user admin", " ", 5},
        {"admin", "administrator", " ", -1},
        {"admin", "  admin  ", " ", 2},
        {"adm", "admin user", " ", -1},
        {"user", "admin user", " ", 6},
        {"", "admin user", " ", -1},
        {"", "", " ", -1},
        {"a", "", " ", -1},
        {"x", "   ", " ", -1},
        {"b", "a,b;c", ",;", 2},
        {"c", "a,b;c", ",;", 4},
        {"b c", "a,b c", ",", 2},
        {"ADMIN", "admin", " ", 0},
        {"admin", "admins admin", " ", 7},
    };
    // A match must fill a whole field between delimiters or list ends, compared without case: adm
    // misses admin, admins is passed over so admin is found at 7, and with only a comma as
    // delimiter b c is one field.
    for (const Case &c : cases) {
        const char *found = TProcFindInCaseInList(c.word, c.list, c.delims);
        if (c.at < 0)
            EXPECT_EQ(found, nullptr) << c.word << " in [" << c.list << "]";
        else
            EXPECT_EQ(found, c.list + c.at) << c.word << " in [" << c.list << "]";
        EXPECT_EQ(TProcInCaseInList(c.word, c.list, c.delims), c.at < 0 ? 0 : 1);
    }
}

TEST(TProcFindInCaseInList, BadArgumentsAreReported)
{
    CaptureStderr();
    EXPECT_EQ(TProcFindInCaseInList(nullptr, "a", " "), nullptr);
    EXPECT_EQ(TProcFindInCaseInList("a", nullptr, " "), nullptr);
    EXPECT_EQ(TProcFindInCaseInList("a", "a", nullptr), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "[textproc] ERROR: null args in TProcFindInCaseInList\n"
                                   "[textproc] ERROR: null args in TProcFindInCaseInList\n"
                                   "[textproc] ERROR: null args in TProcFindInCaseInList\n");
    CaptureStderr();
    // Empty delimiters fail in CompileCharList, which the yes/no form reports and turns into 0.
    EXPECT_EQ(TProcInCaseInList("a", "a", ""), 0);
    EXPECT_EQ(GetCapturedStderr(), "[textproc] ERROR: CompileCharList return fail\n");
}

namespace {

// Every field TProcTokNext yields, "<null>" for an empty field.
std::vector<std::string> Tokens(const char *bytes, int len, const char *delims, int skip)
{
    TProcTok tok;
    TProcTokInit(&tok, bytes, len, delims, skip);
    std::vector<std::string> out;
    const char *t;
    int n;
    // The loop ends on the first non-zero return, after which the token must be null with length
    // 0.
    while (TProcTokNext(&tok, &t, &n) == 0)
        out.push_back(t ? std::string(t, (size_t)n) : "<null>");
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(n, 0);
    return out;
}

using Strings = std::vector<std::string>;

} // namespace

TEST(TProcTok, SplitsWithEmptyFieldsOrSkippingRuns)
{
    // With skip 0, adjacent delimiters give an empty field shown by a null pointer, but a trailing
    // delimiter adds none; any non-zero skip folds runs of delimiters, as skip 2 shows.
    EXPECT_EQ(Tokens("a,,b", 4, ",", 0), (Strings{"a", "<null>", "b"}));
    EXPECT_EQ(Tokens("a,,b", 4, ",", 1), (Strings{"a", "b"}));
    EXPECT_EQ(Tokens(",a,", 3, ",", 0), (Strings{"<null>", "a"}));
    EXPECT_EQ(Tokens(",,a,,", 5, ",", 1), (Strings{"a"}));
    EXPECT_EQ(Tokens(",,,", 3, ",", 1), Strings{});
    EXPECT_EQ(Tokens("", 0, ",", 0), Strings{});
    EXPECT_EQ(Tokens("a b\tc", 5, " \t", 2), (Strings{"a", "b", "c"}));
    // The range ends the last field, not a terminator.
    EXPECT_EQ(Tokens("abc,def", 5, ",", 0), (Strings{"abc", "d"}));
    // A NUL inside the range always separates.
    EXPECT_EQ(Tokens("a\0b", 3, ",", 0), (Strings{"a", "b"}));
}

TEST(TProcTok, KeepsAtMost31Delimiters)
{
    // Thirty-one commas then a semicolon: only the first 31 delimiter bytes are kept, so the
    // semicolon is dropped and a;b stays one field.
    std::string delims(31, ',');
    delims += ";";
    TProcTok tok;
    TProcTokInit(&tok, "a;b", 3, delims.c_str(), 0);
    EXPECT_EQ(strlen(tok.delims), 31u);
    EXPECT_EQ(Tokens("a;b", 3, delims.c_str(), 0), Strings{"a;b"});
}

TEST(TProcTok, NullArgumentsEndAtOnce)
{
    TProcTok tok;
    // A null byte range makes the first TProcTokNext fail and clear the token pointer.
    TProcTokInit(&tok, nullptr, 5, ",", 0);
    const char *t = "x";
    int n = 9;
    EXPECT_EQ(TProcTokNext(&tok, &t, &n), -1);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(TProcTokNext(nullptr, &t, &n), -1);
    TProcTokInit(nullptr, "a", 1, ",", 0); // must not crash
}

TEST(TProcSysErrMsg, GivesTheSystemTextWithoutLineEnd)
{
    char buf[256] = "old";
    // With a buffer the text is copied there and the buffer returned; equality with strerror shows
    // no line end is added, and a 6-byte buffer keeps 5 characters.
    const char *msg = TProcSysErrMsg(ENOENT, buf, sizeof buf);
    EXPECT_EQ(msg, buf);
    EXPECT_STREQ(buf, strerror(ENOENT));

    char small[6];
    TProcSysErrMsg(ENOENT, small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(strerror(ENOENT)).substr(0, 5));

    // Without a buffer the text goes to one static area: each call returns the same pointer and
    // overwrites the earlier text, so it must be copied before the next call.
    const char *shared = TProcSysErrMsg(EACCES, nullptr, 0);
    EXPECT_STREQ(shared, strerror(EACCES));
    EXPECT_EQ(TProcSysErrMsg(ENOENT, nullptr, 0), shared); // one static text, overwritten
    EXPECT_STREQ(shared, strerror(ENOENT));
}

TEST(TProcSysErrMsg, TooSmallBufferGivesTheConstantAndStaysEmpty)
{
    char buf[4] = "abc";
    // Size 1 leaves no room for text, so a fixed message is returned and the buffer is set to an
    // empty string.
    EXPECT_STREQ(TProcSysErrMsg(ENOENT, buf, 1), "[textproc] ERROR: invalid message size");
    EXPECT_STREQ(buf, "");
    char other[4] = "abc";
    EXPECT_STREQ(TProcSysErrMsg(ENOENT, other, 0), "[textproc] ERROR: invalid message size");
}

TEST(TProcStrCaseCmp, FoldsAsciiLettersOnly)
{
    // Only A to Z fold: [ and {, @ and backquote keep their order, bytes above 0x7F are compared
    // unfolded, and a shorter prefix sorts first.
    struct Case {
        const char *a, *b;
        int sign; // of the result
    } cases[] = {
        {"SystemMode", "systemmode", 0}, {"", "", 0},       {"a", "B", -1},         {"b", "A", 1},
        {"abc", "ab", 1},                {"ab", "abc", -1}, {"\xC4", "\xE4", -1},   {"[", "{", -1},
        {"@", "`", -1},                  {"Z", "z", 0},     {"\xE4x", "\xE4X", 0},
    };
    for (const Case &c : cases) {
        int r = TProcStrCaseCmp(c.a, c.b);
        // Only the sign of r is checked, e.g. -32 maps to -1, so any magnitude is accepted.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    // At most n characters are compared, a terminator ends the comparison sooner, and n 0 means
    // equal.
    EXPECT_EQ(TProcStrNCaseCmp("KeyLonger", "keyX", 3), 0);
    EXPECT_LT(TProcStrNCaseCmp("KeyA", "keyB", 4), 0);
    EXPECT_EQ(TProcStrNCaseCmp("ab", "AB", 5), 0) << "stops at the terminator";
    EXPECT_EQ(TProcStrNCaseCmp("x", "y", 0), 0);
}
