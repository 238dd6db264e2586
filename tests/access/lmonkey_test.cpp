/*
 * Tests the lmonkey search through prepare, search and free: fixed tables of expected match
 * bounds, refused patterns and position counts, reads confined to the given text, searches on
 * shared prepared patterns from several threads, and randomized comparison with a brute-force edit
 * distance. SearchWith turns the returned end pointer and the start out-parameter into inclusive
 * offsets, and Find wraps one whole prepare, search and free cycle. The reference functions model
 * the boundary rule of each type (plain, word, word start, line), so random texts can be checked
 * for the earliest-ending match within k edits and for a start whose stretch is within k edits.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "access/lmonkey.h"

namespace {

// Inclusive offsets of the first and last matched byte; {-1, -1} is no match, a start of -2 is an
// end reported without a start, and {-3, -3} is a refused pattern.
struct Outcome {
    long start = -1;
    long end = -1;
    bool operator==(const Outcome &o) const { return start == o.start && end == o.end; }
};

std::ostream &operator<<(std::ostream &os, const Outcome &o)
{
    return os << "[" << o.start << ", " << o.end << "]";
}

// lmonkey_search returns a pointer to the last matched byte, or null, and stores the start through
// its out-parameter; the end offset is therefore inclusive.
Outcome SearchWith(const LMonkeyPat &pat, std::string_view text)
{
    const char *start = nullptr;
    const char *end = lmonkey_search(&pat, text.data(), text.data() + text.size(), &start);
    if (!end)
        return {};
    // A null start beside a non-null end becomes -2, so it can never compare equal to a real
    // start.
    return {start ? start - text.data() : -2, end - text.data()};
}

// Prepares, searches once and releases; a refused pattern yields {-3, -3}.
Outcome Find(const char *pattern, std::string_view text, int type, int k, int literal = 0,
             int caseless = 1)
{
    LMonkeyPat pat;
    // lmonkey_prep returns 0 on refusal and, as the prep tests show, a positive count of pattern
    // positions otherwise.
    if (lmonkey_prep(pattern, literal, caseless, type, k, &pat) == 0)
        return {-3, -3};
    Outcome o = SearchWith(pat, text);
    lmonkey_free(&pat);
    return o;
}

// Turns a start and length into inclusive bounds: At(4, 7) is {4, 10}.
Outcome At(long start, long len) { return {start, start + len - 1}; }
const Outcome kNone{};

// One table row; literal and caseless go to lmonkey_prep unchanged, and the rows show that with
// literal set, brackets, escapes, dot, "$" and "^" act as pattern syntax.
struct Case {
    const char *what;
    const char *pattern;
    std::string text;
    int type;
    int k;
    int literal;
    int caseless;
    Outcome want;
};

void RunCases(const std::vector<Case> &cases)
{
    // Each row is prepared and searched on its own; the label names the row that failed.
    for (const Case &c : cases)
        EXPECT_EQ(Find(c.pattern, c.text, c.type, c.k, c.literal, c.caseless), c.want) << c.what;
}

TEST(LMonkeyExact, FindsTheFirstWholeOccurrence)
{
    using std::string;
    // Exact rows (k 0): a word match needs a byte other than a letter or digit, or a text edge, on
    // both sides, so "lib-x" matches at 5 while "lib2" does not; NUL counts as such a byte and
    // type 9 behaves as plain.
    RunCases({
        {"any case", "library", "The LIBRARY is open", LMONKEY_WORD, 0, 0, 1, At(4, 7)},
        {"longer word skipped", "library", "libraryx library", LMONKEY_WORD, 0, 0, 1, At(9, 7)},
        {"inside a word", "library", "xlibrary", LMONKEY_WORD, 0, 0, 1, kNone},
        {"whole text", "library", "library", LMONKEY_WORD, 0, 0, 1, At(0, 7)},
        {"at the text's end", "library", "my library", LMONKEY_WORD, 0, 0, 1, At(3, 7)},
        {"digits are word bytes", "lib", "lib2 lib-x", LMONKEY_WORD, 0, 0, 1, At(5, 3)},
        {"case kept", "Lib", "lib Lib", LMONKEY_WORD, 0, 0, 0, At(4, 3)},
        {"NUL delimits", "ab", string("\0ab\0", 4), LMONKEY_WORD, 0, 0, 1, At(1, 2)},
        {"plain substring", "rar", "library", LMONKEY_PLAIN, 0, 0, 1, At(3, 3)},
        {"unknown type is plain", "rar", "library", 9, 0, 0, 1, At(3, 3)},
        {"plain after NUL", "ab", string("\0ab", 3), LMONKEY_PLAIN, 0, 0, 1, At(1, 2)},
        {"word start", "lib", "xlib library", LMONKEY_WORD_START, 0, 0, 1, At(5, 3)},
        {"middle line", "abc", "abcd\nabc\nx", LMONKEY_LINE, 0, 0, 1, At(5, 3)},
        {"first line", "abc", "abc\nx", LMONKEY_LINE, 0, 0, 1, At(0, 3)},
        {"last line unterminated", "abc", "x\nabc", LMONKEY_LINE, 0, 0, 1, At(2, 3)},
        {"dot stands for itself", "a.b", "axb a.b", LMONKEY_PLAIN, 0, 0, 1, At(4, 3)},
        {"bracket stands for itself", "a[b", "ab a[b", LMONKEY_PLAIN, 0, 0, 1, At(3, 3)},
        {"backslash stands for itself", "a\\nb", "a\nb a\\nb", LMONKEY_PLAIN, 0, 0, 1, At(4, 4)},
        {"range", "[a-c]x", "dx bx", LMONKEY_PLAIN, 0, 1, 1, At(3, 2)},
        {"negated class", "[^0-9]9", "99x9", LMONKEY_PLAIN, 0, 1, 1, At(2, 2)},
        {"escaped bracket in a class", "[\\]]x", "ax ]x", LMONKEY_PLAIN, 0, 1, 1, At(3, 2)},
        {"dot is not a newline", "a.c", "a\nc abc", LMONKEY_PLAIN, 0, 1, 1, At(4, 3)},
        {"escaped tab", "a\\tb", "a b\ta\tb", LMONKEY_PLAIN, 0, 1, 1, At(4, 3)},
        {"dollar is a newline", "a$b", "a$b a\nb", LMONKEY_PLAIN, 0, 1, 1, At(4, 3)},
        {"caseless class", "[a-c]x", "DX BX", LMONKEY_PLAIN, 0, 1, 1, At(3, 2)},
        {"user line anchor", "^abc", "x abc\nabc def", LMONKEY_WORD, 0, 1, 1, At(6, 3)},
        {"user line anchor at text start", "^abc", "abc d", LMONKEY_WORD, 0, 1, 1, At(0, 3)},
        {"text shorter than pattern", "library", "lib", LMONKEY_WORD, 0, 0, 1, kNone},
    });
}

// With k set, insertion, deletion and substitution each cost one edit; the reported end is the
// earliest, so "librarx" at 0 beats the exact word after it.
TEST(LMonkeyApprox, FindsWordsWithinKEdits)
{
    // A 45-byte pattern; fortyWrong replaces its first 40 bytes with '0', so a match needs exactly
    // 40 substitutions and k 39 finds nothing.
    const std::string longPat = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrs";
    const std::string fortyWrong = std::string(40, '0') + longPat.substr(40);
    RunCases({
        {"substitution", "library", "my librxry", LMONKEY_WORD, 1, 0, 1, At(3, 7)},
        {"deletion", "library", "my librry", LMONKEY_WORD, 1, 0, 1, At(3, 6)},
        {"insertion", "library", "my libraary card", LMONKEY_WORD, 1, 0, 1, At(3, 8)},
        {"swap is two edits", "library", "my lbirary", LMONKEY_WORD, 1, 0, 1, kNone},
        {"two edits", "library", "my lbirary", LMONKEY_WORD, 2, 0, 1, At(3, 7)},
        {"extra byte in the word", "library", "xlibrary", LMONKEY_WORD, 1, 0, 1, At(0, 8)},
        {"first end wins", "library", "librarx library", LMONKEY_WORD, 1, 0, 1, At(0, 7)},
        {"case kept", "library", "LIBRARY librxry", LMONKEY_WORD, 1, 0, 0, At(8, 7)},
        {"three edits", "library", "LIBRARIES", LMONKEY_WORD, 2, 0, 1, kNone},
        {"plain inside text", "abcdef", "xxabXdefyy", LMONKEY_PLAIN, 1, 0, 1, At(2, 6)},
        {"line", "hello", "a\nhallo\nb", LMONKEY_LINE, 1, 0, 1, At(2, 5)},
        {"line must be whole", "hello", "a\nhallo x\nb", LMONKEY_LINE, 1, 0, 1, kNone},
        {"word start", "hello", "xhallo", LMONKEY_WORD_START, 1, 0, 1, kNone},
        {"word start prefix", "hello", "x hallowed", LMONKEY_WORD_START, 1, 0, 1, At(2, 5)},
        {"repeated piece, error before it", "abcabc", "xbcabc", LMONKEY_PLAIN, 1, 0, 1, At(1, 5)},
        {"repeated piece, error after it", "abcabc", "abcxbc", LMONKEY_PLAIN, 1, 0, 1, At(0, 6)},
        {"too short to split", "ab", "x zz", LMONKEY_WORD, 2, 0, 1, At(0, 1)},
        {"text shorter than any match", "library", "libr", LMONKEY_WORD, 2, 0, 1, kNone},
        {"more pieces than mask bits", longPat.c_str(), "- " + fortyWrong, LMONKEY_WORD, 40, 0, 1,
         At(2, 45)},
        {"more pieces than mask bits, one short", longPat.c_str(), "- " + fortyWrong, LMONKEY_WORD, 39,
         0, 1, kNone},
    });
}

// Empty patterns are refused for every type; with literal set, a lone "^", a class starting or
// ending with '-', a reversed or chained range, an unclosed or nested class and a trailing or
// class-closing backslash are refused too.
TEST(LMonkeyPrep, RejectsMalformedPatterns)
{
    struct Bad {
        const char *pattern;
        int literal;
        int type;
    };
    for (const Bad &b : std::vector<Bad>{{"a]b", 0, LMONKEY_WORD},
                                         {"", 0, LMONKEY_PLAIN},
                                         {"", 0, LMONKEY_WORD},
                                         {"", 0, LMONKEY_LINE},
                                         {"^", 1, LMONKEY_WORD},
                                         {"[-a]", 1, LMONKEY_PLAIN},
                                         {"[^-a]", 1, LMONKEY_PLAIN},
                                         {"[z-a]", 1, LMONKEY_PLAIN},
                                         {"[a-c-e]", 1, LMONKEY_PLAIN},
                                         {"[a-]", 1, LMONKEY_PLAIN},
                                         {"[abc", 1, LMONKEY_PLAIN},
                                         {"ab[", 1, LMONKEY_PLAIN},
                                         {"[a[b]", 1, LMONKEY_PLAIN},
                                         {"ab\\", 1, LMONKEY_PLAIN},
                                         {"[ab\\]", 1, LMONKEY_PLAIN}}) {
        LMonkeyPat pat;
        // pat starts uninitialized, so the null tables below show that a refused prep still writes
        // the record.
        EXPECT_EQ(lmonkey_prep(b.pattern, b.literal, 1, b.type, 0, &pat), 0) << b.pattern;
        EXPECT_EQ(pat.tables, nullptr) << b.pattern;
    }
}

// Word and line types add two positions and word start adds one (library gives 9 and 8); the limit
// is 255 positions, so 253 letters fit as a word and 254 do not.
TEST(LMonkeyPrep, CountsPositionsAndRefusesMoreThan255)
{
    struct Size {
        std::string pattern;
        int literal;
        int type;
        int want;
    };
    for (const Size &s : std::vector<Size>{{"library", 0, LMONKEY_WORD, 9},
                                           {"library", 0, LMONKEY_WORD_START, 8},
                                           {"library", 0, LMONKEY_LINE, 9},
                                           {"a.b[c\\", 0, LMONKEY_PLAIN, 6},
                                           {"[a-z]\\n.x", 1, LMONKEY_PLAIN, 4},
                                           {"$ab", 1, LMONKEY_WORD, 4},
                                           {std::string(253, 'a'), 0, LMONKEY_WORD, 255},
                                           {std::string(254, 'a'), 0, LMONKEY_WORD, 0},
                                           {std::string(255, 'a'), 0, LMONKEY_PLAIN, 255},
                                           {std::string(256, 'a'), 0, LMONKEY_PLAIN, 0}}) {
        LMonkeyPat pat;
        EXPECT_EQ(lmonkey_prep(s.pattern.c_str(), s.literal, 1, s.type, 0, &pat), s.want) << s.pattern;
        // Freed after refused preps as well, whose records hold null tables.
        lmonkey_free(&pat);
    }
}

// With k above 0 a pattern of k+1 or fewer positions is refused with a message on stderr: "ab"
// plain has 2 positions against k 1, "a" as a word has 3 against k 2.
TEST(LMonkeyPrep, RefusesPatternsNoLongerThanErrorsPlusOneWithoutEndingTheProcess)
{
    struct Short {
        const char *pattern;
        int type;
        int k;
    };
    for (const Short &s : std::vector<Short>{{"ab", LMONKEY_PLAIN, 1}, {"a", LMONKEY_WORD, 2}}) {
        LMonkeyPat pat;
        testing::internal::CaptureStderr();
        EXPECT_EQ(lmonkey_prep(s.pattern, 0, 1, s.type, s.k, &pat), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "vornlib: pattern size needs to be > (errors+1)\n");
    }
    LMonkeyPat pat;
    // A negative k, a null pattern or a null output record are refused without the stderr check.
    EXPECT_EQ(lmonkey_prep("a", 0, 1, LMONKEY_WORD, -1, &pat), 0);
    EXPECT_EQ(lmonkey_prep(nullptr, 0, 1, LMONKEY_WORD, 0, &pat), 0);
    EXPECT_EQ(lmonkey_prep("a", 0, 1, LMONKEY_WORD, 0, nullptr), 0);
}

TEST(LMonkeySearch, NullOrEmptyInputFindsNothing)
{
    LMonkeyPat pat;
    ASSERT_GT(lmonkey_prep("ab", 0, 1, LMONKEY_PLAIN, 0, &pat), 0);
    const char *text = "ab";
    const char *start = text;
    // An empty range finds nothing and also clears the caller's start pointer, which held text
    // before the call.
    EXPECT_EQ(lmonkey_search(&pat, text, text, &start), nullptr);
    EXPECT_EQ(start, nullptr);
    EXPECT_EQ(lmonkey_search(nullptr, text, text + 2, &start), nullptr);
    EXPECT_EQ(lmonkey_search(&pat, nullptr, nullptr, &start), nullptr);
    // A null start out-parameter still yields the end, the last byte of "ab".
    EXPECT_EQ(lmonkey_search(&pat, text, text + 2, nullptr), text + 1);
    lmonkey_free(&pat);
    // A second free is harmless, and searching with a freed record returns null.
    lmonkey_free(&pat);
    EXPECT_EQ(lmonkey_search(&pat, text, text + 2, &start), nullptr);
}

// The text sits alone on a read-only page between two inaccessible ones: a
// write into it, or a read before or after it, ends the test process.
TEST(LMonkeySearch, OnlyReadsTheTextItIsGiven)
{
    // Three pages are mapped; the middle one holds the text and the outer ones are made
    // inaccessible below.
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    void *mem = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    char *text = static_cast<char *>(mem) + page;
    for (size_t i = 0; i < page; ++i)
        text[i] = "lorem ipsum dolor "[i % 18];
    memcpy(text, "library ", 8);
    memcpy(text + page - 8, " library", 8);
    ASSERT_EQ(mprotect(mem, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(text, page, PROT_READ), 0);
    ASSERT_EQ(mprotect(text + page, page, PROT_NONE), 0);

    for (int type : {LMONKEY_PLAIN, LMONKEY_WORD, LMONKEY_LINE, LMONKEY_WORD_START})
        for (int k : {0, 1, 2}) {
            LMonkeyPat pat;
            ASSERT_GT(lmonkey_prep("library", 0, 1, type, k, &pat), 0);
            // head covers the whole page; tail starts at byte 8, so the final "library" at page-7
            // reports start page-15; missing drops the last 8 bytes and must find nothing.
            const Outcome head = SearchWith(pat, {text, page});
            const Outcome tail = SearchWith(pat, {text + 8, page - 8});
            const Outcome missing = SearchWith(pat, {text + 8, page - 16});
            lmonkey_free(&pat);
            // The page holds no newline, so a line match would have to cover the whole range; only
            // the missing case is checked for lines.
            if (type != LMONKEY_LINE) {
                EXPECT_EQ(head.start, 0) << type << " " << k;
                EXPECT_EQ(tail.start, (long)page - 15) << type << " " << k;
                // With k above 0 an approximate stretch can end before the exact word, so the end
                // is only checked for k 0.
                if (k == 0) {
                    EXPECT_EQ(tail.end, (long)page - 9) << type;
                }
            }
            EXPECT_EQ(missing, kNone) << type << " " << k;
        }
    munmap(mem, 3 * page);
}

TEST(LMonkeySearch, SearchesOnSeveralThreadsAtOnce)
{
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += i % 37 == 36 ? "librxry " : "licensed binary library-like words ";
    const char *patterns[] = {"librxry", "library", "lbirary", "binary"};
    // Sized before any thread starts; the threads only read the prepared patterns and want.
    std::vector<LMonkeyPat> pats(4);
    std::vector<Outcome> want;
    for (int i = 0; i < 4; ++i) {
        ASSERT_GT(lmonkey_prep(patterns[i], 0, 1, LMONKEY_WORD, 2, &pats[i]), 0);
        want.push_back(SearchWith(pats[i], std::string_view(text).substr(1000)));
    }
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 200; ++round)
                if (!(SearchWith(pats[(i + round) % 4], std::string_view(text).substr(1000)) ==
                      want[(i + round) % 4]))
                    ++wrong[i];
        });
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(wrong[i], 0);
        lmonkey_free(&pats[i]);
    }
}

// ---- comparison with a plain edit distance -----------------------------------

bool IsWordByte(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z'); }
unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Offset 0 is always allowed; otherwise a line start needs a newline before it and a word or
// word-start match needs a byte before it that is not a letter or digit.
bool StartAllowed(int type, std::string_view t, size_t s)
{
    if (s == 0 || type == LMONKEY_PLAIN)
        return true;
    return type == LMONKEY_LINE ? t[s - 1] == '\n' : !IsWordByte(t[s - 1]);
}

// The last byte always ends a stretch; plain and word-start matches may end anywhere, lines need a
// newline after, words a byte that is not a letter or digit.
bool EndAllowed(int type, std::string_view t, size_t e)
{
    if (e + 1 == t.size() || type == LMONKEY_PLAIN || type == LMONKEY_WORD_START)
        return true;
    return type == LMONKEY_LINE ? t[e + 1] == '\n' : !IsWordByte(t[e + 1]);
}

// Letters are compared without regard to case; the pattern holds letters only.
int EditDistance(std::string_view p, std::string_view t)
{
    std::vector<int> prev(t.size() + 1), cur(t.size() + 1);
    for (size_t j = 0; j <= t.size(); ++j)
        prev[j] = (int)j;
    for (size_t i = 1; i <= p.size(); ++i) {
        cur[0] = (int)i;
        for (size_t j = 1; j <= t.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1,
                               prev[j - 1] + (Fold(p[i - 1]) == Fold(t[j - 1]) ? 0 : 1)});
        std::swap(prev, cur);
    }
    return prev[t.size()];
}

// Earliest end of a non-empty stretch between allowed ends within k edits,
// trying every start: slow and plain.
long EarliestEndByEveryStart(std::string_view p, std::string_view t, int type, int k)
{
    long best = -1;
    // For each allowed start, col[i] holds the distance from the first i pattern bytes to t[s..e]
    // as e grows.
    for (size_t s = 0; s < t.size(); ++s) {
        if (!StartAllowed(type, t, s))
            continue;
        std::vector<int> col(p.size() + 1);
        for (size_t i = 0; i <= p.size(); ++i)
            col[i] = (int)i;
        // Ends at or after the best found so far cannot improve it, so the loop stops there.
        for (size_t e = s; e < t.size() && (best < 0 || (long)e < best); ++e) {
            // col[0] counts the text bytes taken since s; its old value seeds the diagonal.
            int diag = col[0]++;
            for (size_t i = 1; i <= p.size(); ++i) {
                int old = col[i];
                col[i] = std::min({old + 1, col[i - 1] + 1, diag + (Fold(p[i - 1]) == Fold(t[e]) ? 0 : 1)});
                diag = old;
            }
            if (col[p.size()] <= k && EndAllowed(type, t, e)) {
                best = (long)e;
                // The first accepted end is the earliest for this start.
                break;
            }
        }
    }
    return best;
}

// The same over all starts at once, one column per text byte; only for
// patterns longer than k, where no empty stretch is within k edits.
long EarliestEndByColumns(std::string_view p, std::string_view t, int type, int k)
{
    // inf stays far above any k yet leaves room for adding edit costs without overflow.
    const int inf = 1 << 20;
    std::vector<int> col(p.size() + 1, inf);
    // Before any text byte, col[i] is i edits from an allowed start at 0, else out of reach.
    col[0] = StartAllowed(type, t, 0) ? 0 : inf;
    for (size_t i = 1; i <= p.size(); ++i)
        col[i] = col[i - 1] + 1;
    for (size_t e = 0; e < t.size(); ++e) {
        int diag = col[0];
        // The new col[0] stands for an empty stretch starting at e+1: zero where a match may start
        // there, otherwise one more text byte taken since the last allowed start.
        col[0] = StartAllowed(type, t, e + 1) ? 0 : diag + 1;
        for (size_t i = 1; i <= p.size(); ++i) {
            int old = col[i];
            col[i] = std::min({old + 1, col[i - 1] + 1, diag + (Fold(p[i - 1]) == Fold(t[e]) ? 0 : 1)});
            diag = old;
        }
        // The first column meeting k at an allowed end is the earliest end over every start.
        if (col[p.size()] <= k && EndAllowed(type, t, e))
            return (long)e;
    }
    return -1;
}

std::string RandomText(std::mt19937 &rng, size_t len, std::string_view bytes)
{
    std::string t(len, ' ');
    for (char &c : t)
        c = bytes[rng() % bytes.size()];
    return t;
}

// Checks one search against the references; returns false after a failure.
bool MatchesReference(const LMonkeyPat &pat, const std::string &p, std::string_view t, int type, int k,
                      long wantEnd)
{
    const Outcome got = SearchWith(pat, t);
    EXPECT_EQ(got.end, wantEnd) << "pattern \"" << p << "\" k " << k << " type " << type << " text \""
                                << t << "\"";
    if (got.end != wantEnd)
        return false;
    if (got.end < 0)
        return true;
    const bool startOk = got.start >= 0 && got.start <= got.end && StartAllowed(type, t, got.start) &&
                         EditDistance(p, t.substr(got.start, got.end - got.start + 1)) <= k;
    EXPECT_TRUE(startOk) << "start " << got.start << " pattern \"" << p << "\" k " << k << " type "
                         << type << " text \"" << t << "\"";
    return startOk;
}

TEST(LMonkeyCompare, ShortTextsReportTheEarliestEndingMatch)
{
    std::mt19937 rng(20240601);
    // The explicit length keeps the embedded NUL and drops only the terminator, so texts can
    // contain NUL bytes.
    static const char kTextBytes[] = "abcdABCDabcd  ..-09\n\0";
    const std::string_view textBytes(kTextBytes, sizeof kTextBytes - 1);
    for (int round = 0; round < 8000; ++round) {
        // type cycles through all four and k through 0 to 3, so each of the 16 pairs gets 500
        // rounds.
        const int type = round % 4, k = round / 4 % 4;
        std::string p = RandomText(rng, 1 + rng() % 8, "abcd");
        const std::string t = RandomText(rng, rng() % 28, textBytes);
        LMonkeyPat pat;
        const int m = lmonkey_prep(p.c_str(), 0, 1, type, k, &pat);
        // Expected position count: pattern length plus 0, 1 or 2 by type; for example "ab" as a
        // word gives 4, accepted for k 2 and refused for k 3.
        const int wantM = (int)p.size() + (type == LMONKEY_PLAIN ? 0 : type == LMONKEY_WORD_START ? 1 : 2);
        if (k > 0 && wantM <= k + 1) {
            ASSERT_EQ(m, 0) << p;
            continue;
        }
        ASSERT_EQ(m, wantM) << p;
        const bool ok = MatchesReference(pat, p, t, type, k, EarliestEndByEveryStart(p, t, type, k));
        lmonkey_free(&pat);
        // Stops at the first mismatch so one fault does not flood the output.
        if (!ok)
            return;
    }
}

// Long texts with planted near copies put many candidates in one search and
// let the verification run on from one candidate to the next; the text is
// searched through by repeated calls, as a caller looking for every match does.
TEST(LMonkeyCompare, LongTextsSearchedThroughMatchThePlainScan)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 48; ++round) {
        // k runs from 1 to 4 and the pattern has k+4 to k+19 bytes, so it is always longer than k,
        // as EarliestEndByColumns needs.
        const int type = round % 4, k = 1 + round / 4 % 4;
        // Every third pattern repeats itself, so that several pieces end together.
        const bool twoLetters = round % 3 == 0;
        const std::string p = RandomText(rng, k + 4 + rng() % 16, twoLetters ? "ab" : "abcdefgh");
        std::string t = RandomText(rng, 3000, twoLetters ? "abAB  -.\n" : "abcdefghABCDEFGH  -.\n");
        for (int copy = 0; copy < 30; ++copy) {
            std::string near = p;
            // Each copy gets 0 to k+1 random edits, some of which add bytes not in the text's
            // alphabet.
            for (int e = (int)(rng() % (k + 2)); e > 0; --e) {
                size_t at = rng() % near.size();
                switch (rng() % 3) {
                case 0: near[at] = "xyz "[rng() % 4]; break;
                case 1: near.erase(at, 1); break;
                default: near.insert(at, 1, "abx"[rng() % 3]);
                }
            }
            // Newlines around each copy give the line and word types a place to match.
            near = "\n" + near + "\n";
            t.replace(rng() % (t.size() - near.size()), near.size(), near);
        }
        LMonkeyPat pat;
        ASSERT_GT(lmonkey_prep(p.c_str(), 0, 1, type, k, &pat), 0);
        int found = 0;
        for (size_t from = 0; from < t.size();) {
            std::string_view rest = std::string_view(t).substr(from);
            // Offsets are relative to rest; the next search begins just after the reported end.
            long want = EarliestEndByColumns(p, rest, type, k);
            if (!MatchesReference(pat, p, rest, type, k, want))
                break;
            if (want < 0)
                break;
            ++found;
            from += want + 1;
        }
        // At least one match is expected across the 30 planted copies.
        EXPECT_GT(found, 0) << "pattern \"" << p << "\" k " << k << " type " << type;
        lmonkey_free(&pat);
    }
}

}  // namespace
