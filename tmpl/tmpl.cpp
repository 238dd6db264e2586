/*
 * Fills a template file's text with named entries and writes the result to a stream. TmplInit
 * reads the file, the setters append entries to a table, and TmplSetIf and TmplAddLoop add groups
 * of names built from a prefix. TmplExec scans for the marker character and, at each one, takes
 * the first entry whose name starts the text there, so table order decides among overlapping
 * names. Names starting "loop_", "endloop_", "if_" and "else_" steer the scan; other entries print
 * their text, escaped for the context's type, through a buffered Sink. Loop entries are used up in
 * ctx's own table as the scan passes them.
 */
#include "tmpl/tmpl.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/platform.h"
#include "base/textproc.h"

namespace {

const char kEmptyText[] = "";
const int kNumSlots = 32;
const int kRowMore = 2; // loop flag of a row that is not the last
const int kOwnBufSize = 4096;

void NullArgs() { ErrMsg("[tmpl] ERROR: null args\n"); }

// A construct name must not be empty: "if_" or "loop_" alone would be a text
// variable that swallows the start of other references.
bool EmptyName(const char *name)
{
    if (name[0])
        return false;
    ErrMsg("[tmpl] ERROR: empty entry name\n");
    return true;
}

// ---- output ------------------------------------------------------------------

// Output gathered in a buffer and handed to the stream in large pieces.
struct Sink {
    FILE *out;
    char *buf;
    int size;
    // Bytes waiting in buf, from 0 to size; with size 0 every put writes straight through.
    int len;
    // Sticky: once set, SinkPut and SinkFlush write nothing more and return false.
    bool failed;
};

bool SinkWrite(Sink &s, const char *p, size_t n)
{
    // glibc may count bytes of a failed write as written and only set the
    // stream's error flag.
    if (fwrite(p, 1, n, s.out) == n && !ferror(s.out))
        return true;
    char err[256];
    ErrMsg("[tmpl] ERROR: write to output failed: %s\n", TProcSysErrMsg(PlatErrno(), err, sizeof err));
    s.failed = true;
    return false;
}

bool SinkFlush(Sink &s)
{
    if (s.failed)
        return false;
    // len is cleared before the write, so bytes of a failed write are not sent again.
    int n = s.len;
    s.len = 0;
    return n == 0 || SinkWrite(s, s.buf, (size_t)n);
}

bool SinkPut(Sink &s, const char *p, size_t n)
{
    if (s.failed)
        return false;
    if (n == 0)
        return true;
    // A piece that does not fit the free space sends the buffer out first; a piece at least the
    // buffer's size is then written directly. With size 4096 and len 4000, n 200 flushes 4000
    // bytes and buffers the 200; n 5000 flushes and writes all 5000 at once.
    if (n > (size_t)(s.size - s.len)) {
        if (!SinkFlush(s))
            return false;
        if (n >= (size_t)s.size)
            return SinkWrite(s, p, n);
    }
    memcpy(s.buf + s.len, p, n);
    s.len += (int)n;
    return true;
}

const char *HtmlReplacement(char c, int flags)
{
    // null means the character is copied unchanged.
    switch (c) {
    // An ampersand left alone would start an entity of the value's own
    // making, and makes an XML page ill-formed.
    case '&': return (flags & TMPL_ESC_ANGLE) ? "&amp;" : nullptr;
    case '<': return (flags & TMPL_ESC_ANGLE) ? "&lt;" : nullptr;
    case '>': return (flags & TMPL_ESC_ANGLE) ? "&gt;" : nullptr;
    case '"': return (flags & TMPL_ESC_QUOTE) ? "&quot;" : nullptr;
    case '\'': return (flags & TMPL_ESC_APOS) ? "&#39;" : nullptr;
    case ';': return (flags & TMPL_ESC_SEMI) ? "&#59;" : nullptr;
    default: return nullptr;
    }
}

const char *JsonReplacement(char c)
{
    switch (c) {
    case '\\': return "\\\\";
    case '"': return "\\\"";
    case '/': return "\\/";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\f': return "\\f";
    case '\b': return "\\b";
    default: return nullptr;
    }
}

int PutEscaped(Sink &s, int flags, const char *text, int type)
{
    if (type != TMPL_TYPE_HTML && type != TMPL_TYPE_XML && type != TMPL_TYPE_JSON) {
        ErrMsg("[tmpl] ERROR: Unknown template type: %d\n", type);
        return -1;
    }
    size_t n = strlen(text);
    bool json = type == TMPL_TYPE_JSON;
    // JSON escapes with its own table whenever any flag is set. HTML and XML escape only when a
    // TMPL_ESC_ALL bit is set, and then only characters whose own flag is on.
    bool raw = json ? flags == 0 : (flags & TMPL_ESC_ALL) == 0;
    if (raw)
        return SinkPut(s, text, n) ? 0 : -1;
    // Unchanged stretches between replaced characters go out in one put each: "a<b" with
    // TMPL_ESC_ANGLE gives "a", "&lt;", "b".
    size_t runStart = 0;
    for (size_t i = 0; i < n; i++) {
        const char *rep = json ? JsonReplacement(text[i]) : HtmlReplacement(text[i], flags);
        if (!rep)
            continue;
        if (!SinkPut(s, text + runStart, i - runStart) || !SinkPut(s, rep, strlen(rep)))
            return -1;
        runStart = i + 1;
    }
    return SinkPut(s, text + runStart, n - runStart) ? 0 : -1;
}

// ---- entries -----------------------------------------------------------------

void FreeRows(TmplEntry *rows, int n)
{
    if (!rows)
        return;
    // Nested rows are freed before the array that holds them.
    for (int i = 0; i < n; i++)
        FreeRows(rows[i].loopRows, rows[i].nLoopRows);
    free(rows);
}

// Length of a valid entry name, or -1 after the message.
int CheckName(const char *name, size_t max)
{
    // Reading stops after max+1 bytes, and the message prints at most max of them.
    size_t n = strnlen(name, max + 1);
    if (n > (size_t)TMPL_NAME_MAX) {
        // Kept as is, without the "[tmpl]" tag: operators' log filters know this line.
        ErrMsg("entry name: %.*s was too long\n", (int)strnlen(name, max), name);
        return -1;
    }
    if (n == 0) {
        ErrMsg("[tmpl] ERROR: empty entry name\n");
        return -1;
    }
    return (int)n;
}

// A deep copy of a row array, so that the caller's arrays may be temporary.
TmplEntry *CopyRows(const TmplEntry *rows, int n)
{
    // Each copied row gets its checked length and its own copy of nested rows; on any failure,
    // everything copied so far is freed and null returned.
    auto *copy = static_cast<TmplEntry *>(calloc((size_t)n, sizeof(TmplEntry)));
    if (!copy) {
        ErrMsg("[tmpl] ERROR: failed to allocate loop rows: %d entries\n", n);
        return nullptr;
    }
    for (int i = 0; i < n; i++) {
        int len = CheckName(rows[i].name, sizeof rows[i].name - 1);
        if (len < 0) {
            FreeRows(copy, i);
            return nullptr;
        }
        copy[i] = rows[i];
        copy[i].nameLen = len;
        copy[i].loopRows = nullptr;
        copy[i].nLoopRows = 0;
        if (rows[i].loopRows && rows[i].nLoopRows > 0) {
            copy[i].loopRows = CopyRows(rows[i].loopRows, rows[i].nLoopRows);
            if (!copy[i].loopRows) {
                FreeRows(copy, i);
                return nullptr;
            }
            copy[i].nLoopRows = rows[i].nLoopRows;
        }
    }
    return copy;
}

int GrowEntries(TmplCtx *ctx)
{
    int old = ctx->capEntries;
    // Capacity doubles from 1 (1, 2, 4, ...). Past INT_MAX/2 the new capacity is 0, so growth
    // fails and the table is left unchanged.
    int cap = old == 0 ? 1 : (old <= INT_MAX / 2 ? old * 2 : 0);
    auto *grown = cap ? static_cast<TmplEntry *>(malloc((size_t)cap * sizeof(TmplEntry))) : nullptr;
    if (!grown) {
        ErrMsg("[tmpl] ERROR: too many entries (max: %d)\n", old);
        return -1;
    }
    if (ctx->nEntries > 0)
        memcpy(grown, ctx->entries, (size_t)ctx->nEntries * sizeof(TmplEntry));
    free(ctx->entries);
    ctx->entries = grown;
    ctx->capEntries = cap;
    return 0;
}

int ReserveEntries(TmplCtx *ctx, int more)
{
    // Setters that add a group reserve room for all of it first, so a full table cannot stop a
    // group halfway.
    while (ctx->capEntries - ctx->nEntries < more)
        if (GrowEntries(ctx) != 0)
            return -1;
    return 0;
}

// Drops the entries added from index keep on, for the all-or-nothing setters.
void DropEntriesFrom(TmplCtx *ctx, int keep)
{
    // Only nested rows are freed; entry texts are pointers the caller still owns.
    for (int i = keep; i < ctx->nEntries; i++)
        FreeRows(ctx->entries[i].loopRows, ctx->entries[i].nLoopRows);
    ctx->nEntries = keep;
}

void Release(TmplCtx *ctx)
{
    // Afterwards ctx is all zero, so its pointers are null and counts 0.
    free(ctx->text);
    if (ctx->entries)
        DropEntriesFrom(ctx, 0);
    free(ctx->entries);
    free(ctx->execBuf);
    for (TmplNumBlock *b = ctx->numTexts; b;) {
        TmplNumBlock *next = b->next;
        free(b);
        b = next;
    }
    *ctx = TmplCtx{};
}

// prefix + suffix into a name buffer; a cut result is still longer than any
// valid name, so the length check rejects it.
void JoinName(char *out, size_t size, const char *prefix, std::string_view suffix)
{
    // For example "endloop_" and "users" give "endloop_users".
    TProc_snprintf(out, (int)size, "%s%.*s", prefix, (int)suffix.size(), suffix.data());
}

// ---- execution ---------------------------------------------------------------

struct LoopLevel {
    char name[64]; // "loop_<name>"; empty: closed
    TmplEntry *rows;
    int nRows;
    // Copied from the row entry: kRowMore when more rows follow, 1 for the last row, 0 for a loop
    // without rows.
    int flag;
    long start; // offset of the marker that opened the loop, -1: none
};

struct Exec {
    const char *text;
    long len;
    char marker;
    int type;
    TmplEntry *entries;
    int nEntries;
    LoopLevel levels[TMPL_LOOP_DEPTH];
    // Slots in use; a slot below the top may be closed (empty name), and lookups skip it.
    int depth;
    Sink sink;
};

bool NameAt(const Exec &x, long p, std::string_view name)
{
    return (long)name.size() <= x.len - p && memcmp(x.text + p, name.data(), name.size()) == 0;
}

bool EntryAt(const Exec &x, long p, const TmplEntry &e)
{
    return e.nameLen > 0 && NameAt(x, p, std::string_view(e.name, (size_t)e.nameLen));
}

// The first entry whose name starts the text at p: rows of the open loops
// from the innermost outwards, then the context's entries.
TmplEntry *Lookup(Exec &x, long p)
{
    // Inner rows come first, so a row variable hides an entry of the same name in an outer loop or
    // in the table.
    for (int i = x.depth - 1; i >= 0; i--) {
        LoopLevel &lv = x.levels[i];
        if (!lv.name[0])
            continue;
        for (int j = 0; j < lv.nRows; j++)
            if (EntryAt(x, p, lv.rows[j]))
                return &lv.rows[j];
    }
    for (int j = 0; j < x.nEntries; j++)
        if (EntryAt(x, p, x.entries[j]))
            return &x.entries[j];
    return nullptr;
}

// Offset just after the first later reference to one of the names, or -1.
// No nesting is counted: an inner construct of the same name closes it.
long FindClosing(const Exec &x, long from, std::initializer_list<std::string_view> names)
{
    while (from < x.len) {
        const char *m = static_cast<const char *>(memchr(x.text + from, x.marker, (size_t)(x.len - from)));
        if (!m)
            break;
        // p is just after the marker; the result lies after the matched name, e.g. after
        // "%endif_x" for '%'.
        long p = m - x.text + 1;
        for (std::string_view name : names)
            if (NameAt(x, p, name))
                return p + (long)name.size();
        from = p;
    }
    return -1;
}

int MissingClosure(const Exec &x, const char *opening)
{
    ErrMsg("[tmpl] ERROR: cannot find end closure of '%c%s'\n", x.marker, opening);
    DLOG("[TmplExec] ERROR: cannot find end closure of '%c%s'", x.marker, opening);
    return -1;
}

int FindLevel(const Exec &x, const char *name)
{
    for (int i = x.depth - 1; i >= 0; i--)
        if (x.levels[i].name[0] && strcmp(x.levels[i].name, name) == 0)
            return i;
    return -1;
}

void CloseLevel(Exec &x, int i)
{
    x.levels[i].name[0] = '\0';
    x.levels[i].rows = nullptr;
    x.levels[i].nRows = 0;
    if (i == x.depth - 1)
        x.depth--;
}

int LoopStart(Exec &x, TmplEntry *e, long at, long *next)
{
    // A level already open under this name is reused, which is how going back for the next row
    // avoids opening another level.
    int li = FindLevel(x, e->name);
    if (li < 0) {
        // With every level in use, the marker is printed and the loop name that follows passes as
        // plain text.
        if (x.depth == TMPL_LOOP_DEPTH) {
            *next = at + 1;
            return SinkPut(x.sink, &x.marker, 1) ? 0 : -1;
        }
        li = x.depth++;
        TProcStrCopy(x.levels[li].name, e->name, sizeof x.levels[li].name);
    }
    LoopLevel &lv = x.levels[li];
    lv.rows = e->loopRows;
    lv.nRows = e->nLoopRows;
    lv.flag = e->loopFlag;
    lv.start = at;

    // The row is used up: the next search for the loop's name finds the next row.
    char opened[64];
    // Copied before the blanking below, because the end name is built from it.
    TProcStrCopy(opened, e->name, sizeof opened);
    long after = at + 1 + e->nameLen;
    e->name[0] = '\0';
    e->nameLen = 0;

    // Flag 0 is the single entry of a loop without rows: its level closes and the body up to
    // "endloop_<name>" is skipped.
    if (lv.flag != 0) {
        *next = after;
        return 0;
    }
    CloseLevel(x, li);
    char endName[80];
    // opened + 5 skips "loop_": "loop_users" gives "endloop_users".
    JoinName(endName, sizeof endName, "endloop_", opened + 5);
    *next = FindClosing(x, after, {endName});
    return *next < 0 ? MissingClosure(x, opened) : 0;
}

int LoopEnd(Exec &x, const TmplEntry *e, long at, long *next)
{
    char loopName[80];
    JoinName(loopName, sizeof loopName, "loop_", e->name + 8);
    int li = FindLevel(x, loopName);
    // An end with no open loop of that name is printed as text, starting with the marker.
    if (li < 0) {
        *next = at + 1;
        return SinkPut(x.sink, &x.marker, 1) ? 0 : -1;
    }
    LoopLevel &lv = x.levels[li];
    long after = at + 1 + e->nameLen;
    // Flag 1 marks the last row, so the loop ends and the scan carries on after the end.
    if (lv.flag == 1) {
        CloseLevel(x, li);
        *next = after;
        return 0;
    }
    if (lv.start < 0) {
        ErrMsg("[tmpl] ERROR: invalid end closure: '%c%s'\n", x.marker, e->name);
        return -1;
    }
    // Going back without a row left to take would repeat the body forever.
    const TmplEntry *row = Lookup(x, lv.start + 1);
    // lv.start + 1 is just after the opening marker, so the first unused "loop_<name>" entry, if
    // any, is the next row. Rows with flags 2, 2, 1 jump back twice, and the third end closes.
    if (!row || strcmp(row->name, lv.name) != 0) {
        ErrMsg("[tmpl] WARN: no row left for '%c%s', loop ended\n", x.marker, lv.name);
        CloseLevel(x, li);
        *next = after;
        return 0;
    }
    *next = lv.start;
    return 0;
}

int IfRef(const Exec &x, const TmplEntry *e, long at, long *next)
{
    long after = at + 1 + e->nameLen;
    // A non-null text means the condition holds and the body right after runs. Otherwise the scan
    // resumes after the first "else_<cond>" or "endif_<cond>".
    if (e->text) {
        *next = after;
        return 0;
    }
    std::string_view cond(e->name + 3);
    char elseName[80], endName[80];
    JoinName(elseName, sizeof elseName, "else_", cond);
    JoinName(endName, sizeof endName, "endif_", cond);
    *next = FindClosing(x, after, {elseName, endName});
    return *next < 0 ? MissingClosure(x, e->name) : 0;
}

int ElseRef(const Exec &x, const TmplEntry *e, long at, long *next)
{
    long after = at + 1 + e->nameLen;
    // A null text here means the false branch starts now. After a true branch, the else part up to
    // "endif_<cond>" is skipped; that endif entry has null text and prints nothing.
    if (!e->text) {
        *next = after;
        return 0;
    }
    char endName[80];
    JoinName(endName, sizeof endName, "endif_", e->name + 5);
    *next = FindClosing(x, after, {endName});
    return *next < 0 ? MissingClosure(x, e->name) : 0;
}

int HandleEntry(Exec &x, TmplEntry *e, long at, long *next)
{
    std::string_view name(e->name, (size_t)e->nameLen);
    // The size checks keep a bare prefix such as "loop_" a plain variable.
    if (name.size() >= 6 && name.starts_with("loop_"))
        return LoopStart(x, e, at, next);
    if (name.size() >= 9 && name.starts_with("endloop_"))
        return LoopEnd(x, e, at, next);
    if (name.size() >= 4 && name.starts_with("if_"))
        return IfRef(x, e, at, next);
    if (name.size() >= 6 && name.starts_with("else_"))
        return ElseRef(x, e, at, next);
    *next = at + 1 + e->nameLen;
    // Null text prints nothing, which is how "endif_", "exec" and "endexec" references vanish from
    // the output.
    return e->text ? PutEscaped(x.sink, e->escFlags, e->text, x.type) : 0;
}

int Run(Exec &x)
{
    long pos = 0;
    while (pos < x.len) {
        const char *m = static_cast<const char *>(memchr(x.text + pos, x.marker, (size_t)(x.len - pos)));
        if (!m)
            break;
        long at = m - x.text;
        if (!SinkPut(x.sink, x.text + pos, (size_t)(at - pos)))
            return -1;
        TmplEntry *e = Lookup(x, at + 1);
        // A marker with no matching entry is printed as text, and scanning goes on from the next
        // byte.
        if (!e) {
            if (!SinkPut(x.sink, &x.marker, 1))
                return -1;
            pos = at + 1;
            continue;
        }
        if (HandleEntry(x, e, at, &pos) != 0)
            return -1;
    }
    return SinkPut(x.sink, x.text + pos, (size_t)(x.len - pos)) ? 0 : -1;
}

} // namespace

int TmplInit(TmplCtx *ctx, const char *path, char marker)
{
    if (!ctx || !path) {
        NullArgs();
        return -1;
    }
    *ctx = TmplCtx{};
    char *text = nullptr;
    int len = 0;
    if (FIOReadFile(path, &text, &len) != 0)
        return -1;
    TProcStrCopy(ctx->path, path, sizeof ctx->path);
    ctx->text = text;
    ctx->textLen = len;
    ctx->marker = marker;
    ctx->type = TMPL_TYPE_HTML;
    ctx->entries = static_cast<TmplEntry *>(malloc(TMPL_INITIAL_ENTRIES * sizeof(TmplEntry)));
    if (!ctx->entries) {
        ErrMsg("[tmpl] ERROR: too many entries (max: %d)\n", 0);
        Release(ctx);
        return -1;
    }
    ctx->capEntries = TMPL_INITIAL_ENTRIES;
    // First in the table, so they swallow every reference starting with their names.
    if (TmplAddEntry(ctx, "exec", nullptr, nullptr, 0, 0, TMPL_ESC_ALL) != 0 ||
        TmplAddEntry(ctx, "endexec", nullptr, nullptr, 0, 0, TMPL_ESC_ALL) != 0) {
        Release(ctx);
        return -1;
    }
    // The Sink buffer for every TmplExec on this ctx.
    ctx->execBuf = static_cast<char *>(malloc(TMPL_EXEC_BUF));
    if (!ctx->execBuf) {
        char err[256];
        ErrMsg("[tmpl] ERROR: failed to allocate exec-buf: %d bytes: %s\n", TMPL_EXEC_BUF,
                TProcSysErrMsg(PlatErrno(), err, sizeof err));
        Release(ctx);
        return -1;
    }
    ctx->execBufSize = TMPL_EXEC_BUF;
    return 0;
}

int TmplInitType(TmplCtx *ctx, const char *path, char marker, int type)
{
    if (TmplInit(ctx, path, marker) != 0)
        return -1;
    // type is not checked here; an unknown type fails in PutEscaped when an entry's text is
    // printed.
    ctx->type = type;
    return 0;
}

int TmplAddEntry(TmplCtx *ctx, const char *name, const char *text, TmplEntry *rows, int nRows, int loopFlag,
                 int escFlags)
{
    if (!ctx || !name) {
        NullArgs();
        return -1;
    }
    int len = CheckName(name, strlen(name));
    if (len < 0 || ReserveEntries(ctx, 1) != 0)
        return -1;
    TmplEntry e{};
    memcpy(e.name, name, (size_t)len + 1);
    // Only the pointer is stored, so text must stay valid until TmplExec; rows, in contrast, are
    // deep-copied.
    e.text = text;
    e.nameLen = len;
    e.loopFlag = loopFlag;
    e.escFlags = escFlags;
    if (rows && nRows > 0) {
        e.loopRows = CopyRows(rows, nRows);
        if (!e.loopRows)
            return -1;
        e.nLoopRows = nRows;
    }
    ctx->entries[ctx->nEntries++] = e;
    return 0;
}

int TmplSetVar(TmplCtx *ctx, const char *name, const char *text)
{
    return TmplAddEntry(ctx, name, text, nullptr, 0, 0, TMPL_ESC_ALL);
}

int TmplSetInt(TmplCtx *ctx, const char *name, int value)
{
    if (!ctx || !name) {
        NullArgs();
        return -1;
    }
    // Number texts live in blocks of kNumSlots slots pushed onto the list head, so a slot never
    // moves before Release and the pointer stored by TmplSetVar stays valid. A slot is used even
    // when TmplSetVar then fails.
    TmplNumBlock *block = ctx->numTexts;
    if (!block || block->used == kNumSlots) {
        block = static_cast<TmplNumBlock *>(calloc(1, sizeof(TmplNumBlock)));
        if (!block) {
            ErrMsg("[tmpl] ERROR: failed to allocate number texts: %d bytes\n", (int)sizeof(TmplNumBlock));
            return -1;
        }
        block->next = ctx->numTexts;
        ctx->numTexts = block;
    }
    char *slot = block->slots[block->used++];
    TProc_snprintf(slot, sizeof block->slots[0], "%d", value);
    return TmplSetVar(ctx, name, slot);
}

int TmplSetIf(TmplCtx *ctx, const char *name, const char *text)
{
    if (!ctx || !name) {
        NullArgs();
        return -1;
    }
    if (EmptyName(name))
        return -1;
    char ifName[80], elseName[80], endName[80];
    JoinName(ifName, sizeof ifName, "if_", name);
    JoinName(elseName, sizeof elseName, "else_", name);
    JoinName(endName, sizeof endName, "endif_", name);
    // Checked up front so that a condition is never left without its end.
    if (CheckName(endName, sizeof endName) < 0 || ReserveEntries(ctx, 3) != 0)
        return -1;
    // Any non-empty text is true: if_ and else_ then get the non-null "". A null or empty text
    // gives null; endif_ always has null.
    const char *truth = (text && text[0]) ? kEmptyText : nullptr;
    int base = ctx->nEntries;
    if (TmplSetVar(ctx, ifName, truth) != 0 || TmplSetVar(ctx, elseName, truth) != 0 ||
        TmplSetVar(ctx, endName, nullptr) != 0) {
        DropEntriesFrom(ctx, base);
        return -1;
    }
    return 0;
}

int TmplRowVar(TmplEntry *entry, const char *name, const char *text)
{
    if (!entry || !name) {
        NullArgs();
        return -1;
    }
    int len = CheckName(name, strlen(name));
    if (len < 0)
        return -1;
    *entry = TmplEntry{};
    memcpy(entry->name, name, (size_t)len + 1);
    entry->nameLen = len;
    entry->text = text;
    entry->escFlags = TMPL_ESC_ALL;
    return 0;
}

int TmplAddLoop(TmplCtx *ctx, const char *name, TmplRow *rows, int nRows)
{
    if (!ctx || !name || nRows < 0 || (nRows > 0 && !rows)) {
        NullArgs();
        return -1;
    }
    if (EmptyName(name))
        return -1;
    char loopName[80], endName[80];
    JoinName(loopName, sizeof loopName, "loop_", name);
    JoinName(endName, sizeof endName, "endloop_", name);
    // Room for each row's entry plus the end entry, or two when there are no rows.
    if (CheckName(endName, sizeof endName) < 0 || ReserveEntries(ctx, (nRows > 0 ? nRows : 1) + 1) != 0)
        return -1;
    int base = ctx->nEntries;
    int rc = 0;
    for (int i = 0; i < nRows && rc == 0; i++) {
        // Three rows get flags 2, 2, 1; the last one's flag ends the loop at its end reference.
        int flag = i + 1 < nRows ? kRowMore : 1;
        rc = TmplAddEntry(ctx, loopName, nullptr, rows[i].entries, rows[i].nEntries, flag, TMPL_ESC_ALL);
    }
    if (rc == 0 && nRows == 0)
        rc = TmplAddEntry(ctx, loopName, nullptr, nullptr, 0, 0, TMPL_ESC_ALL);
    if (rc == 0)
        rc = TmplAddEntry(ctx, endName, nullptr, nullptr, 0, 0, TMPL_ESC_ALL);
    if (rc != 0)
        DropEntriesFrom(ctx, base);
    return rc;
}

int TmplExec(TmplCtx *ctx, FILE *out)
{
    if (!ctx || !out || !ctx->text) {
        NullArgs();
        return -1;
    }
    Exec x{};
    x.text = ctx->text;
    x.len = ctx->textLen;
    x.marker = ctx->marker;
    x.type = ctx->type;
    x.entries = ctx->entries;
    x.nEntries = ctx->nEntries;
    // Without an exec buffer the size is 0, and every put writes directly.
    x.sink = Sink{out, ctx->execBuf, ctx->execBuf ? ctx->execBufSize : 0, 0, false};
    // Text without any marker goes to the stream in one write, bypassing the buffer.
    if (!memchr(x.text, x.marker, (size_t)x.len))
        return SinkWrite(x.sink, x.text, (size_t)x.len) ? 0 : -1;
    // What was produced before a failure still reaches the stream.
    int rc = Run(x);
    if (!SinkFlush(x.sink))
        rc = -1;
    return rc;
}

int TmplFree(TmplCtx *ctx)
{
    if (!ctx) {
        NullArgs();
        return -1;
    }
    Release(ctx);
    return 0;
}

int OutEscDataToFile(int escFlags, const char *text, FILE *out, int type)
{
    if (!text || !out) {
        ErrMsg("[tmpl] ERROR: invalid parameter in func: '%s'\n", "OutEscDataToFile");
        return -1;
    }
    char buf[kOwnBufSize];
    // A stack buffer of kOwnBufSize bytes, flushed before returning.
    Sink s{out, buf, (int)sizeof buf, 0, false};
    int rc = PutEscaped(s, escFlags, text, type);
    if (!SinkFlush(s))
        rc = -1;
    return rc;
}
