// The approximate matcher against a plain edit distance. Input: a first
// line of settings, the pattern on the second line, the text after it.
//   settings: byte 0 the type ('0'..'4', 4 an unknown type: plain), byte 1
//   the errors ('0'..'4', '-' for -1), byte 2 odd for caseless, byte 3 odd
//   for a pattern in the class syntax (no reference then: only the rules
//   that hold for every match are checked).
// A plain-string pattern must be prepared to the expected number of
// positions or refused by the rules, and the text searched through must
// give, match by match, the earliest end that a plain scan finds, with a
// start at an allowed byte within k edits.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/lmonkey.h"
#include "fuzz/fuzzsupport.h"

namespace {

struct Pattern {
    std::string bytes; // one position each
    bool caseless;
    bool Allows(size_t i, unsigned char c) const
    {
        unsigned char want = (unsigned char)bytes[i];
        if (want == '$' || want == '^') // the newline, outside a class
            want = '\n';
        if (caseless && ((c | 32) >= 'a' && (c | 32) <= 'z') && ((want | 32) >= 'a' && (want | 32) <= 'z'))
            return (c | 32) == (want | 32);
        return c == want;
    }
};

bool IsWordByte(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z'); }

bool StartAllowed(int type, std::string_view t, size_t s)
{
    if (s == 0 || type == LMONKEY_PLAIN)
        return true;
    return type == LMONKEY_LINE ? t[s - 1] == '\n' : !IsWordByte(t[s - 1]);
}

bool EndAllowed(int type, std::string_view t, size_t e)
{
    if (e + 1 == t.size() || type == LMONKEY_PLAIN || type == LMONKEY_WORD_START)
        return true;
    return type == LMONKEY_LINE ? t[e + 1] == '\n' : !IsWordByte(t[e + 1]);
}

FUZZ_REFERENCE int EditDistance(const Pattern &p, std::string_view t)
{
    std::vector<int> prev(t.size() + 1), cur(t.size() + 1);
    for (size_t j = 0; j <= t.size(); ++j)
        prev[j] = (int)j;
    for (size_t i = 1; i <= p.bytes.size(); ++i) {
        cur[0] = (int)i;
        for (size_t j = 1; j <= t.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (p.Allows(i - 1, t[j - 1]) ? 0 : 1)});
        std::swap(prev, cur);
    }
    return prev[t.size()];
}

// Earliest end of a non-empty stretch between allowed ends within k edits,
// trying every start.
FUZZ_REFERENCE long EarliestEndByEveryStart(const Pattern &p, std::string_view t, int type, int k)
{
    long best = -1;
    const size_t n = p.bytes.size();
    for (size_t s = 0; s < t.size(); ++s) {
        if (!StartAllowed(type, t, s))
            continue;
        std::vector<int> col(n + 1);
        for (size_t i = 0; i <= n; ++i)
            col[i] = (int)i;
        for (size_t e = s; e < t.size() && (best < 0 || (long)e < best); ++e) {
            int diag = col[0]++;
            for (size_t i = 1; i <= n; ++i) {
                int old = col[i];
                col[i] = std::min({old + 1, col[i - 1] + 1, diag + (p.Allows(i - 1, t[e]) ? 0 : 1)});
                diag = old;
            }
            if (col[n] <= k && EndAllowed(type, t, e)) {
                best = (long)e;
                break;
            }
        }
    }
    return best;
}

// The same over all starts at once; only for patterns longer than k, where
// no empty stretch is within k edits.
FUZZ_REFERENCE long EarliestEndByColumns(const Pattern &p, std::string_view t, int type, int k)
{
    const int inf = 1 << 20;
    const size_t n = p.bytes.size();
    std::vector<int> col(n + 1, inf);
    col[0] = StartAllowed(type, t, 0) ? 0 : inf;
    for (size_t i = 1; i <= n; ++i)
        col[i] = col[i - 1] + 1;
    for (size_t e = 0; e < t.size(); ++e) {
        int diag = col[0];
        col[0] = StartAllowed(type, t, e + 1) ? 0 : diag + 1;
        for (size_t i = 1; i <= n; ++i) {
            int old = col[i];
            col[i] = std::min({old + 1, col[i - 1] + 1, diag + (p.Allows(i - 1, t[e]) ? 0 : 1)});
            diag = old;
        }
        if (col[n] <= k && EndAllowed(type, t, e))
            return (long)e;
    }
    return -1;
}

int Anchors(int type)
{
    return type == LMONKEY_WORD || type == LMONKEY_LINE ? 2 : type == LMONKEY_WORD_START ? 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t nl1 = input.find('\n');
    if (nl1 == std::string_view::npos)
        return 0;
    std::string_view settings = input.substr(0, nl1);
    std::string_view rest = input.substr(nl1 + 1);
    size_t nl2 = rest.find('\n');
    const std::string pattern(rest.substr(0, nl2).substr(0, rest.substr(0, nl2).find('\0')));
    std::string_view textView = nl2 == std::string_view::npos ? std::string_view() : rest.substr(nl2 + 1);

    auto at = [&](size_t i) { return i < settings.size() ? (unsigned char)settings[i] : (unsigned char)'0'; };
    const int type = (at(0) - '0' + 250) % 5;
    const int k = at(1) == '-' ? -1 : (at(1) - '0' + 250) % 5;
    const int caseless = at(2) & 1;
    const int literal = at(3) & 1;

    // The text alone in a buffer of its size: the search only reads it.
    auto text = std::make_unique<char[]>(textView.size() + 1);
    if (!textView.empty())
        memcpy(text.get(), textView.data(), textView.size());
    const char *textEnd = text.get() + textView.size();

    LMonkeyPat pat;
    const int m = lmonkey_prep(pattern.c_str(), literal, caseless, type, k, &pat);
    if (!literal) {
        int want = (int)pattern.size() + Anchors(type);
        if (pattern.empty() || pattern.find(']') != std::string::npos || want > LMONKEY_MAX_POSITIONS || k < 0 ||
            (k > 0 && want <= k + 1))
            want = 0;
        FUZZ_CHECK(m == want, "pattern " + FuzzQuote(pattern) + " prepared to " + std::to_string(m) + " positions, want " +
                                  std::to_string(want));
    }
    if (m == 0) {
        FUZZ_CHECK(pat.tables == nullptr, "a refused pattern kept its tables");
        return 0;
    }

    const Pattern p{pattern, caseless != 0};
    const int searchType = type > LMONKEY_WORD_START ? LMONKEY_PLAIN : type;
    const bool columns = (int)pattern.size() > k;
    size_t from = 0;
    for (int round = 0; round < 32 && from <= textView.size(); round++) {
        std::string_view t = textView.substr(from);
        const char *start = nullptr;
        const char *end = lmonkey_search(&pat, text.get() + from, textEnd, &start);
        auto where = [&] {
            return "pattern " + FuzzQuote(pattern) + " type " + std::to_string(type) + " k " + std::to_string(k) +
                   " caseless " + std::to_string(caseless) + " text " + FuzzQuote(t);
        };
        if (end)
            FUZZ_CHECK(start && start >= text.get() + from && start <= end && end < textEnd,
                       where() + ": match outside the text");
        if (!literal) {
            long want = -2;
            if (columns)
                want = EarliestEndByColumns(p, t, searchType, k);
            else if (t.size() <= 300)
                want = EarliestEndByEveryStart(p, t, searchType, k);
            long got = end ? end - (text.get() + from) : -1;
            if (want != -2)
                FUZZ_CHECK(got == want, where() + ": ends at " + std::to_string(got) + ", reference " +
                                            std::to_string(want));
            if (end) {
                size_t s = (size_t)(start - (text.get() + from));
                FUZZ_CHECK(StartAllowed(searchType, t, s) && EditDistance(p, t.substr(s, (size_t)got - s + 1)) <= k,
                           where() + ": match " + std::to_string(s) + ".." + std::to_string(got) +
                               " is no match");
            }
        }
        if (!end)
            break;
        from = (size_t)(end - text.get()) + 1;
    }
    lmonkey_free(&pat);
    lmonkey_free(&pat);
    return 0;
}
