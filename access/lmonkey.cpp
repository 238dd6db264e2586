#include "access/lmonkey.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

// The anchors (word delimiters, newlines) stand apart from the core
// positions between them: the edit distance covers the core only, and an
// anchor is a condition on the byte beside a match, where an end of the
// text counts as an anchor byte.
struct LMonkeyTables {
    unsigned char skip[256];   // window advance for the byte under the window's end
    unsigned char shift[256];  // k = 0: advance after a check, by the byte under the end
    unsigned char lead[256];   // leading anchor class
    unsigned char trail[256];  // trailing anchor class
    // allow[c * nCore + i]: core position i allows byte c. Byte-major, so
    // that the edit-distance column reads one contiguous row per text byte.
    std::unique_ptr<unsigned char[]> allow;
    // Window advance by the last two bytes under the window (first byte *
    // 256 + second); null when the classes are too wide to filter.
    std::unique_ptr<unsigned char[]> pairSkip;
    // k > 0: masks[p * 256 + c] has bit (l mod 32) set when the entry p
    // places before the end of piece l (counted from the last) allows c.
    std::unique_ptr<uint32_t[]> masks;
    uint32_t padBits;          // pieces whose front entry is the any-byte pad
    int pieceLen;              // k > 0: positions of the shortest piece
    // k > 0: least and greatest position (in the anchored pattern) at which
    // a piece of each mask bit ends.
    unsigned char pieceEndMin[32];
    unsigned char pieceEndMax[32];
};

namespace {

const char kWordDelim[] = "[^A-Za-z0-9]";
constexpr size_t kClassSize = 256;

// ---- pattern syntax ----------------------------------------------------------

// One character with its escape resolved; outside the escape, "$" and "^"
// name the newline. -1 for a backslash with nothing after it.
int ReadChar(std::string_view w, size_t &i)
{
    char c = w[i++];
    if (c == '\\') {
        if (i >= w.size())
            return -1;
        c = w[i++];
        if (c == 'n')
            return '\n';
        if (c == 't')
            return '\t';
        return (unsigned char)c;
    }
    if (c == '$' || c == '^')
        return '\n';
    return (unsigned char)c;
}

// A bracket class after its "[". A hyphen must join two single characters in
// ascending order; a class never closed or holding "[" is malformed.
int ReadClass(std::string_view w, size_t &i, unsigned char *cls)
{
    bool negate = i < w.size() && w[i] == '^';
    if (negate)
        ++i;
    unsigned char set[kClassSize] = {};
    for (;;) {
        if (i >= w.size())
            return -1;
        char c = w[i];
        if (c == ']') {
            ++i;
            break;
        }
        if (c == '[' || c == '-')
            return -1;
        int lo = ReadChar(w, i);
        if (lo < 0)
            return -1;
        int hi = lo;
        if (i < w.size() && w[i] == '-') {
            ++i;
            if (i >= w.size() || w[i] == ']' || w[i] == '[')
                return -1;
            hi = ReadChar(w, i);
            if (hi < lo)
                return -1;
        }
        memset(set + lo, 1, hi - lo + 1);
    }
    if (cls)
        for (size_t b = 0; b < kClassSize; ++b)
            cls[b] = set[b] ^ (negate ? 1 : 0);
    return 0;
}

int ReadPosition(std::string_view w, size_t &i, unsigned char *cls)
{
    char c = w[i];
    if (c == '[') {
        ++i;
        return ReadClass(w, i, cls);
    }
    if (c == ']')
        return -1;
    if (c == '.') {
        ++i;
        if (cls) {
            memset(cls, 1, kClassSize);
            cls[(unsigned char)'\n'] = 0;
        }
        return 0;
    }
    int ch = ReadChar(w, i);
    if (ch < 0)
        return -1;
    if (cls) {
        memset(cls, 0, kClassSize);
        cls[ch] = 1;
    }
    return 0;
}

// Number of positions of w, -1 when it is malformed. With classes given,
// position n's class goes to classes + n * 256.
int ParsePositions(std::string_view w, unsigned char *classes)
{
    int n = 0;
    for (size_t i = 0; i < w.size(); ++n)
        if (ReadPosition(w, i, classes ? classes + n * kClassSize : nullptr) < 0)
            return -1;
    return n;
}

bool HasLead(int type) { return type == LMONKEY_WORD || type == LMONKEY_WORD_START || type == LMONKEY_LINE; }
bool HasTrail(int type) { return type == LMONKEY_WORD || type == LMONKEY_LINE; }

// Wraps the pattern in its anchors; out holds 2 * strlen(pattern) + 25 bytes.
size_t BuildWork(const char *pattern, int literal, int type, char *out)
{
    size_t o = 0;
    auto put = [&](const char *s) {
        size_t n = strlen(s);
        memcpy(out + o, s, n);
        o += n;
    };
    bool userAnchored = literal && (pattern[0] == '^' || pattern[0] == '$');
    if ((type == LMONKEY_WORD || type == LMONKEY_WORD_START) && !userAnchored)
        put(kWordDelim);
    if (type == LMONKEY_LINE)
        put("\n");
    for (const char *p = pattern; *p; ++p) {
        if (!literal && (*p == '.' || *p == '[' || *p == '\\'))
            out[o++] = '\\';
        out[o++] = *p;
    }
    if (type == LMONKEY_WORD)
        put(kWordDelim);
    if (type == LMONKEY_LINE)
        put("\n");
    return o;
}

void FoldCase(unsigned char *cls)
{
    for (int c = 'A'; c <= 'Z'; ++c)
        if (cls[c] || cls[c + 32])
            cls[c] = cls[c + 32] = 1;
}

// ---- filter tables -----------------------------------------------------------

// Horspool over the core: the loop stops where the last position allows the
// byte; after a check the window moves to the nearest earlier position that
// allows the same byte.
void BuildExactTables(LMonkeyTables *tb, int n)
{
    const unsigned char *allow = tb->allow.get();
    for (int c = 0; c < 256; ++c) {
        tb->skip[c] = (unsigned char)n;
        tb->shift[c] = (unsigned char)n;
        for (int i = 0; i < n; ++i) {
            if (!allow[c * n + i])
                continue;
            tb->skip[c] = (unsigned char)(n - 1 - i);
            if (i < n - 1)
                tb->shift[c] = (unsigned char)(n - 1 - i);
        }
    }
}

// The bytes a class allows, into list; null stands for the any-byte pad.
int Members(const unsigned char *cls, unsigned char *list)
{
    int n = 0;
    for (int c = 0; c < 256; ++c)
        if (!cls || cls[c])
            list[n++] = (unsigned char)c;
    return n;
}

// Byte pairs let the skip loop move by the whole window less one over most
// text, as far fewer pairs than bytes occur in a pattern. pairSkip[a * 256
// + b] is the least p where some piece allows a at p + 1 places before its
// end and b at p; entries - 1 when none does. entry[g * entries + p] is the
// class p places before the end of piece g. No table (0) when the classes
// are so wide that nearly every pair would pass; -1 without memory.
int BuildPairTable(LMonkeyTables *tb, const unsigned char *const *entry, int nPiece, int entries)
{
    unsigned char before[256], at[256];
    size_t work = 0;
    for (int g = 0; g < nPiece; ++g)
        for (int p = 0; p + 1 < entries; ++p)
            work += (size_t)Members(entry[g * entries + p + 1], before) * Members(entry[g * entries + p], at);
    if (work > (1u << 20))
        return 0;
    tb->pairSkip.reset(new (std::nothrow) unsigned char[65536]);
    if (!tb->pairSkip)
        return -1;
    unsigned char *pairSkip = tb->pairSkip.get();
    memset(pairSkip, entries - 1, 65536);
    for (int g = 0; g < nPiece; ++g)
        for (int p = entries - 2; p >= 0; --p) {
            const int nBefore = Members(entry[g * entries + p + 1], before);
            const int nAt = Members(entry[g * entries + p], at);
            for (int a = 0; a < nBefore; ++a)
                for (int b = 0; b < nAt; ++b) {
                    unsigned char &v = pairSkip[before[a] << 8 | at[b]];
                    v = std::min<unsigned char>(v, (unsigned char)p);
                }
        }
    return 0;
}

// The core as one piece, for the exact search.
int BuildExactPairTable(LMonkeyTables *tb, const unsigned char *core, int n)
{
    if (n < 2)
        return 0;
    const unsigned char *entry[LMONKEY_MAX_POSITIONS];
    for (int p = 0; p < n; ++p)
        entry[p] = core + (size_t)(n - 1 - p) * kClassSize;
    if (BuildPairTable(tb, entry, 1, n) < 0) {
        fputs("lmonkey_prep(): not enough memory\n", stderr);
        return -1;
    }
    return 0;
}

// With k errors in k + 1 pieces, one piece of every match is intact. The
// pieces cover the anchors too, which makes them rarer in the text; only a
// match at an end of the text lacks the anchor byte, and the search checks
// those two stretches directly. Pieces of m / (k + 1) positions; the
// remainder goes to the first ones, and the shorter pieces get an any-byte
// pad in front so that all share one window. The pads thus stand before
// core positions rather than before the leading anchor, whose bytes
// (blanks, punctuation) are common: a pad lets every pair that ends in the
// following entry's bytes stop the pair scan.
int BuildPieceTables(LMonkeyTables *tb, const unsigned char *classes, int m, int k)
{
    const int nPiece = k + 1;
    const int len = m / nPiece, rest = m % nPiece;
    const int entries = rest ? len + 1 : len;
    std::unique_ptr<const unsigned char *[]> entry(new (std::nothrow) const unsigned char *[(size_t)nPiece * entries]);
    tb->masks.reset(new (std::nothrow) uint32_t[(size_t)entries * 256]());
    if (!entry || !tb->masks) {
        // Kept as is, a blank and a backspace first, here and below: operators'
        // log filters know this line.
        fputs(" \bvorn: out of memory\n", stderr);
        return -1;
    }
    memset(tb->pieceEndMin, 255, sizeof tb->pieceEndMin);
    memset(tb->pieceEndMax, 0, sizeof tb->pieceEndMax);
    for (int g = 0, first = 0; g < nPiece; ++g) {
        const int size = g < rest ? len + 1 : len;
        const int last = first + size - 1;
        for (int p = 0; p < entries; ++p)
            entry[g * entries + p] = p < size ? classes + (size_t)(last - p) * kClassSize : nullptr;
        const int b = (nPiece - 1 - g) % 32;
        tb->pieceEndMin[b] = (unsigned char)std::min<int>(tb->pieceEndMin[b], last);
        tb->pieceEndMax[b] = (unsigned char)std::max<int>(tb->pieceEndMax[b], last);
        first += size;
    }
    tb->pieceLen = len;
    tb->padBits = 0;
    memset(tb->skip, len, sizeof tb->skip);
    for (int g = 0; g < nPiece; ++g) {
        const uint32_t bit = 1u << ((nPiece - 1 - g) % 32);
        for (int p = 0; p < entries; ++p) {
            const unsigned char *cls = entry[g * entries + p];
            if (!cls)
                tb->padBits |= bit;
            for (int c = 0; c < 256; ++c)
                if (!cls || cls[c]) {
                    tb->masks[(size_t)p * 256 + c] |= bit;
                    tb->skip[c] = (unsigned char)std::min<int>(tb->skip[c], p);
                }
        }
    }
    if (BuildPairTable(tb, entry.get(), nPiece, entries) < 0) {
        fputs(" \bvorn: out of memory\n", stderr);
        return -1;
    }
    return entries;
}

// The anchor and core classes, then the filters. Returns the window
// length, or -1 without memory.
int FillTables(LMonkeyTables *tb, unsigned char *classes, int m, int fLead, int fTrail, int caseless, int k)
{
    const int n = m - fLead - fTrail;
    if (caseless)
        for (int i = 0; i < m; ++i)
            FoldCase(classes + i * kClassSize);
    if (fLead)
        memcpy(tb->lead, classes, kClassSize);
    if (fTrail)
        memcpy(tb->trail, classes + (m - 1) * kClassSize, kClassSize);
    const unsigned char *core = classes + fLead * kClassSize;
    for (int c = 0; c < 256; ++c)
        for (int i = 0; i < n; ++i)
            tb->allow[c * n + i] = core[i * kClassSize + c];
    if (k > 0)
        return BuildPieceTables(tb, classes, m, k);
    BuildExactTables(tb, n);
    return BuildExactPairTable(tb, core, n) < 0 ? -1 : n;
}

// ---- search ------------------------------------------------------------------

struct Scan {
    const LMonkeyPat *pat;
    const LMonkeyTables *tb;
    const unsigned char *t;
    size_t len;
};

// Whether a match may start at byte q (q == len is the end of the text).
inline bool StartOk(const Scan &sc, size_t q)
{
    return !sc.pat->fLead || q == 0 || sc.tb->lead[sc.t[q - 1]];
}

// Whether a match may end with byte e.
inline bool EndOk(const Scan &sc, size_t e)
{
    return !sc.pat->fTrail || e + 1 == sc.len || sc.tb->trail[sc.t[e + 1]];
}

// Slides the window end from pos until a byte with skip 0 lies under it;
// len when none. The fourth of four reads lies at most 3 * maxSkip bytes
// past the first, so one bound test covers four steps and the text needs
// no stop marker.
size_t SkipScan(const unsigned char *t, size_t len, size_t pos, const unsigned char *skip, size_t maxSkip)
{
    size_t s;
    while (pos + 3 * maxSkip < len) {
        if ((s = skip[t[pos]]) == 0)
            return pos;
        pos += s;
        if ((s = skip[t[pos]]) == 0)
            return pos;
        pos += s;
        if ((s = skip[t[pos]]) == 0)
            return pos;
        pos += s;
        if ((s = skip[t[pos]]) == 0)
            return pos;
        pos += s;
    }
    while (pos < len) {
        if ((s = skip[t[pos]]) == 0)
            return pos;
        pos += s;
    }
    return len;
}

inline size_t PairAt(const unsigned char *t, size_t pos) { return (size_t)t[pos - 1] << 8 | t[pos]; }

// As SkipScan, by the pair of bytes ending at pos (pos >= 1). A pair absent
// from the pattern moves the window by m1, the most common case by far: the
// loop tests for it with branches, which the processor predicts, so the next
// loads need not wait for this one.
size_t PairScan(const unsigned char *t, size_t len, size_t pos, const unsigned char *pairSkip, size_t m1)
{
    while (pos < len) {
        if (pos + 3 * m1 < len && pairSkip[PairAt(t, pos)] == m1 &&
            pairSkip[PairAt(t, pos + m1)] == m1 && pairSkip[PairAt(t, pos + 2 * m1)] == m1 &&
            pairSkip[PairAt(t, pos + 3 * m1)] == m1) {
            pos += 4 * m1;
            continue;
        }
        const size_t s = pairSkip[PairAt(t, pos)];
        if (s == 0)
            return pos;
        pos += s;
    }
    return len;
}

bool FindExact(const Scan &sc, size_t *start, size_t *end)
{
    const size_t n = sc.pat->nCore;
    const unsigned char *t = sc.t, *allow = sc.tb->allow.get(), *pairSkip = sc.tb->pairSkip.get();
    if (sc.len < n)
        return false;
    for (size_t pos = n - 1;;) {
        pos = pairSkip ? PairScan(t, sc.len, pos, pairSkip, n - 1) : SkipScan(t, sc.len, pos, sc.tb->skip, n);
        if (pos >= sc.len)
            return false;
        const size_t s = pos + 1 - n;
        size_t i = 0;
        while (i + 1 < n && allow[t[s + i] * n + i])
            ++i;
        if (i + 1 == n && StartOk(sc, s) && EndOk(sc, pos)) {
            *start = s;
            *end = pos;
            return true;
        }
        pos += sc.tb->shift[t[pos]];
    }
}

// The mask bits of the pieces that the window ending at j holds whole.
uint32_t PiecesEndingAt(const Scan &sc, size_t j)
{
    const uint32_t *masks = sc.tb->masks.get();
    const size_t entries = sc.pat->winLen;
    uint32_t hit = masks[sc.t[j]];
    for (size_t p = 1; p < entries && hit; ++p) {
        if (p > j)   // the window reaches before the text: only a pad fits there
            return p == entries - 1 ? hit & sc.tb->padBits : 0;
        hit &= masks[p * 256 + sc.t[j - p]];
    }
    return hit;
}

// One edit-distance column: col[i] is the least number of errors between
// the first i core positions and the text from an allowed start up to the
// next byte, capped at k + 1; row 0 counts the bytes since the latest
// allowed start. Rows past lact hold exactly k + 1.
struct Column {
    unsigned char col[LMONKEY_MAX_POSITIONS + 1];
    int lact;        // last row at most k, -1 when none
    size_t origin;   // earliest start the column covers
    size_t next;     // next text byte to take in
    bool active;
};

// A start at the current byte: the first i positions cost i deletions.
void AddStart(unsigned char *col, int &lact, int n, int k)
{
    const int top = std::min(n, k);
    for (int i = 0; i <= top; ++i)
        col[i] = (unsigned char)std::min<int>(col[i], i);
    lact = std::max(lact, top);
}

void ColumnStart(const Scan &sc, Column &dp, size_t at)
{
    const int n = sc.pat->nCore, k = sc.pat->k;
    memset(dp.col, k + 1, n + 1);
    dp.lact = -1;
    if (StartOk(sc, at))
        AddStart(dp.col, dp.lact, n, k);
    dp.origin = at;
    dp.next = at;
    dp.active = true;
}

// Takes in the bytes up to last (inclusive). The column is first computed
// without a start at the new byte, so a reported match is never empty.
// Returns the end of the first match, or -1.
long ColumnRun(const Scan &sc, Column &dp, size_t last)
{
    const int n = sc.pat->nCore, k = sc.pat->k, cap = k + 1;
    const unsigned char *allow = sc.tb->allow.get();
    unsigned char *col = dp.col;
    int lact = dp.lact;
    for (size_t q = dp.next; q <= last; ++q) {
        const unsigned char *row = allow + (size_t)sc.t[q] * n;
        int diag = col[0];
        col[0] = (unsigned char)std::min(diag + 1, cap);
        const int top = std::min(lact + 1, n);
        for (int i = 1; i <= top; ++i) {
            const int old = col[i];
            int v = diag + (row[i - 1] ? 0 : 1);
            v = std::min(v, old + 1);
            v = std::min(v, col[i - 1] + 1);
            col[i] = (unsigned char)std::min(v, cap);
            diag = old;
        }
        // A row never holds less than the row above it held one byte
        // earlier, so the last row within k moves down by one at most.
        lact = top;
        while (lact >= 0 && col[lact] > k)
            --lact;
        if (lact == n && EndOk(sc, q)) {
            dp.lact = lact;
            dp.next = q + 1;
            return (long)q;
        }
        if (StartOk(sc, q + 1))
            AddStart(col, lact, n, k);
    }
    dp.lact = lact;
    dp.next = last + 1;
    return -1;
}

// The latest allowed start whose stretch up to end is within k errors, by
// the same computation run backwards over the reversed pattern.
bool FindStart(const Scan &sc, size_t end, size_t *start)
{
    const int n = sc.pat->nCore, k = sc.pat->k, cap = k + 1;
    const unsigned char *allow = sc.tb->allow.get();
    unsigned char col[LMONKEY_MAX_POSITIONS + 1];
    for (int i = 0; i <= n; ++i)
        col[i] = (unsigned char)std::min(i, cap);
    const size_t span = (size_t)n + k;
    const size_t lowest = end + 1 >= span ? end + 1 - span : 0;
    for (size_t q = end + 1; q-- > lowest;) {
        const unsigned char *row = allow + (size_t)sc.t[q] * n;
        int diag = col[0];
        col[0] = (unsigned char)std::min(diag + 1, cap);
        for (int i = 1; i <= n; ++i) {
            const int old = col[i];
            int v = diag + (row[n - i] ? 0 : 1);
            v = std::min(v, old + 1);
            v = std::min(v, col[i - 1] + 1);
            col[i] = (unsigned char)std::min(v, cap);
            diag = old;
        }
        if (col[n] <= k && StartOk(sc, q)) {
            *start = q;
            return true;
        }
    }
    return false;
}

// Continues the column where it covers from and has not stopped short of it.
long RunFrom(const Scan &sc, Column &dp, size_t from, size_t last)
{
    if (!dp.active || dp.origin > from || dp.next < from)
        ColumnStart(sc, dp, from);
    return dp.next <= last ? ColumnRun(sc, dp, last) : -1;
}

// Verifies around a piece that may end at j, for a match ending before
// best (any end when best < 0).
long TryPiece(const Scan &sc, Column &dp, size_t j, long best)
{
    uint32_t hit = PiecesEndingAt(sc, j);
    if (!hit)
        return -1;
    int endMin = LMONKEY_MAX_POSITIONS, endMax = 0;
    for (; hit; hit &= hit - 1) {
        const int b = std::countr_zero(hit);
        endMin = std::min<int>(endMin, sc.tb->pieceEndMin[b]);
        endMax = std::max<int>(endMax, sc.tb->pieceEndMax[b]);
    }
    // A piece ending at pattern position pe lies pe positions after the
    // anchored start of the match and m - 1 - pe before its anchored end;
    // k errors widen both.
    const long k = sc.pat->k, m = sc.pat->m;
    const long from = std::max(0L, (long)j + sc.pat->fLead - endMax - k);
    long last = std::min((long)sc.len - 1, (long)j + (m - 1 - endMin) + k - sc.pat->fTrail);
    if (best >= 0)
        last = std::min(last, best - 1);
    return last >= from ? RunFrom(sc, dp, from, last) : -1;
}

// Candidates come in text order, but the piece of a match that ends sooner
// may come later: the search goes on until a piece could only belong to a
// match ending after the best one found.
long FindApproxEnd(const Scan &sc)
{
    const long n = sc.pat->nCore, k = sc.pat->k, textLen = (long)sc.len;
    const unsigned char *pairSkip = sc.tb->pairSkip.get();
    Column dp;
    dp.active = false;
    long e;
    // A match at the start of the text has no anchor byte before it. The
    // column covers every start here, so what it finds ends first.
    if (sc.pat->fLead && (e = RunFrom(sc, dp, 0, std::min(textLen, n + k) - 1)) >= 0)
        return e;
    long best = -1;
    size_t limit = sc.len;
    auto consider = [&](size_t j) {
        // A piece ending at j belongs to a match ending at j - fTrail or later.
        if ((e = TryPiece(sc, dp, j, best)) >= 0) {
            best = e;
            limit = std::min(limit, (size_t)(best + sc.pat->fTrail));
        }
    };
    size_t j = sc.tb->pieceLen - 1;
    if (pairSkip && j == 0)   // the pair scan needs a byte before the window's end
        consider(j++);
    for (;; ++j) {
        j = pairSkip ? PairScan(sc.t, limit, j, pairSkip, sc.pat->winLen - 1)
                     : SkipScan(sc.t, limit, j, sc.tb->skip, sc.tb->pieceLen);
        if (j >= limit)
            break;
        consider(j);
    }
    // Nor has a match at the end of the text an anchor byte after it.
    if (best < 0 && sc.pat->fTrail)
        best = RunFrom(sc, dp, std::max(0L, textLen - n - k), textLen - 1);
    return best;
}

bool FindApprox(const Scan &sc, size_t *start, size_t *end)
{
    const int n = sc.pat->nCore, k = sc.pat->k;
    if (sc.len < (size_t)std::max(1, n - k))
        return false;
    long e = FindApproxEnd(sc);
    // An end without a start would be a fault of the filters; it is no match.
    if (e < 0 || !FindStart(sc, (size_t)e, start))
        return false;
    *end = (size_t)e;
    return true;
}

}  // namespace

int lmonkey_prep(const char *pattern, int literal, int caseless, int libType, int k, LMonkeyPat *pat)
{
    if (!pat)
        return 0;
    *pat = LMonkeyPat{};
    if (!pattern || k < 0)
        return 0;
    if (libType < LMONKEY_PLAIN || libType > LMONKEY_WORD_START)
        libType = LMONKEY_PLAIN;

    const size_t patLen = strlen(pattern);
    std::unique_ptr<char[]> work(new (std::nothrow) char[2 * patLen + 25]);
    if (!work) {
        fputs("lmonkey_prep(): not enough memory\n", stderr);
        return 0;
    }
    const std::string_view w(work.get(), BuildWork(pattern, literal, libType, work.get()));
    const int m = ParsePositions(w, nullptr);
    const int fLead = HasLead(libType) ? 1 : 0, fTrail = HasTrail(libType) ? 1 : 0;
    const int n = m - fLead - fTrail;
    if (m < 0 || n < 1 || m > LMONKEY_MAX_POSITIONS)
        return 0;
    if (k > 0 && k + 1 >= m) {
        fputs("vornlib: pattern size needs to be > (errors+1)\n", stderr);
        return 0;
    }

    std::unique_ptr<LMonkeyTables> tb(new (std::nothrow) LMonkeyTables());
    std::unique_ptr<unsigned char[]> classes(new (std::nothrow) unsigned char[(size_t)m * kClassSize]);
    if (tb)
        tb->allow.reset(new (std::nothrow) unsigned char[(size_t)n * 256]);
    if (!tb || !classes || !tb->allow) {
        fputs("lmonkey_prep(): not enough memory\n", stderr);
        return 0;
    }
    ParsePositions(w, classes.get());
    const int winLen = FillTables(tb.get(), classes.get(), m, fLead, fTrail, caseless, k);
    if (winLen < 0)
        return 0;

    pat->libType = libType;
    pat->k = k;
    pat->m = m;
    pat->nCore = n;
    pat->fLead = fLead;
    pat->fTrail = fTrail;
    pat->winLen = winLen;
    pat->tables = tb.release();
    return m;
}

const char *lmonkey_search(const LMonkeyPat *pat, const char *text, const char *textEnd,
                           const char **matchStart)
{
    if (matchStart)
        *matchStart = nullptr;
    if (!pat || !pat->tables || !text || !textEnd || textEnd <= text)
        return nullptr;
    const Scan sc{pat, pat->tables, (const unsigned char *)text, (size_t)(textEnd - text)};
    size_t start = 0, end = 0;
    const bool found = pat->k == 0 ? FindExact(sc, &start, &end) : FindApprox(sc, &start, &end);
    if (!found)
        return nullptr;
    if (matchStart)
        *matchStart = text + start;
    return text + end;
}

void lmonkey_free(LMonkeyPat *pat)
{
    if (!pat)
        return;
    delete pat->tables;
    *pat = LMonkeyPat{};
}
