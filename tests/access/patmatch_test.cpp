/*
 * Tests PatMatchCompile, PatMatchExec and PatMatchFree for three pattern types: wildcard,
 * translated into an anchored caseless expression where only "*" and "?" are special; regex,
 * caseless and reporting the whole match's bounds; and approx, a whole-word search within nErr
 * edits. Compiled captures stderr around each compile and frees the record when it leaves scope,
 * so every check can read both the return code and the printed message. Exec returns 1 on a match,
 * 0 on none and -1 on an error, which is also printed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "access/patmatch.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A compiled pattern that is released however the test ends.
struct Compiled {
    // Zero-initialized so the destructor's free sees a defined record even when compile fails.
    PatMatchPat pat{};
    int rc = -1;
    std::string err;
    // Compile messages go to err instead of the test output; rc keeps the compile result.
    Compiled(const std::string &pattern, int type, unsigned nErr = 0)
    {
        CaptureStderr();
        rc = PatMatchCompile(&pat, pattern.c_str(), nErr, type);
        err = GetCapturedStderr();
    }
    ~Compiled() { PatMatchFree(&pat); }
    int Exec(const std::string &text, const char **start = nullptr, const char **end = nullptr)
    {
        const char *s = nullptr;
        const char *e = nullptr;
        // Dummy out-pointers stand in when the caller does not want the bounds.
        return PatMatchExec(&pat, text.c_str(), (int)text.size(), start ? start : &s, end ? end : &e);
    }
};

struct MatchCase {
    const char *pattern;
    const char *text;
    int expect;
};

void CheckTable(int type, const MatchCase *cases, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        Compiled c(cases[i].pattern, type);
        // A failed compile ends the test and prints the captured message.
        ASSERT_EQ(c.rc, 0) << cases[i].pattern << ": " << c.err;
        EXPECT_EQ(c.Exec(cases[i].text), cases[i].expect)
            << "pattern '" << cases[i].pattern << "' text '" << cases[i].text << "'";
    }
}

TEST(PatMatchWildcard, MatchesWholeAddressWithLiteralDotsAndCaseless)
{
    // "*" spans any bytes including dots, "?" exactly one, "." only itself; the whole text must
    // match, so a leading "x" or a trailing extra digit fails.
    const MatchCase cases[] = {
        {"192.168.1.*", "192.168.1.77", 1},
        {"192.168.1.*", "192.168.1.2.3", 1},
        {"192.168.1.*", "192.168.10.3", 0},
        {"192.168.1.*", "x192.168.1.7", 0},
        {"10.0.0.?", "10.0.0.5", 1},
        {"10.0.0.?", "10.0.0.15", 0},
        {"10.0.0.?", "10.0.0.", 0},
        {"10.0.0.1", "10.0.0.10", 0},
        {"10.0.0.1", "10a0b0c1", 0},
        {"*", "", 1},
        {"*", "anything at all", 1},
        {"FE80::*", "fe80::1", 1},
        {"a b", "a b", 1},
    };
    CheckTable(PAT_TYPE_WILDCARD, cases, std::size(cases));
}

TEST(PatMatchWildcard, RegexCharactersStandForThemselves)
{
    const MatchCase cases[] = {
        {"x\\*", "x*", 1},   // an escaped star is literal
        {"x\\*", "xy", 0},
        {"a{2}", "aa", 1},   // braces are left to the expression
        {"a{2}", "a{2}", 0},
        {"a+b", "a+b", 1},
        {"a+b", "aab", 0},
        {"(a|b)", "(a|b)", 1},
        {"(a|b)", "a", 0},
        {"[ab]", "[ab]", 1},
        {"[ab]", "a", 0},
        {"a^b$c", "a^b$c", 1},
        {"x\\", "x$", 1},    // a trailing backslash escapes the closing "$"
        {"x\\", "x", 0},
    };
    CheckTable(PAT_TYPE_WILDCARD, cases, std::size(cases));
}

TEST(PatMatchWildcard, TranslationIsShownWhenTheExpressionIsRejected)
{
    // The translation anchors with "^" and "$", escapes ".", turns "*" into ".*" and "?" into ".",
    // and copies "\\q" unchanged, which the expression library rejects.
    Compiled c("1.*\\q?", PAT_TYPE_WILDCARD);
    EXPECT_EQ(c.rc, -1);
    EXPECT_EQ(c.err.rfind("[patmatch] ERROR: compile pattern failed at ", 0), 0u) << c.err;
    EXPECT_NE(c.err.find(", pat: ^1\\..*\\q.$\n"), std::string::npos) << c.err;
}

// The translated expression holds at most 1023 characters: "^" plus 1021 letters plus "$" is
// exactly 1023.
TEST(PatMatchWildcard, TranslationIsCutAt1023Characters)
{
    // "^" + 1021 letters + "$" just fits: still anchored at the end.
    Compiled fits(std::string(1021, 'a'), PAT_TYPE_WILDCARD);
    ASSERT_EQ(fits.rc, 0) << fits.err;
    EXPECT_EQ(fits.Exec(std::string(1021, 'a')), 1);
    EXPECT_EQ(fits.Exec(std::string(1022, 'a')), 0);

    // One letter more and the closing "$" is cut off.
    Compiled cut(std::string(1022, 'a'), PAT_TYPE_WILDCARD);
    ASSERT_EQ(cut.rc, 0) << cut.err;
    EXPECT_EQ(cut.Exec(std::string(1030, 'a')), 1);

    // The cut may split an escape pair, leaving a backslash at the end.
    Compiled split(std::string(1021, 'a') + ".", PAT_TYPE_WILDCARD);
    EXPECT_EQ(split.rc, -1);
    EXPECT_NE(split.err.find("pat: ^" + std::string(1021, 'a') + "\\\n"), std::string::npos);
}

TEST(PatMatchRegex, CaselessWithMatchBounds)
{
    const MatchCase cases[] = {
        {"^ab+c$", "ABBC", 1},
        {"^ab+c$", "abbcd", 0},
        {"b+", "aabbbc", 1},
        {"[x-z]", "abc", 0},
    };
    CheckTable(PAT_TYPE_REGEX, cases, std::size(cases));

    Compiled c("B+", PAT_TYPE_REGEX);
    std::string text = "aabbbc";
    const char *start = nullptr;
    const char *end = nullptr;
    // end points at the last matched byte, inclusive: "bbb" spans offsets 2 to 4.
    ASSERT_EQ(PatMatchExec(&c.pat, text.c_str(), (int)text.size(), &start, &end), 1);
    EXPECT_EQ(start - text.c_str(), 2);
    EXPECT_EQ(end - text.c_str(), 4);
}

TEST(PatMatchRegex, OnlyTheGivenLengthIsSearched)
{
    Compiled c("tail", PAT_TYPE_REGEX);
    std::string text = "head tail";
    const char *start = nullptr;
    const char *end = nullptr;
    // A length of 7 ends the text at "head ta", so "tail" is not found although the string goes
    // on.
    EXPECT_EQ(PatMatchExec(&c.pat, text.c_str(), 7, &start, &end), 0);
    EXPECT_EQ(PatMatchExec(&c.pat, text.c_str(), (int)text.size(), &start, &end), 1);
}

TEST(PatMatchRegex, CaptureGroupsStillReportTheWholeMatch)
{
    Compiled c("(a)(b)(c)", PAT_TYPE_REGEX);
    std::string text = "xxABC";
    const char *start = nullptr;
    const char *end = nullptr;
    // With groups, the bounds still cover the whole match "ABC", not the first group.
    ASSERT_EQ(c.Exec(text, &start, &end), 1);
    EXPECT_EQ(start - text.c_str(), 2);
    EXPECT_EQ(end - text.c_str(), 4);
}

TEST(PatMatchRegex, SyntaxErrorReportsOffsetMessageAndPattern)
{
    Compiled c("a(b", PAT_TYPE_REGEX);
    EXPECT_EQ(c.rc, -1);
    // The offset 3 is the pattern's length, where the missing ")" is noticed; re stays null after
    // the failure.
    EXPECT_EQ(c.err, "[patmatch] ERROR: compile pattern failed at 3: missing closing parenthesis, pat: a(b\n");
    EXPECT_EQ(c.pat.re, nullptr);
}

TEST(PatMatchRegex, MatchFailureIsAnErrorNotANoMatch)
{
    // Catastrophic backtracking runs into the library's match limit.
    Compiled c("^(a+)+$", PAT_TYPE_REGEX);
    ASSERT_EQ(c.rc, 0);
    CaptureStderr();
    int rc = c.Exec(std::string(40, 'a') + "b");
    std::string err = GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    // A negative code from the library is an error printed with that code, unlike a plain
    // non-match that returns 0.
    EXPECT_EQ(err.rfind("[patmatch] ERROR: match failed: -", 0), 0u) << err;
}

TEST(PatMatchCompile, RejectsBadArguments)
{
    struct Case {
        const char *pattern;
        unsigned nErr;
        int type;
        const char *message;
    } cases[] = {
        {nullptr, 0, PAT_TYPE_REGEX, "[patmatch] ERROR: empty parameter\n"},
        {"", 0, PAT_TYPE_WILDCARD, "[patmatch] ERROR: nErr must be less than length of the pattern\n"},
        {"abc", 3, PAT_TYPE_REGEX, "[patmatch] ERROR: nErr must be less than length of the pattern\n"},
        {"abc", 101, PAT_TYPE_REGEX, "[patmatch] ERROR: nErr out of bound: 101\n"},
        {"abc", 0, 3, "[patmatch] ERROR: wrong pattern type: 3\n"},
        {"abc", 0, -1, "[patmatch] ERROR: wrong pattern type: -1\n"},
    };
    for (const Case &c : cases) {
        PatMatchPat pat;
        // The record is filled with garbage first, so a free returning 0 afterwards relies on
        // compile resetting the record before it returns -1.
        memset(&pat, 0x5a, sizeof pat); // whatever the caller's stack held
        CaptureStderr();
        EXPECT_EQ(PatMatchCompile(&pat, c.pattern, c.nErr, c.type), -1);
        EXPECT_EQ(GetCapturedStderr(), c.message);
        EXPECT_EQ(PatMatchFree(&pat), 0); // safe after any failed compile
    }
    CaptureStderr();
    EXPECT_EQ(PatMatchCompile(nullptr, "abc", 0, PAT_TYPE_REGEX), -1);
    EXPECT_EQ(GetCapturedStderr(), "[patmatch] ERROR: empty parameter\n");
}

TEST(PatMatchCompile, AcceptsUpToOneHundredErrors)
{
    // 100 is the largest nErr allowed, and 101 letters keep it below the length.
    Compiled c(std::string(101, 'a'), PAT_TYPE_REGEX, 100);
    EXPECT_EQ(c.rc, 0) << c.err;
    EXPECT_EQ(c.pat.nErr, 100);
    EXPECT_EQ(c.pat.type, PAT_TYPE_REGEX);
    EXPECT_EQ(c.pat.fCaseless, 1);
    EXPECT_NE(c.pat.re, nullptr);
    EXPECT_EQ(c.pat.approx, nullptr);
}

TEST(PatMatchFree, ZeroesTheRecordAndIsHarmlessTwice)
{
    // Compile and free leave re, reExtra, type and fCaseless all zero, and a second free still
    // returns 0.
    PatMatchPat pat{};
    ASSERT_EQ(PatMatchCompile(&pat, "a*", 0, PAT_TYPE_WILDCARD), 0);
    EXPECT_EQ(PatMatchFree(&pat), 0);
    EXPECT_EQ(pat.re, nullptr);
    EXPECT_EQ(pat.reExtra, nullptr);
    EXPECT_EQ(pat.type, 0);
    EXPECT_EQ(pat.fCaseless, 0);
    EXPECT_EQ(PatMatchFree(&pat), 0);

    // A released record refuses to match instead of crashing.
    const char *start = nullptr;
    const char *end = nullptr;
    CaptureStderr();
    EXPECT_EQ(PatMatchExec(&pat, "abc", 3, &start, &end), -1);
    EXPECT_EQ(GetCapturedStderr(), "[patmatch] ERROR: pattern not compiled\n");
}

TEST(PatMatchApprox, FindsAWholeWordInAnyCase)
{
    // With nErr 0 the approx type finds only whole words, in any case, so "helloworld" and a split
    // "hel lo" fail.
    Compiled c("hello", PAT_TYPE_APPROX);
    ASSERT_EQ(c.rc, 0) << c.err;
    EXPECT_NE(c.pat.approx, nullptr);
    EXPECT_EQ(c.pat.re, nullptr);

    std::string text = "say HeLLo there";
    const char *start = nullptr;
    const char *end = nullptr;
    ASSERT_EQ(c.Exec(text, &start, &end), 1);
    EXPECT_EQ(start - text.c_str(), 4);
    EXPECT_EQ(end - text.c_str(), 8);

    EXPECT_EQ(c.Exec("say helloworld there"), 0);
    EXPECT_EQ(c.Exec("say hel lo there"), 0);
}

TEST(PatMatchApprox, AllowsTheGivenNumberOfErrors)
{
    // One error is allowed: a substitution, a deletion or an insertion passes, while two
    // substitutions fail.
    Compiled c("hello", PAT_TYPE_APPROX, 1);
    ASSERT_EQ(c.rc, 0) << c.err;
    const struct {
        const char *text;
        int expect;
    } cases[] = {
        {"say hallo there", 1},  // substitution
        {"say helo there", 1},   // deletion
        {"say helllo there", 1}, // insertion
        {"say hxllx there", 0},  // two errors
    };
    for (const auto &tc : cases)
        EXPECT_EQ(c.Exec(tc.text), tc.expect) << tc.text;
}

TEST(PatMatchApprox, MetacharactersAreLiteralButABracketIsRejected)
{
    // In approx patterns "." matches only itself, while a "]" makes compile fail and leaves approx
    // null.
    Compiled dotted("a.b", PAT_TYPE_APPROX);
    ASSERT_EQ(dotted.rc, 0) << dotted.err;
    EXPECT_EQ(dotted.Exec("x a.b y"), 1);
    EXPECT_EQ(dotted.Exec("x axb y"), 0);

    Compiled bracket("a]b", PAT_TYPE_APPROX);
    EXPECT_EQ(bracket.rc, -1);
    EXPECT_EQ(bracket.pat.approx, nullptr);
}

} // namespace
