#include "access/lmonkey.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

// The anchors (word delimiters, newlines) are kept apart from the core
// positions between them: the filters look for the core only, and the
// anchors are tested against the neighbouring bytes, where an end of the
// text counts as an anchor byte.
struct LMonkeyTables {
    unsigned char skip[256];   // window advance for the byte under the window's end
    unsigned char shift[256];  // k = 0: advance after a check, by the byte under the end
    unsigned char lead[256];   // leading anchor class
    unsigned char trail[256];  // trailing anchor class
    // allow[c * nCore + i]: core position i allows byte c. Byte-major, so
    // that the edit-distance column reads one contiguous row per text byte.
    std::unique_ptr<unsigned char[]> allow;
    // k > 0: masks[p * 256 + c] has bit (l mod 32) set when the entry p
    // places before the end of piece l (counted from the last) allows c.
    std::unique_ptr<uint32_t[]> masks;
    uint32_t padBits;          // pieces whose front entry is the any-byte pad
    int pieceLen;              // positions of the shortest piece; 0: no piece filter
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
            cls['\n'] = 0;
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

// With k errors in k + 1 pieces, one piece of every match is intact. Pieces
// of n / (k + 1) positions; the remainder goes to the last ones, and the
// shorter pieces get an any-byte pad in front so that all share one window.
int BuildPieceTables(LMonkeyTables *tb, int n, int k)
{
    const int nPiece = k + 1;
    if (n < nPiece) {
        tb->pieceLen = 0;   // too short to split: verify the whole text
        return 0;
    }
    const int len = n / nPiece, rest = n % nPiece;
    const int entries = rest ? len + 1 : len;
    tb->masks.reset(new (std::nothrow) uint32_t[(size_t)entries * 256]());
    if (!tb->masks) {
        fputs(" \bvorn: out of memory\n", stderr);
        return -1;
    }
    tb->pieceLen = len;
    tb->padBits = 0;
    memset(tb->skip, len, sizeof tb->skip);
    const unsigned char *allow = tb->allow.get();
    int first = 0;
    for (int g = 0; g < nPiece; ++g) {
        const int size = g < nPiece - rest ? len : len + 1;
        const int last = first + size - 1;
        const uint32_t bit = 1u << ((nPiece - 1 - g) % 32);
        for (int p = 0; p < size; ++p)
            for (int c = 0; c < 256; ++c)
                if (allow[c * n + last - p]) {
                    tb->masks[(size_t)p * 256 + c] |= bit;
                    tb->skip[c] = (unsigned char)std::min<int>(tb->skip[c], p);
                }
        if (size < entries) {
            for (int c = 0; c < 256; ++c)
                tb->masks[(size_t)size * 256 + c] |= bit;
            tb->padBits |= bit;
        }
        first += size;
    }
    return entries;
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

bool FindExact(const Scan &sc, size_t *start, size_t *end)
{
    const size_t n = sc.pat->nCore;
    const unsigned char *t = sc.t, *allow = sc.tb->allow.get();
    if (sc.len < n)
        return false;
    for (size_t pos = n - 1;;) {
        pos = SkipScan(t, sc.len, pos, sc.tb->skip, n);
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

// Whether piece entries under the window ending at j hold a whole piece.
bool PieceEndsAt(const Scan &sc, size_t j)
{
    const uint32_t *masks = sc.tb->masks.get();
    const size_t entries = sc.pat->winLen;
    uint32_t hit = masks[sc.t[j]];
    for (size_t p = 1; p < entries && hit; ++p) {
        if (p > j)   // the window reaches before the text: only a pad fits there
            return p == entries - 1 && (hit & sc.tb->padBits);
        hit &= masks[p * 256 + sc.t[j - p]];
    }
    return hit != 0;
}

// One edit-distance column: col[i] is the least number of errors between
// the first i core positions and the text from an allowed start up to the
// next byte, capped at k + 1; row 0 counts the bytes since the latest
// allowed start. Rows past lact hold exactly k + 1.
struct Column {
    unsigned char col[LMONKEY_MAX_POSITIONS + 1];
    int lact;        // last row at most k, -1 when none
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

// Candidates come in text order and the column runs on from one to the next
// where their regions meet, so the match reported is the one that ends first.
long FindApproxEnd(const Scan &sc)
{
    const size_t n = sc.pat->nCore, k = sc.pat->k;
    Column dp;
    dp.active = false;
    const size_t len = sc.tb->pieceLen;
    if (len == 0) {
        ColumnStart(sc, dp, 0);
        return ColumnRun(sc, dp, sc.len - 1);
    }
    for (size_t j = len - 1;; ++j) {
        j = SkipScan(sc.t, sc.len, j, sc.tb->skip, len);
        if (j >= sc.len)
            return -1;
        if (!PieceEndsAt(sc, j))
            continue;
        // A match holding this piece starts at most n - 1 + k bytes before
        // its end and ends at most n - len + k bytes after it.
        const size_t from = j > n - 1 + k ? j - (n - 1 + k) : 0;
        if (!dp.active || dp.next < from)
            ColumnStart(sc, dp, from);
        const size_t last = std::min(sc.len - 1, j + (n - len) + k);
        if (dp.next <= last) {
            long e = ColumnRun(sc, dp, last);
            if (e >= 0)
                return e;
        }
    }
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
    if (caseless)
        for (int i = 0; i < m; ++i)
            FoldCase(classes.get() + i * kClassSize);
    if (fLead)
        memcpy(tb->lead, classes.get(), kClassSize);
    if (fTrail)
        memcpy(tb->trail, classes.get() + (m - 1) * kClassSize, kClassSize);
    const unsigned char *core = classes.get() + fLead * kClassSize;
    for (int c = 0; c < 256; ++c)
        for (int i = 0; i < n; ++i)
            tb->allow[c * n + i] = core[i * kClassSize + c];

    int winLen = n;
    if (k == 0)
        BuildExactTables(tb.get(), n);
    else if ((winLen = BuildPieceTables(tb.get(), n, k)) < 0)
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
